#include "cmd/corvane/cli.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <streambuf>

#include "cmd/corvane/install.h"
#include "cmd/corvane/standalone.h"
#include "internal/base/base.h"
#include "internal/collect/darwin/darwin.h"
#include "internal/evidence/evidence.h"
#include "internal/ipc/ipc.h"
#include "internal/platform/platform.h"
#include "internal/signer/signer.h"

namespace corvane::cli {

namespace {

using inventory::Alert;

constexpr std::string_view kDash = "—";

// The flags every command takes.
struct Common {
  std::string socket;
  bool dev = false;
  bool json = false;
};

void AddCommon(FlagSet& fs, Common* c) {
  fs.String("socket", &c->socket, "", "daemon socket");
  fs.Bool("dev", &c->dev, false, "talk to a --dev daemon");
  fs.Bool("json", &c->json, false, "JSON output");
}

// A text read from a folder anyone may have written: shown as it is when plain, quoted with
// escapes when it holds a line break, a terminal control or invalid bytes.
std::string OneLine(std::string_view s) {
  bool plain = IsValidUTF8(s);
  for (unsigned char c : s) plain = plain && c >= 0x20 && c != 0x7f;
  return plain ? std::string(s) : Quote(s);
}

// Whatever reaches the owner's terminal goes through EscapeControls, line feeds kept: a name,
// a server's reply or a daemon's text can never move the cursor, hide lines or retitle the
// window. Written through at once (prompts need no flush of their own), save the bytes of a
// UTF-8 sequence that a write has cut, which wait for their end.
class TerminalSafe : public std::streambuf {
 public:
  explicit TerminalSafe(std::ostream& to) : to_(to) {}
  ~TerminalSafe() override {
    if (!held_.empty()) to_ << EscapeControls(held_, true);
    to_.flush();
  }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    xsputn(&c, 1);
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    held_.append(s, static_cast<size_t>(n));
    size_t keep = CutSequence(held_);
    to_ << EscapeControls(std::string_view(held_).substr(0, held_.size() - keep), true);
    held_.erase(0, held_.size() - keep);
    return n;
  }
  int sync() override {
    to_.flush();
    return 0;
  }

 private:
  // How many bytes at the end begin a UTF-8 sequence that is not complete yet.
  static size_t CutSequence(std::string_view s) {
    for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
      auto c = static_cast<unsigned char>(s[s.size() - k]);
      if ((c & 0xC0) == 0x80) continue;
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return len > k ? k : 0;
    }
    return 0;
  }

  std::ostream& to_;
  std::string held_;
};

Json AlertsJSON(const std::optional<std::vector<Alert>>& alerts) {
  if (!alerts) return nullptr;
  Json j = Json::array();
  for (const auto& a : *alerts) j.push_back(inventory::ToJSON(a));
  return j;
}

Result<std::map<std::string, bool>> DecodeBoolMap(const Json& j) {
  std::map<std::string, bool> out;
  if (j.is_null()) return out;
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "ipc: channels: not an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_boolean()) return Fail(ErrorCode::kInvalid, "ipc: channels: not a boolean");
    out[it.key()] = it.value().get<bool>();
  }
  return out;
}

std::string JoinOrDash(std::vector<std::string> parts) {
  if (parts.empty()) return std::string(kDash);
  std::sort(parts.begin(), parts.end());
  return Join(parts, ", ");
}

std::string OrDash(const std::string& s) { return s.empty() ? std::string(kDash) : s; }

class Cli {
 public:
  Cli(std::ostream& out, std::ostream& err, const System& sys)
      : out_(out), err_(err), sys_(sys), getenv_(sys.getenv) {
    runner_ = sys.runner ? sys.runner : std::make_shared<sysexec::Exec>();
  }

