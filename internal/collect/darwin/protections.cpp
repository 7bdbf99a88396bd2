// The state of the Mac's built-in defences, read from the system's own tools; nothing is changed.
#include "internal/collect/darwin/protections.h"

#include <re2/re2.h>

#include "internal/base/strings.h"
#include "internal/collect/darwin/plist.h"

namespace corvane::collect::darwin {

namespace {

using namespace std::chrono_literals;

const RE2& XProtectLine() {
  static const RE2 kRe("Version:\\s*(\\S+)(?:\\s+Installed:\\s*(.*))?");
  return kRe;
}

// The five Software Update preferences, in the order of their items.
constexpr std::string_view kUpdatePrefs[] = {
    "AutomaticCheckEnabled", "AutomaticDownload", "AutomaticallyInstallMacOSUpdates",
    "CriticalUpdateInstall", "ConfigDataInstall",
};

bool Digits(std::string_view s, size_t n, int* out) {
  if (s.size() != n) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// "2006-01-02 15:04:05 -0700"; nullopt when the text is not exactly that form or names no
// real date.
std::optional<Time> ParseInstalled(std::string_view s) {
  if (s.size() != 25 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':' || s[19] != ' ' || (s[20] != '+' && s[20] != '-')) {
    return std::nullopt;
  }
  int y, mo, d, h, mi, sec, oh, om;
  if (!Digits(s.substr(0, 4), 4, &y) || !Digits(s.substr(5, 2), 2, &mo) ||
      !Digits(s.substr(8, 2), 2, &d) || !Digits(s.substr(11, 2), 2, &h) ||
      !Digits(s.substr(14, 2), 2, &mi) || !Digits(s.substr(17, 2), 2, &sec) ||
      !Digits(s.substr(21, 2), 2, &oh) || !Digits(s.substr(23, 2), 2, &om)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59 || om > 59) {
    return std::nullopt;
  }
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  int offset = (oh * 3600 + om * 60) * (s[20] == '-' ? -1 : 1);
  Time utc = Time::Date(y, mo, d, h, mi, sec).Add(std::chrono::seconds(-offset));
  return utc.In(offset);
}

}  // namespace

CsrutilStatus ParseCsrutil(std::string_view text) {
  std::string_view t = TrimSpace(text);
  CsrutilStatus out{"", std::string(t)};
  // A custom configuration turns some protections off whatever the status word says.
  if (Contains(t, "Custom Configuration")) {
    out.state = "partial";
  } else if (Contains(t, "status: enabled")) {
    out.state = "on";
  } else if (Contains(t, "status: disabled")) {
    out.state = "off";
  } else if (Contains(t, "status:")) {
    out.state = "partial";
  }
  return out;
}

std::string ParseSpctlStatus(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (Contains(t, "assessments enabled")) return "on";
  if (Contains(t, "assessments disabled")) return "off";
  return "";
}

std::string ParseFdesetup(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.starts_with("FileVault is On")) return "on";
  if (t.starts_with("FileVault is Off")) {
    if (Contains(t, "Encryption in progress") || Contains(t, "Decryption in progress")) {
      return "partial";
    }
    return "off";
  }
  return "";
}

FirewallState ParseFirewall(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (Contains(t, "State = 1")) return {"on", "on"};
  if (Contains(t, "State = 2")) return {"on", "block_all"};
  if (Contains(t, "State = 0") || Contains(t, "disabled")) return {"off", "off"};
  if (Contains(t, "enabled")) return {"on", "on"};
  return {};
}

XProtectVersion ParseXProtect(std::string_view text) {
  std::string_view t = TrimSpace(text);
  XProtectVersion out;
  std::string installed;
  if (!RE2::PartialMatch(t, XProtectLine(), &out.version, &installed)) return {};
  if (auto when = ParseInstalled(TrimSpace(installed))) out.installed = *when;
  return out;
}

Result<std::map<std::string, bool>> ParseSoftwareUpdatePrefs(std::string_view bytes) {
  TRY_ASSIGN(PlistValue v, DecodePlist(bytes));
  if (!v.IsDict()) return Fail(ErrorCode::kInvalid, "software update prefs: not a dictionary");
  std::map<std::string, bool> out;
  for (auto name : kUpdatePrefs) {
    if (auto b = boolValue(v.Get(name))) out[std::string(name)] = *b;
  }
  return out;
}

std::string Protections::RunStatus(const Ctx& ctx, Collection& c, const std::string& program,
                                   const std::vector<std::string>& args) {
  auto out = commands_.Run(ctx, 10s, program, args);
  if (out.error && out.out.empty()) {
    c.Add(Problem("%s: %s", program, out.error->text));
    return "";
  }
  return out.out;
}

std::map<std::string, bool> Protections::UpdatePrefs(Collection& c) {
  const std::string machine = "/Library/Preferences/com.apple.SoftwareUpdate.plist";
  const std::string managed = "/Library/Managed Preferences/com.apple.SoftwareUpdate.plist";
  std::map<std::string, bool> prefs;
  if (auto data = files_.ReadFile(machine, 4 << 20); !data) {
    c.Add(Describe(machine, data.error()));
  } else if (auto parsed = ParseSoftwareUpdatePrefs(*data)) {
    prefs = std::move(*parsed);
  }
  // What device management imposes wins; its absence or damage is no problem of the Mac's.
  if (auto data = files_.ReadFile(managed, 4 << 20)) {
    if (auto parsed = ParseSoftwareUpdatePrefs(*data)) {
      for (const auto& [k, v] : *parsed) prefs[k] = v;
    }
  }
  return prefs;
}

Item Protections::XProtect(const Ctx& ctx, Collection& c) {
  auto xp = ParseXProtect(RunStatus(ctx, c, "/usr/bin/xprotect", {"version"}));
  if (xp.version.empty()) {
    const std::string bundle =
        "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist";
    if (auto data = files_.ReadFile(bundle, 4 << 20)) {
      if (auto v = DecodePlist(*data); v && v->IsDict()) {
        xp.version = v->Str("CFBundleShortVersionString");
      }
      if (auto st = files_.Stat(bundle, true)) {
        xp.installed = Time::FromUnix(st->st_mtim.tv_sec, st->st_mtim.tv_nsec);
      }
    }
  }
  Item it = NewItem("protection", "xprotect", "XProtect");
  it.meta["state"] = xp.version.empty() ? "off" : "on";
  it.meta["version"] = xp.version;
  if (!xp.installed.IsZero()) {
    it.meta["installed"] = xp.installed.UTC().TruncateToSecond().RFC3339();
    it.meta["stale"] = BoolStr(Time::Now().Sub(xp.installed) > 60 * 24h);
  }
  return it;
}

Collection Protections::Collect(const Ctx& ctx) {
  Collection c;
  auto item = [&c](std::string_view id, std::string_view name, std::string_view state) -> Item& {
    Item& it = c.items.emplace_back(NewItem("protection", id, name));
    it.meta["state"] = state.empty() ? "unknown" : std::string(state);
    return it;
  };

  auto sip = ParseCsrutil(RunStatus(ctx, c, "/usr/bin/csrutil", {"status"}));
  item("sip", "System Integrity Protection", sip.state).meta["detail"] = sip.detail;
  item("gatekeeper", "Gatekeeper",
       ParseSpctlStatus(RunStatus(ctx, c, "/usr/sbin/spctl", {"--status"})));
  item("filevault", "FileVault", ParseFdesetup(RunStatus(ctx, c, "/usr/bin/fdesetup", {"status"})));

  const std::string fw = "/usr/libexec/ApplicationFirewall/socketfilterfw";
  auto global = ParseFirewall(RunStatus(ctx, c, fw, {"--getglobalstate"}));
  Item& firewall = item("firewall", "Application firewall", global.state);
  firewall.meta["mode"] = global.mode;
  std::string stealth = RunStatus(ctx, c, fw, {"--getstealthmode"});
  if (!stealth.empty()) {
    firewall.meta["stealth"] = BoolStr(Contains(stealth, "enabled") || Contains(stealth, "is on"));
  }

  auto prefs = UpdatePrefs(c);
  struct Update {
    std::string_view id, name, pref;
    bool fallback;  // the system's own default when nothing sets it
  };
  static constexpr Update kUpdates[] = {
      {"auto_update_check", "Automatic update check", "AutomaticCheckEnabled", true},
      {"auto_update_download", "Automatic update download", "AutomaticDownload", true},
      {"auto_update_macos", "Automatic macOS updates", "AutomaticallyInstallMacOSUpdates", false},
      {"auto_update_security", "Security responses and system files", "CriticalUpdateInstall",
       true},
      {"auto_update_xprotect", "XProtect and data files", "ConfigDataInstall", true},
  };
  for (const auto& u : kUpdates) {
    auto set = prefs.find(std::string(u.pref));
    bool on = set != prefs.end() ? set->second : u.fallback;
    item(u.id, u.name, OnOff(on)).meta["explicit"] = BoolStr(set != prefs.end());
  }

  c.items.push_back(XProtect(ctx, c));
  return c;
}

}  // namespace corvane::collect::darwin
