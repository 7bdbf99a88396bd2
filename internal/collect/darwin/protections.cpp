// The state of the Mac's built-in defences, read from the system's own tools; nothing is changed.
#include <re2/re2.h>

#include "internal/base/strings.h"
#include "internal/collect/darwin/env.h"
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
  if (Contains(t, "status: enabled")) {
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

}  // namespace corvane::collect::darwin