  Status Run(const std::vector<std::string>& args) {
    if (args.empty()) {
      out_ << Usage();
      return Ok();
    }
    const std::string& cmd = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (cmd == "help" || cmd == "-h" || cmd == "--help") {
      out_ << Usage();
      return Ok();
    }
    if (cmd == "version" || cmd == "--version") {
      out_ << kVersion << "\n";
      return Ok();
    }
    if (cmd == "status") return StatusCmd(rest);
    if (cmd == "scan") return Scan(rest);
    if (cmd == "baseline") return Baseline(rest);
    if (cmd == "alerts") return Alerts(rest);
    if (inventory::IsAction(cmd)) return Act(cmd, rest);
    if (cmd == "restore") return Restore(rest);
    if (cmd == "test-alert") return TestAlert(rest);
    if (cmd == "export") return Export(rest);
    if (cmd == "verify-export") return VerifyExport(rest);
    if (cmd == "install") return Install(rest);
    if (cmd == "uninstall") return UninstallCmd(rest);
    err_ << Usage();
    return Failf("unknown command %s", Quote(cmd));
  }

 private:
  // The flag set's parsing, run again after each positional argument, so that flags may also
  // stand between and after them.
  Result<std::vector<std::string>> ParseInterleaved(FlagSet& fs,
                                                    const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::vector<std::string> rest = args;
    while (true) {
      if (auto r = fs.Parse(rest); !r) {
        if (!FlagSet::IsHelp(r.error())) err_ << r.error().text << "\n";
        err_ << "Usage of " << fs.name() << ":\n" << fs.Defaults();
        return std::unexpected(r.error());
      }
      const auto& left = fs.Args();
      if (left.empty()) return positional;
      positional.push_back(left.front());
      rest.assign(left.begin() + 1, left.end());
    }
  }

  // One request on a fresh connection.
  Status Call(const Common& c, std::string_view method, const Json* params, Json* result) {
    const std::string path = SocketPath(c.socket, c.dev, getenv_);
    auto client = ipc::Client::Dial(path);
    if (!client) {
      return Failf("daemon unreachable on %s (%s): is corvaned running?", path,
                   client.error().text);
    }
    Ctx ctx = Ctx::Background().WithTimeout(std::chrono::seconds(600));
    auto r = (*client)->Call(ctx, method, params, result);
    ctx.Cancel();
    (void)(*client)->Close();
    return r;
  }

  Status StatusCmd(const std::vector<std::string>& args) {
    Common c;
    FlagSet fs("status");
    AddCommon(fs, &c);
    TRY(ParseInterleaved(fs, args));
    Json sj;
    TRY(Call(c, "status", nullptr, &sj));
    TRY_ASSIGN(ipc::DaemonStatus st, ipc::DaemonStatusFromJSON(sj));
    // The channels are best effort: a failure leaves them unknown.
    std::optional<std::map<std::string, bool>> channels;
    Json cj;
    if (Call(c, "channels", nullptr, &cj)) {
      if (auto m = DecodeBoolMap(cj)) channels = std::move(*m);
    }
    if (c.json) {
      Json o = Json::object();
      o["status"] = ipc::ToJSON(st);
      o["channels"] = channels ? BoolMapJSON(*channels) : Json(nullptr);
      PrintJSON(out_, o);
      return Ok();
    }
    std::vector<std::string> perms, on;
    for (const auto& [k, v] : st.permissions) perms.push_back(k + "=" + (v ? "true" : "false"));
    if (channels) {
      for (const auto& [k, v] : *channels) {
        if (v) on.push_back(k);
      }
    }
    out_ << fmt::format("Poste        : {} (corvaned {})\n", st.device, st.version);
    out_ << fmt::format("Photo        : {}\n", OrDash(st.baseline_at));
    out_ << fmt::format("Dernier relevé: {} ({} éléments)\n", OrDash(st.last_scan), st.items);
    out_ << fmt::format("Ouvertes     : {} alarme(s), {} alerte(s)\n", st.open_alarms,
                        st.open_alerts);
    out_ << fmt::format("Approuvés ce mois : {}, en quarantaine : {}\n", st.approved_month,
                        st.quarantined);
    out_ << fmt::format("Hub          : {}\n", st.hub);
    out_ << fmt::format("Autorisations: {}\n", JoinOrDash(perms));
    out_ << fmt::format("Canaux       : {}\n", JoinOrDash(on));
    return Ok();
  }

  Status Scan(const std::vector<std::string>& args) {
    Common c;
    bool standalone = false;
    FlagSet fs("scan");
    AddCommon(fs, &c);
    fs.Bool("standalone", &standalone, false, "collect without a daemon (no baseline, read-only)");
    TRY(ParseInterleaved(fs, args));
    if (standalone) {
      // The simulated Mac stands in for this one whenever it is named.
      std::vector<collect::darwin::Option> sim;
      if (auto root = getenv_("CORVANE_SIMROOT"); root && !root->empty()) {
        TRY_ASSIGN(sim, platform::SimRootOptions(*root));
      }
      platform::Mac mac = platform::MacOf(sim);
      return StandaloneScan(
          platform::Collectors(mac, signer::NewWithRunner(mac.runner, mac.root), {}), c.json, out_);
    }
    Json rj;
    TRY(Call(c, "scan", nullptr, &rj));
    TRY_ASSIGN(ipc::ScanResult sr, ipc::ScanResultFromJSON(rj));
    // The open alerts are best effort: a failure lists none.
    std::optional<std::vector<Alert>> open;
    Json params = {{"status", "open"}};
    Json aj;
    if (Call(c, "alerts", &params, &aj)) {
      if (auto a = DecodeAlerts(aj)) open = std::move(*a);
    }
    if (c.json) {
      Json o = Json::object();
      o["scan"] = ipc::ToJSON(sr);
      o["open"] = AlertsJSON(open);
      PrintJSON(out_, o);
      return Ok();
    }
    out_ << fmt::format("{} éléments relevés, {} nouveaux depuis le relevé précédent.\n", sr.items,
                        sr.new_items);
    PrintAlerts(out_, open.value_or(std::vector<Alert>{}));
    return Ok();
  }

  Status Baseline(const std::vector<std::string>& args) {
    if (args.empty()) return Fail("usage: corvane baseline show|take");
    const std::string sub = args[0];
    Common c;
    std::string category;
    bool reset = false;
    FlagSet fs("baseline");
    AddCommon(fs, &c);
    fs.String("category", &category, "", "category filter");
    fs.Bool("reset", &reset, false, "retake the baseline (forgets approvals)");
    TRY(ParseInterleaved(fs, std::vector<std::string>(args.begin() + 1, args.end())));
    if (sub == "show") {
      Json params = {{"category", category}};
      Json ij;
      TRY(Call(c, "inventory", &params, &ij));
      if (!ij.is_null() && !ij.is_array()) {
        return Fail(ErrorCode::kInvalid, "ipc: inventory: not a list");
      }
      std::vector<ipc::InventoryEntry> kept;
      if (ij.is_array()) {
        for (const auto& e : ij) {
          TRY_ASSIGN(ipc::InventoryEntry entry, ipc::InventoryEntryFromJSON(e));
          if (entry.state == "baseline" || entry.state == "approved") {
            kept.push_back(std::move(entry));
          }
        }
      }
      if (c.json) {
        Json list = nullptr;
        if (!kept.empty()) {
          list = Json::array();
          for (const auto& e : kept) list.push_back(ipc::ToJSON(e));
        }
        PrintJSON(out_, list);
        return Ok();
      }
      std::map<std::string, std::vector<const ipc::InventoryEntry*>> by_category;
      for (const auto& e : kept) {
        by_category[std::string(inventory::CategoryOf(e.item.kind))].push_back(&e);
      }
      for (const auto& [cat, entries] : by_category) {
        out_ << fmt::format("{} ({})\n", cat, entries.size());
        for (const auto* e : entries) out_ << fmt::format("  {:<9} {}\n", e->state, e->item.key);
      }
      return Ok();
    }
    if (sub == "take") {
      Json params = {{"reset", reset}};
      Json aj;
      TRY(Call(c, "baseline", &params, &aj));
      TRY_ASSIGN(auto alerts, DecodeAlerts(aj));
      if (c.json) {
        PrintJSON(out_, AlertsJSON(alerts));
        return Ok();
      }
      const auto list = alerts.value_or(std::vector<Alert>{});
      out_ << fmt::format("Photo de référence prise, {} constat(s).\n", list.size());
      PrintAlerts(out_, list);
      return Ok();
    }
    return Failf("unknown baseline subcommand %s", Quote(sub));
  }

  Status Alerts(const std::vector<std::string>& args) {
    Common c;
    std::string status;
    FlagSet fs("alerts");
    AddCommon(fs, &c);
    fs.String("status", &status, "open", "open|approved|watch|stopped|all");
    TRY(ParseInterleaved(fs, args));
    if (status == "all") status.clear();
    Json params = {{"status", status}};
    Json aj;
    TRY(Call(c, "alerts", &params, &aj));
    TRY_ASSIGN(auto alerts, DecodeAlerts(aj));
    if (c.json) {
      PrintJSON(out_, AlertsJSON(alerts));
    } else {
      PrintAlerts(out_, alerts.value_or(std::vector<Alert>{}));
    }
    return Ok();
  }

  Status Act(const std::string& word, const std::vector<std::string>& args) {
    Common c;
    FlagSet fs(word);
    AddCommon(fs, &c);
    TRY_ASSIGN(auto pos, ParseInterleaved(fs, args));
    if (pos.size() != 1) return Failf("usage: corvane %s <alert-id>", word);
    Json params = {{"alert_id", pos[0]}};
    Json aj;
    TRY(Call(c, word, &params, &aj));
    TRY_ASSIGN(Alert a, inventory::AlertFromJSON(aj.is_null() ? Json::object() : aj));
    if (c.json) {
      PrintJSON(out_, inventory::ToJSON(a));
      return Ok();
    }
    out_ << fmt::format("Alerte {} : {}\n", a.id, a.status);
    if (auto it = a.detail.find("stop_failures"); it != a.detail.end() && !it->second.empty()) {
      out_ << fmt::format("Non arrêté : {}\n", it->second);
    }
    return Ok();
  }

  Status Restore(const std::vector<std::string>& args) {
    Common c;
    FlagSet fs("restore");
    AddCommon(fs, &c);
    TRY_ASSIGN(auto pos, ParseInterleaved(fs, args));
    if (pos.size() != 1) return Fail("usage: corvane restore <item-key>");
    Json params = {{"key", pos[0]}};
    TRY(Call(c, "restore", &params, nullptr));
    out_ << fmt::format("Restauré : {}\n", pos[0]);
    return Ok();
  }

  Status TestAlert(const std::vector<std::string>& args) {
    Common c;
    std::string channel;
    FlagSet fs("test-alert");
    AddCommon(fs, &c);
    fs.String("channel", &channel, "native", "channel to test");
    TRY(ParseInterleaved(fs, args));
    Json params = {{"channel", channel}};
    TRY(Call(c, "test_alert", &params, nullptr));
    out_ << fmt::format("Message de test envoyé sur {}.\n", channel);
    return Ok();
  }

  Status Export(const std::vector<std::string>& args) {
    Common c;
    std::string out;
    FlagSet fs("export");
    AddCommon(fs, &c);
    fs.String("out", &out, "", "output directory");
    TRY(ParseInterleaved(fs, args));
    Json bj;
    TRY(Call(c, "export", nullptr, &bj));
    TRY_ASSIGN(ipc::ExportBundle bundle, ipc::ExportBundleFromJSON(bj));
    if (out.empty()) {
      int y, mo, d, h, mi, s;
      Time::Now().UTC().Civil(&y, &mo, &d, &h, &mi, &s);
      out = fmt::format("corvane-export-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", y, mo, d, h, mi, s);
    }
    TRY(evidence::WriteExport(out, bundle.files));
    out_ << fmt::format(
        "{} fichiers écrits dans {} (SHA256SUMS signé inclus). Lis d'abord LISEZMOI.txt.\n",
        bundle.files.size(), out);
    return Ok();
  }

  // Parses no flags: the folder is the one argument.
  Status VerifyExport(const std::vector<std::string>& args) {
    if (args.size() != 1) return Fail("usage: corvane verify-export DIR");
    auto v = evidence::Verify(args[0]);
    if (!v) return std::unexpected(v.error().Wrap("dossier NON conforme : "));
    out_ << fmt::format("Dossier conforme : {} fichiers intacts, signature valide.\n", v->files);
    out_ << fmt::format("Exporté le {}.\n", v->exported);
    out_ << fmt::format("Empreinte de la clé : {}\n", evidence::Fingerprint(v->public_key));
    // The folder is intact, yet the daemon had found its own records altered: the reader must
    // see it too. The status stays that of the folder.
    if (!v->recorded_failures.empty()) {
      out_ << "Défauts d'intégrité relevés par le démon à l'export :\n";
      for (const auto& [name, text] : v->recorded_failures) {
        out_ << fmt::format("- {} : {}\n", OneLine(name), OneLine(text));
      }
    }
    return Ok();
  }

  CallFunc Caller(const Common& c) {
    return [this, c](std::string_view method, const Json* params, Json* result) {
      return Call(c, method, params, result);
    };
  }

  RunCommandFunc Runner() {
    auto runner = runner_;
    return [this, runner](const std::string& program, const std::vector<std::string>& args) {
      return RunCommand(*runner, out_, err_, program, args);
    };
  }

  Status Install(const std::vector<std::string>& args) {
    Common c;
    InstallOptions o;
    bool no_launchctl = false;
    FlagSet fs("install");
    AddCommon(fs, &c);
    fs.String("root", &o.root, "/", "install root (use a temp dir to stage files)");
    fs.String("bin", &o.daemon_src, std::string(kDefaultBinSrc),
              "corvaned to install (copied to " + std::string(kDaemonBin) + ")");
    fs.String("app", &o.app_bin, std::string(kDefaultAppBin), "menu bar app executable");
    fs.Bool("no-launchctl", &no_launchctl, false, "write files only");
    fs.Bool("no-baseline", &o.no_baseline, false,
            "start the service without taking the reference photo (the app takes it once Full "
            "Disk Access is granted)");
    TRY(ParseInterleaved(fs, args));
    o.launchctl = !no_launchctl;
    o.socket = SocketPath(c.socket, c.dev, getenv_);
    o.fsroot = sys_.fsroot;
    o.euid = sys_.euid;
    o.pause = sys_.pause;
    auto runner = runner_;
    std::string fsroot = sys_.fsroot;
    o.device_name = platform::ComputerName(*runner);
    o.run_command = Runner();
    o.loaded = [runner](const std::string& label) { return ServiceLoaded(*runner, label); };
    o.wait_for_sock = sys_.wait_for_socket ? sys_.wait_for_socket : WaitForSocket;
    std::string shown = o.daemon_src;
    o.verify_src = [runner, fsroot, shown](const std::string& path) {
      return VerifyOwnSignature(path, shown, runner, fsroot);
    };
    return InstallWith(o, out_, Caller(c));
  }

  Status UninstallCmd(const std::vector<std::string>& args) {
    Common c;
    UninstallOptions o;
    bool no_launchctl = false;
    FlagSet fs("uninstall");
    AddCommon(fs, &c);
    fs.Bool("yes", &o.yes, false, "confirm without prompting");
    fs.String("root", &o.root, "/", "install root");
    fs.Bool("no-launchctl", &no_launchctl, false, "remove files only");
    TRY(ParseInterleaved(fs, args));
    o.launchctl = !no_launchctl;
    o.run_command = Runner();
    o.fsroot = sys_.fsroot;
    o.euid = sys_.euid;
    return Uninstall(o, sys_.in ? *sys_.in : std::cin, out_, err_, Caller(c));
  }

  std::ostream& out_;
  std::ostream& err_;
  const System& sys_;
  const Getenv& getenv_;
  std::shared_ptr<sysexec::Runner> runner_;
};

}  // namespace

std::string Usage() {
  return "corvane — Corvane Desktop\n"
         "\n"
         "  corvane install [--root /] [--bin PATH] [--app PATH] [--no-launchctl] [--no-baseline]\n"
         "  corvane status\n"
         "  corvane scan [--json] [--standalone]\n"
         "  corvane baseline show [--category startup]\n"
         "  corvane baseline take [--reset]\n"
         "  corvane alerts [--status open|approved|watch|stopped|all] [--json]\n"
         "  corvane approve <alert-id>\n"
         "  corvane watch <alert-id>\n"
         "  corvane stop <alert-id>\n"
         "  corvane restore <item-key>\n"
         "  corvane test-alert [--channel native|email|telegram|hub|webhook]\n"
         "  corvane export [--out DIR]\n"
         "  corvane verify-export DIR\n"
         "  corvane uninstall [--yes] [--root /] [--no-launchctl]\n"
         "\n"
         "Common flags: --socket PATH, --dev (uses $TMPDIR/corvaned.sock), --json\n";
}

Getenv ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::string SocketPath(const std::string& socket, bool dev, const Getenv& getenv) {
  if (!socket.empty()) return socket;
  if (auto env = getenv("CORVANE_SOCKET"); env && !env->empty()) return *env;
  if (dev) {
    std::string tmp = getenv("TMPDIR").value_or("");
    if (tmp.empty()) tmp = "/tmp";
    std::string joined = (std::filesystem::path(tmp) / "corvaned.sock").lexically_normal().string();
    return joined;
  }
  return std::string(kDefaultSocket);
}

void PrintJSON(std::ostream& out, const Json& value) {
  const std::string text = DumpJSONIndent(ipc::SortKeys(value), 2, /*html_escape=*/true);
  // The writer leaves DEL and the C1 controls raw, and only inside strings: written as JSON
  // escapes, they stay the same text for a reader and never reach a terminal.
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0x7f) {
      safe += "\\u007f";
    } else if (c == 0xc2 && next >= 0x80 && next < 0xa0) {
      safe += fmt::format("\\u{:04x}", next);
      ++i;
    } else {
      safe += text[i];
    }
  }
  out << safe << "\n";
}

namespace {

// The summary with the line feeds that come from its items' texts (a file named with one)
// escaped, so that only its own line feeds still cut it into lines. A title quotes a name cut
// at 200 bytes, and a burst's summary holds the titles of the alerts it gathered.
std::string OwnLines(const inventory::Alert& a) {
  if (!a.items || a.summary.find('\n') == std::string::npos) return a.summary;
  std::vector<std::string> texts;
  for (const auto& it : *a.items) {
    for (const std::string* t : {&it.name, &it.path, &it.target, &it.source, &it.signer.name}) {
      if (t->find('\n') == std::string::npos) continue;
      for (std::string v : {*t, BaseName(*t), Truncate(*t, 200)}) {
        if (v.find('\n') != std::string::npos) texts.push_back(std::move(v));
      }
    }
  }
  // The longest first: a name inside a path is escaped with it.
  std::sort(texts.begin(), texts.end(),
            [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
  std::string s = a.summary;
  for (const auto& t : texts) {
    const std::string escaped = EscapeControls(t);
    for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + escaped.size())) {
      s.replace(at, t.size(), escaped);
    }
  }
  return s;
}

}  // namespace

void PrintAlerts(std::ostream& out, const std::vector<inventory::Alert>& alerts) {
  if (alerts.empty()) {
    out << "Aucune alerte.\n";
    return;
  }
  // Names come from the Mac's files: their control characters are shown escaped, never sent
  // to the terminal.
  for (const auto& a : alerts) {
    out << "\n";
    out << fmt::format("[{}] {} {} — {} ({})\n", EscapeControls(ToUpper(a.level)),
                       EscapeControls(a.id), EscapeControls(a.rule), EscapeControls(a.title),
                       EscapeControls(a.status));
    for (const auto& piece : Split(OwnLines(a), "\n")) {
      out << "    " << EscapeControls(piece) << "\n";
    }
  }
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const System& sys) {
  TerminalSafe safe_out(out), safe_err(err);
  std::ostream o(&safe_out), e(&safe_err);
  Cli cli(o, e, sys);
  auto r = cli.Run(args);
  o.flush();
  if (!r) {
    // One line: a line feed in a file name or a reply must not forge a verdict of its own.
    e << "corvane: " << EscapeControls(r.error().text) << "\n";
    e.flush();
    return 1;
  }
  return 0;
}

Result<std::optional<std::vector<Alert>>> DecodeAlerts(const Json& j) {
  if (j.is_null()) return std::optional<std::vector<Alert>>();
  if (!j.is_array()) return Fail(ErrorCode::kInvalid, "ipc: alerts: not a list");
  std::vector<Alert> out;
  for (const auto& e : j) {
    TRY_ASSIGN(Alert a, inventory::AlertFromJSON(e));
    out.push_back(std::move(a));
  }
  return std::optional<std::vector<Alert>>(std::move(out));
}

}  // namespace corvane::cli
