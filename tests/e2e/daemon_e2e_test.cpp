// Runs the real corvaned in development mode on a copy of the simulated Mac and talks to its
// socket as the tools do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"
#include "internal/evidence/evidence.h"
#include "internal/store/store.h"
#include "tests/testutil/sim_daemon.h"
#if CORVANE_HAVE_HTTPLIB
#include "internal/notify/bot_api_fixture.h"
#include "internal/notify/hub_fixture.h"
#endif

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::ReadAll;

// One connection to the daemon, reading lines.
class Conn {
 public:
  explicit Conn(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Conn() { ::close(fd_); }
  bool ok() const { return ok_; }
  void Send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(fd_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next line, or "" after the time limit.
  std::string Line(std::chrono::seconds limit) {
    auto until = Clock::now() + limit;
    while (true) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[65536];
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n <= 0) return "";
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  // Sends a request and returns the reply's JSON, skipping event lines.
  Json Call(const std::string& method, const Json& params = nullptr) {
    Json req = {{"id", ++id_}, {"method", method}};
    if (!params.is_null()) req["params"] = params;
    Send(DumpJSON(req));
    while (true) {
      std::string l = Line(std::chrono::seconds(60));
      if (l.empty()) return Json{{"error", "no reply"}};
      auto j = ParseJSON(l);
      if (!j || j->contains("event")) continue;
      return *j;
    }
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  int id_ = 0;
  std::string buf_;
};

class DaemonE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "mac";
    planted_ = testing::CopySampleMac(root_);
    ASSERT_EQ(planted_.size(), 9u);
    socket_ = (dir_ / "corvaned.sock").string();
    data_ = (dir_ / "data").string();
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Start(std::vector<std::string> extra = {}) {
    log_ = (dir_ / "daemon.log").string();
    std::string why;
    if (!testing::StartDaemon({root_.string(), socket_, data_, log_}, extra, true, &pid_, &why)) {
      FAIL() << why;
    }
  }

  int Stop() { return testing::StopDaemon(pid_); }

  std::string NewDaemonPlist() { return testing::LaunchDaemonPlist("com.intruder.agent"); }

  TempFolder tmp_{"e2e"};
  fs::path dir_ = tmp_.path();
  fs::path root_;
  std::string socket_, data_, log_;
  pid_t pid_ = -1;
  std::map<std::string, std::string> planted_;  // the test secrets in the copy, by name
};

TEST_F(DaemonE2E, ScansAlertsOnNewLaunchDaemonAndStopsOnSignal) {
  Start();
  Conn events(socket_);
  ASSERT_TRUE(events.ok());
  EXPECT_EQ(events.Call("subscribe")["result"], Json::object());

  Conn c(socket_);
  Json status = c.Call("status");
  ASSERT_TRUE(status.contains("result")) << status.dump();
  EXPECT_EQ(status["result"]["version"], "0.2.5");
  EXPECT_NE(status["result"]["baseline_at"], "");
  EXPECT_GT(status["result"]["items"].get<int64_t>(), 0);

  Json scan = c.Call("scan");
  ASSERT_TRUE(scan.contains("result")) << scan.dump();
  EXPECT_EQ(scan["result"]["items"], status["result"]["items"]);
  EXPECT_EQ(scan["result"]["new"], 0);
  EXPECT_TRUE(c.Call("baseline")["result"].is_array());
  EXPECT_TRUE(c.Call("alerts")["result"].is_array());
  Json inv = c.Call("inventory", {{"category", "startup"}});
  ASSERT_TRUE(inv["result"].is_array());
  EXPECT_FALSE(inv["result"].empty());
  Json counts = c.Call("counts");
  EXPECT_EQ(counts["result"].size(), 10u);
  EXPECT_EQ(c.Call("Status")["error"], "méthode inconnue : Status");

  // A new launch daemon: one alarm within the debounce, without asking for a scan.
  std::ofstream(root_ / "Library/LaunchDaemons/com.intruder.agent.plist") << NewDaemonPlist();
  std::string alert_id;
  auto until = Clock::now() + std::chrono::seconds(30);
  while (alert_id.empty() && Clock::now() < until) {
    std::string l = events.Line(std::chrono::seconds(5));
    auto j = ParseJSON(l);
    if (!j || (*j).value("event", "") != "alert") continue;
    if ((*j)["data"]["rule"] == "ID1") alert_id = (*j)["data"]["id"];
  }
  ASSERT_FALSE(alert_id.empty()) << ReadAll(log_);

  // Development mode without --allow-actions: nothing touches the system.
  EXPECT_EQ(c.Call("stop", {{"alert_id", alert_id}})["error"],
            "arrêt non disponible sur ce système");

  EXPECT_EQ(Stop(), 0);
  auto st = store::Store::Open(data_);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_TRUE((*st)->VerifyJournal());
  EXPECT_TRUE((*st)->VerifyBaseline());
  auto entries = (*st)->JournalEntries();
  ASSERT_TRUE(entries);
  ASSERT_FALSE(entries->empty());
  EXPECT_EQ(entries->back().kind, "stop");
  EXPECT_EQ(entries->front().kind, "start");
}

TEST_F(DaemonE2E, StopMovesToQuarantineAndRestorePutsItBack) {
  fs::path plist = root_ / "Library/LaunchDaemons/com.intruder.agent.plist";
  Start({"--allow-actions"});
  Conn c(socket_);
  std::ofstream(plist) << NewDaemonPlist();
  const std::string original = ReadAll(plist);
  Json alerts;
  std::string alert_id;
  auto until = Clock::now() + std::chrono::seconds(30);
  while (alert_id.empty() && Clock::now() < until) {
    c.Call("scan");
    Json reply = c.Call("alerts");
    for (const auto& a : reply["result"]) {
      if (a["rule"] == "ID1") alert_id = a["id"];
    }
  }
  ASSERT_FALSE(alert_id.empty()) << ReadAll(log_);

  Json stopped = c.Call("stop", {{"alert_id", alert_id}});
  ASSERT_TRUE(stopped.contains("result")) << stopped.dump() << "\n" << ReadAll(log_);
  EXPECT_EQ(stopped["result"]["status"], "stopped");
  EXPECT_FALSE(fs::exists(plist));
  int in_quarantine = 0;
  for (const auto& e : fs::directory_iterator(fs::path(data_) / "quarantine")) {
    EXPECT_TRUE(e.path().filename().string().ends_with("-com.intruder.agent.plist"));
    ++in_quarantine;
  }
  EXPECT_EQ(in_quarantine, 1);

  const std::string key = "launch_daemon:/Library/LaunchDaemons/com.intruder.agent.plist";
  bool shown = false;
  Json inventory = c.Call("inventory", {{"category", "startup"}});
  for (const auto& e : inventory["result"]) {
    if (e["item"]["key"] == key) shown = e["state"] == "quarantined";
  }
  EXPECT_TRUE(shown);

  Json restored = c.Call("restore", {{"key", key}});
  ASSERT_EQ(restored["result"], Json::object()) << restored.dump();
  EXPECT_EQ(ReadAll(plist), original);
  EXPECT_EQ(c.Call("restore", {{"key", key}})["error"], "aucune quarantaine active pour " + key);

  EXPECT_EQ(Stop(), 0);
  auto st = store::Store::Open(data_);
  ASSERT_TRUE(st);
  EXPECT_TRUE((*st)->VerifyJournal());
  std::vector<std::string> kinds;
  auto entries = (*st)->JournalEntries();
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) kinds.push_back(e.kind);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "action"), kinds.end());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "restore"), kinds.end());
}

// AnyDesk, installed but idle on the sample Mac, starts with somebody connected, and TeamViewer
// appears: the next scans raise the remote-session alarm and the new-tool alert.
TEST_F(DaemonE2E, RemoteToolStartingBetweenScansRaisesItsRules) {
  Start();
  Conn c(socket_);
  bool idle = false;
  Json before = c.Call("inventory", {{"category", "remote"}});
  for (const auto& e : before["result"]) {
    if (e["item"]["key"] == "remote_tool:anydesk") idle = e["item"]["meta"]["running"] == "false";
  }
  ASSERT_TRUE(idle) << before.dump();

  fs::path out = root_ / ".sim/out";
  std::ofstream(out / "ps.txt", std::ios::app)
      << "  940     1   501 Sun Mar 16 09:12:00 2025     "
         "/Applications/AnyDesk.app/Contents/MacOS/AnyDesk\n"
         "  950     1     0 Sun Mar 16 09:12:03 2025     "
         "/Library/Application Support/TeamViewer/TeamViewer_Service\n";
  std::string netstat = ReadAll(out / "netstat.txt");
  size_t head = netstat.find('\n', netstat.find("Proto Recv-Q")) + 1;
  netstat.insert(head,
                 "tcp46      0      0  *.7070                 *.*                    LISTEN     "
                 "        0            0  131072  131072        AnyDesk:940  00000 00000006 "
                 "0000000000000d01 00000000 00000800      1      0 000001\n"
                 "tcp4       0      0  192.168.1.20.7070      198.51.100.23.40112    ESTABLISHED"
                 "    1024         4096  131072  131768        AnyDesk:940  00102 00000004 "
                 "0000000000000d02 00000080 00000800      1      0 000001\n");
  std::ofstream(out / "netstat.txt", std::ios::trunc) << netstat;

  // The shared process list lives 3 seconds: scan until a scan has seen the change.
  auto raised = [](const Json& alerts, const std::string& rule, const std::string& key) {
    for (const auto& a : alerts) {
      if (a["rule"] != rule || !a["items"].is_array()) continue;
      for (const auto& it : a["items"]) {
        if (it["key"] == key) return true;
      }
    }
    return false;
  };
  bool session = false, tool = false;
  auto until = Clock::now() + std::chrono::seconds(30);
  while (!(session && tool) && Clock::now() < until) {
    c.Call("scan");
    Json alerts = c.Call("alerts")["result"];
    session = raised(alerts, "ID8", "remote_session:anydesk:198.51.100.23");
    tool = raised(alerts, "ID7", "remote_tool:teamviewer");
    if (!(session && tool)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(session) << ReadAll(log_);
  EXPECT_TRUE(tool) << ReadAll(log_);

  bool running = false;
  Json after = c.Call("inventory", {{"category", "remote"}});
  for (const auto& e : after["result"]) {
    if (e["item"]["key"] == "remote_tool:anydesk") {
      running = e["item"]["meta"]["running"] == "true" &&
                e["item"]["meta"]["listening"] == "tcp:0.0.0.0:7070";
    }
  }
  EXPECT_TRUE(running);
  EXPECT_EQ(Stop(), 0);
}

// kill -9 inside each window of a stop and a restore: the file is always in place or
// restorable, and the quarantine counts agree. The replayed ps (after the move) and bootstrap
// (after the move back) are slowed down to hold the windows open.
TEST_F(DaemonE2E, CrashInsideAStopOrARestoreLeavesATrail) {
  {
    const fs::path yaml = root_ / ".sim/commands.yaml";
    std::string slow =
        "- argv: [/bin/ps, -axo, \"pid=,comm=\"]\n  delay: 60s\n"
        "- argv: [/bin/launchctl, bootstrap, \"*\", \"*\"]\n  delay: 60s\n";
    std::string text = ReadAll(yaml);
    std::ofstream(yaml, std::ios::trunc) << slow << text;
  }
  fs::path plist = root_ / "Library/LaunchDaemons/com.intruder.agent.plist";
  const std::string key = "launch_daemon:/Library/LaunchDaemons/com.intruder.agent.plist";
  auto kill9 = [&] {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  };
  auto wait_for = [](const std::function<bool()>& cond) {
    for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  auto quarantined = [&](Conn& c) {
    return c.Call("status")["result"]["quarantined"].get<int64_t>();
  };

  Start({"--allow-actions"});
  std::ofstream(plist) << NewDaemonPlist();
  const std::string original = ReadAll(plist);
  std::string alert_id;
  {
    Conn c(socket_);
    auto until = Clock::now() + std::chrono::seconds(30);
    while (alert_id.empty() && Clock::now() < until) {
      c.Call("scan");
      Json reply = c.Call("alerts");
      for (const auto& a : reply["result"]) {
        if (a["rule"] == "ID1") alert_id = a["id"];
      }
    }
  }
  ASSERT_FALSE(alert_id.empty()) << ReadAll(log_);

  // Killed after the move, before the entry is saved.
  {
    Conn c(socket_);
    c.Send(DumpJSON(Json{{"id", 1}, {"method", "stop"}, {"params", {{"alert_id", alert_id}}}}));
    ASSERT_TRUE(wait_for([&] { return !fs::exists(plist); })) << ReadAll(log_);
    kill9();
  }
  Start({"--allow-actions"});
  {
    Conn c(socket_);
    EXPECT_EQ(quarantined(c), 1) << ReadAll(log_);
    // Killed after the move back, before the entry is marked restored.
    c.Send(DumpJSON(Json{{"id", 1}, {"method", "restore"}, {"params", {{"key", key}}}}));
    ASSERT_TRUE(wait_for([&] { return fs::exists(plist); })) << ReadAll(log_);
    kill9();
  }
  Start({"--allow-actions"});
  Conn c(socket_);
  EXPECT_EQ(ReadAll(plist), original);
  EXPECT_EQ(quarantined(c), 0) << ReadAll(log_);
  EXPECT_EQ(c.Call("restore", {{"key", key}})["error"], "aucune quarantaine active pour " + key);
  EXPECT_TRUE(fs::is_empty(fs::path(data_) / "quarantine"));
}

TEST_F(DaemonE2E, RefusesAnInvalidConfiguration) {
  fs::create_directories(data_);
  std::ofstream(fs::path(data_) / "config.yaml") << "interval: 4s\n";
  std::string bin = std::string(CORVANE_BINARY_DIR) + "/cmd/corvaned/corvaned";
  std::string cmd = bin + " --dev --data '" + data_ + "' --socket '" + socket_ + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(out.find("corvaned: config: interval must be at least 5s"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(DaemonE2E, SecondSignalDuringShutdownIsAbsorbed) {
  Start();
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGINT);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto st = store::Store::Open(data_);
  ASSERT_TRUE(st);
  auto entries = (*st)->JournalEntries();
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->back().kind, "stop");
}

// Runs the admin tool; returns its exit status and fills its standard output.
int Tool(const std::vector<std::string>& args, std::string* out) {
  std::string cmd = std::string(CORVANE_BINARY_DIR) + "/cmd/corvane/corvane";
  for (const auto& a : args) cmd += " '" + a + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  out->clear();
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DaemonE2E, AdminToolDrivesTheDaemon) {
  Start({"--allow-actions"});
  std::string out;
  ASSERT_EQ(Tool({"status", "--socket", socket_}, &out), 0) << out;
  EXPECT_NE(out.find("corvaned 0.2.5"), std::string::npos) << out;
  std::ofstream(root_ / "Library/LaunchDaemons/com.intruder.agent.plist") << NewDaemonPlist();
  std::string id;
  auto until = Clock::now() + std::chrono::seconds(30);
  while (id.empty() && Clock::now() < until) {
    ASSERT_EQ(Tool({"scan", "--socket", socket_}, &out), 0) << out;
    ASSERT_EQ(Tool({"alerts", "--json", "--socket", socket_}, &out), 0) << out;
    auto list = ParseJSON(out);
    ASSERT_TRUE(list) << out;
    for (const auto& a : *list) {
      if (a["rule"] == "ID1") id = a["id"];
    }
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(Tool({"alerts", "--socket", socket_}, &out), 0);
  EXPECT_NE(out.find("[ALARM] " + id + " ID1"), std::string::npos) << out;
  ASSERT_EQ(Tool({"stop", id, "--socket", socket_}, &out), 0) << out;
  EXPECT_NE(out.find("stopped"), std::string::npos) << out;
  const std::string key = "launch_daemon:/Library/LaunchDaemons/com.intruder.agent.plist";
  ASSERT_EQ(Tool({"restore", key, "--socket", socket_}, &out), 0) << out;
  EXPECT_TRUE(fs::exists(root_ / "Library/LaunchDaemons/com.intruder.agent.plist"));
  EXPECT_EQ(Tool({"restore", key, "--socket", socket_}, &out), 1);
  EXPECT_EQ(Stop(), 0);
}

// Runs a command line through the shell; returns its exit status and fills its output (both
// streams).
int Shell(const std::string& cmd, std::string* out) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  out->clear();
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ToolPath() { return std::string(CORVANE_BINARY_DIR) + "/cmd/corvane/corvane"; }

void WriteText(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

TEST_F(DaemonE2E, ExportVerifiesOfflineAndCatchesEveryTamper) {
  // A token in a launch item's arguments, there from the first reference on.
  const std::string token = "ghp_" + std::string("Zq7") + "Lk2mN8pQ4rS6tU1vW3xY5zA9bC0dE7fG2hJ";
  std::string tokened = NewDaemonPlist();
  tokened.replace(tokened.find("com.intruder.agent"), 18, "com.example.sync");
  tokened.replace(tokened.find("<string>/usr/local/bin/intruder</string>"), 40,
                  "<string>/usr/local/bin/sync</string><string>--token=" + token + "</string>");
  std::ofstream(root_ / "Library/LaunchDaemons/com.example.sync.plist") << tokened;

  Start({"--allow-actions"});
  Conn c(socket_);
  std::ofstream(root_ / "Library/LaunchDaemons/com.intruder.agent.plist") << NewDaemonPlist();
  std::string alert_id;
  auto until = Clock::now() + std::chrono::seconds(30);
  while (alert_id.empty() && Clock::now() < until) {
    c.Call("scan");
    Json reply = c.Call("alerts");
    for (const auto& a : reply["result"]) {
      if (a["rule"] == "ID1") alert_id = a["id"];
    }
  }
  ASSERT_FALSE(alert_id.empty()) << ReadAll(log_);
  ASSERT_TRUE(c.Call("stop", {{"alert_id", alert_id}}).contains("result"));

  const fs::path out = dir_ / "export";
  std::string text;
  ASSERT_EQ(
      Shell(ToolPath() + " export --socket '" + socket_ + "' --out '" + out.string() + "'", &text),
      0)
      << text;
  int files = 0;
  std::vector<fs::path> quarantined;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    ++files;
    if (e.path().string().starts_with((out / "quarantine").string() + "/"))
      quarantined.push_back(e);
    EXPECT_EQ(ReadAll(e.path()).find(token.substr(4)), std::string::npos) << e.path();
  }
  EXPECT_EQ(text, std::to_string(files) + " fichiers écrits dans " + out.string() +
                      " (SHA256SUMS signé inclus). Lis d'abord LISEZMOI.txt.\n");
  ASSERT_EQ(quarantined.size(), 1u);
  EXPECT_EQ(
      quarantined[0].filename().string().find("com.intruder.agent.plist") != std::string::npos,
      true);
  const std::string qname = fs::relative(quarantined[0], out).string();
  // The redacted item is there, so the token was seen and blanked rather than never collected.
  EXPECT_NE(ReadAll(out / "items.json").find("--token=ghp_[redacted]"), std::string::npos);

  auto integrity = ParseJSON(ReadAll(out / "integrity.json"));
  ASSERT_TRUE(integrity);
  const std::string fingerprint =
      evidence::Fingerprint((*integrity)["public_key"].get<std::string>());
  ASSERT_EQ(Shell(ToolPath() + " verify-export '" + out.string() + "'", &text), 0) << text;
  EXPECT_EQ(text, "Dossier conforme : " + std::to_string(files - 2) +
                      " fichiers intacts, signature valide.\nExporté le " +
                      (*integrity)["exported"].get<std::string>() +
                      ".\nEmpreinte de la clé : " + fingerprint + "\n");
  EXPECT_NE(ReadAll(out / "LISEZMOI.txt").find(fingerprint), std::string::npos);

  // The same folder checked by Python's own SHA-256 and Ed25519.
  const std::string python =
      "/usr/bin/python3 '" + std::string(CORVANE_SOURCE_DIR) + "/tests/e2e/verify_export.py' ";
  ASSERT_EQ(Shell(python + "'" + out.string() + "'", &text), 0) << text;

  const std::string sums = ReadAll(out / "SHA256SUMS");
  const std::string alerts_line = sums.substr(sums.find("  alerts.json\n") - 64, 64);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> tamper;
    std::string error;  // empty: still conforming
  } cases[] = {
      {"one byte changed",
       [](const fs::path& d) {
         std::string a = ReadAll(d / "alerts.json");
         a[a.size() / 2] ^= 1;
         WriteText(d / "alerts.json", a);
       },
       "fichier modifié : alerts.json"},
      {"quarantined copy deleted", [&](const fs::path& d) { fs::remove(d / qname); },
       "fichier manquant : " + qname},
      {"list edited to match an edited file",
       [&](const fs::path& d) {
         std::string a = ReadAll(d / "alerts.json") + " ";
         WriteText(d / "alerts.json", a);
         std::string s = sums;
         s.replace(s.find(alerts_line), 64, Sha256Hex(a));
         WriteText(d / "SHA256SUMS", s);
       },
       "signature invalide : la liste des empreintes a été modifiée"},
      {"signature changed",
       [](const fs::path& d) {
         std::string sig = ReadAll(d / "SHA256SUMS.sig");
         sig[10] = sig[10] == 'a' ? 'b' : 'a';
         WriteText(d / "SHA256SUMS.sig", sig);
       },
       "signature invalide : la liste des empreintes a été modifiée"},
      {"signature deleted", [](const fs::path& d) { fs::remove(d / "SHA256SUMS.sig"); },
       "SHA256SUMS.sig introuvable : export non signé"},
      {"list deleted", [](const fs::path& d) { fs::remove(d / "SHA256SUMS"); },
       "SHA256SUMS introuvable"},
      {"a line climbing out",
       [&](const fs::path& d) {
         WriteText(d.parent_path() / "outside", "x");
         WriteText(d / "SHA256SUMS", sums + Sha256Hex("x") + "  ../outside\n");
       },
       "chemin refusé \"../outside\""},
      {"an absolute line",
       [&](const fs::path& d) {
         WriteText(d / "SHA256SUMS", Sha256Hex("x") + "  /etc/hostname\n" + sums);
       },
       "chemin refusé \"/etc/hostname\""},
      {"hash in capitals",
       [&](const fs::path& d) {
         std::string s = sums;
         s.replace(s.find(alerts_line), 64, ToUpper(alerts_line));
         WriteText(d / "SHA256SUMS", s);
       },
       // The list itself changed: its signature fails before any file is hashed.
       "signature invalide : la liste des empreintes a été modifiée"},
      {"an extra file", [](const fs::path& d) { WriteText(d / "notes.txt", "ajouté"); }, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const fs::path copy = dir_ / "tampered";
    fs::remove_all(copy);
    fs::copy(out, copy, fs::copy_options::recursive);
    tc.tamper(copy);
    int st = Shell(ToolPath() + " verify-export '" + copy.string() + "'", &text);
    if (tc.error.empty()) {
      EXPECT_EQ(st, 0) << text;
      EXPECT_TRUE(text.starts_with("Dossier conforme : ")) << text;
    } else {
      EXPECT_EQ(st, 1);
      EXPECT_EQ(text, "corvane: dossier NON conforme : " + tc.error + "\n");
    }
    // The outside check agrees on the signature.
    if (tc.name == "signature changed")
      EXPECT_EQ(Shell(python + "'" + copy.string() + "'", &text), 1);
  }

  // Without --out: a folder named after the UTC time, in the working folder.
  const fs::path cwd = dir_ / "cwd";
  fs::create_directories(cwd);
  ASSERT_EQ(
      Shell("cd '" + cwd.string() + "' && " + ToolPath() + " export --socket '" + socket_ + "'",
            &text),
      0)
      << text;
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(cwd)) made.push_back(e.path().filename().string());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::regex_match(made[0], std::regex("corvane-export-20[0-9]{6}-[0-9]{6}")))
      << made[0];
  EXPECT_EQ(Shell(ToolPath() + " verify-export '" + (cwd / made[0]).string() + "'", &text), 0)
      << text;
  EXPECT_EQ(Stop(), 0);
}

TEST_F(DaemonE2E, ProtectionSwitchedOffRaisesItsAlarm) {
  Start();
  Conn c(socket_);
  Json inv = c.Call("inventory", {{"category", "protections"}});
  ASSERT_TRUE(inv["result"].is_array()) << inv.dump();
  EXPECT_EQ(inv["result"].size(), 10u);
  auto gatekeeperAlerts = [&c] {
    int n = 0;
    const Json alerts = c.Call("alerts");
    for (const auto& a : alerts["result"]) {
      if (a["rule"] != "ID16") continue;
      for (const auto& it : a["items"]) n += it["key"] == "protection:gatekeeper" ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(gatekeeperAlerts(), 0);

  // Gatekeeper turned off: the recorded output of spctl changes, as the tool's would.
  std::ofstream(root_ / ".sim/out/spctl-status.txt") << "assessments disabled\n";
  Json scan = c.Call("scan");
  ASSERT_TRUE(scan.contains("result")) << scan.dump();
  EXPECT_EQ(gatekeeperAlerts(), 1) << ReadAll(log_);
  const Json alerts = c.Call("alerts");
  for (const auto& a : alerts["result"]) {
    if (a["rule"] == "ID16") EXPECT_EQ(a["level"], "alarm");
  }
  EXPECT_EQ(Stop(), 0);
}

#if CORVANE_HAVE_HTTPLIB
// An alarm reaches the chat with its buttons, and the owner's "Arrêter" from the phone stops
// the item as a stop at the desk would, with the chat's user as the actor.
TEST_F(DaemonE2E, TelegramStopPressQuarantinesTheItem) {
  notify::testing::FakeBotAPI api;
  const std::string token = "987654:e2e-secret-token";
  setenv("CORVANE_E2E_TELEGRAM_TOKEN", token.c_str(), 1);
  fs::create_directories(data_);
  std::ofstream(fs::path(data_) / "config.yaml")
      << "device_name: Mac-e2e\n"
         "channels:\n"
         "  native: false\n"
         "  telegram:\n"
         "    bot_token_env: CORVANE_E2E_TELEGRAM_TOKEN\n"
         "    chat_id: \"-100123\"\n"
         "    api_base: "
      << api.Base() << "/\n";
  fs::path plist = root_ / "Library/LaunchDaemons/com.intruder.agent.plist";
  Start({"--allow-actions"});
  unsetenv("CORVANE_E2E_TELEGRAM_TOKEN");
  Conn c(socket_);
  EXPECT_EQ(c.Call("channels")["result"]["telegram"], true);
  std::ofstream(plist) << NewDaemonPlist();

  // The alarm (alone, or folded into a burst with the sample Mac's own) reaches the chat with
  // its three buttons.
  std::string alert_id, nonce;
  auto until = Clock::now() + std::chrono::seconds(30);
  while (alert_id.empty() && Clock::now() < until) {
    c.Call("scan");
    Json reply = c.Call("alerts");
    for (const auto& a : reply["result"]) {
      if (a["rule"] == "ID1") {
        alert_id = a["id"];
        nonce = a["nonce"];
      }
    }
  }
  ASSERT_FALSE(alert_id.empty()) << ReadAll(log_);
  ASSERT_TRUE(api.WaitFor([](const auto& reqs) {
    for (const auto& r : reqs) {
      if (r.method == "sendMessage" && r.body.contains("reply_markup")) return true;
    }
    return false;
  })) << ReadAll(log_);
  for (const auto& r : api.Requests("sendMessage")) {
    if (!r.body.contains("reply_markup")) continue;
    EXPECT_EQ(r.token, token);
    const Json& row = r.body["reply_markup"]["inline_keyboard"][0];
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[2]["text"], "Arrêter");
    EXPECT_TRUE(row[2]["callback_data"].get<std::string>().starts_with("st|"));
  }
  const std::string stop_data = "st|" + alert_id + "|" + nonce;

  api.PushUpdates(Json::array({notify::testing::Press(500, -100123, stop_data, 42, "lea", 9)}));
  ASSERT_TRUE(api.WaitFor([](const auto& reqs) {
    for (const auto& r : reqs) {
      if (r.method == "sendMessage" && r.body.value("text", std::string()).starts_with("Alerte ")) {
        return true;
      }
    }
    return false;
  })) << ReadAll(log_);
  auto answers = api.Requests("answerCallbackQuery");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body["text"], "Arrêter : fait");
  auto edits = api.Requests("editMessageReplyMarkup");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(DumpJSON(edits[0].body),
            R"({"chat_id":-100123,"message_id":9,"reply_markup":{"inline_keyboard":[]}})");
  auto sent = api.Requests("sendMessage");
  EXPECT_EQ(sent.back().body["text"], "Alerte " + alert_id + " : Arrêter (telegram:42:lea)");

  EXPECT_FALSE(fs::exists(plist));
  Json alerts = c.Call("alerts", {{"status", "stopped"}});
  bool stopped = false;
  for (const auto& a : alerts["result"]) stopped |= a["id"] == alert_id;
  EXPECT_TRUE(stopped) << alerts.dump();

  // A second press of the same button is refused, never applied twice.
  api.PushUpdates(Json::array({notify::testing::Press(501, -100123, stop_data, 42, "lea", 9)}));
  ASSERT_TRUE(api.WaitFor([](const auto& reqs) {
    int n = 0;
    for (const auto& r : reqs) n += r.method == "answerCallbackQuery";
    return n >= 2;
  }));
  EXPECT_EQ(api.Requests("answerCallbackQuery")[1].body["text"],
            "Refusé : l'alerte n'est plus ouverte");

  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(Contains(ReadAll(log_), token));
  auto st = store::Store::Open(data_);
  ASSERT_TRUE(st);
  auto entries = (*st)->JournalEntries();
  ASSERT_TRUE(entries);
  int actions = 0;
  for (const auto& e : *entries) {
    EXPECT_FALSE(Contains(e.data, token));
    if (e.kind != "action") continue;
    ++actions;
    auto data = ParseJSON(e.data);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["actor"], "telegram:42:lea");
    EXPECT_EQ((*data)["action"], "stop");
  }
  EXPECT_EQ(actions, 1);
}

// The hub as a phone companion: the Mac enrols and greets it, uploads its alerts in the minimal
// form, pairs through the socket, and carries out the decisions taken on the phone.
TEST_F(DaemonE2E, HubPairsUploadsAndAppliesThePhonesDecisions) {
  notify::testing::FakeHub hub;
  hub.SetViewers(1);
  fs::create_directories(data_);
  std::ofstream(fs::path(data_) / "config.yaml") << "device_name: Mac-e2e\n"
                                                    "channels:\n"
                                                    "  native: false\n"
                                                    "  hub:\n"
                                                    "    url: "
                                                 << hub.Base() << "\n"
                                                 << "    poll_interval: 100ms\n";
  Start({"--allow-actions"});
  ASSERT_TRUE(hub.WaitCount("/v1/desktop/heartbeat", 1)) << ReadAll(log_);
  EXPECT_EQ(hub.Requests()[0].path, "/v1/desktop/enroll");
  EXPECT_EQ(hub.Requests("/v1/desktop/heartbeat")[0].body["state"], "up");
  Conn c(socket_);
  Json status = c.Call("status");
  EXPECT_EQ(status["result"]["hub"], "ok") << status.dump();
  EXPECT_EQ(status["result"]["phones"], 1);
  Json pair = c.Call("pair_code");
  ASSERT_TRUE(pair.contains("result")) << pair.dump();
  EXPECT_EQ(pair["result"]["pair_code"], "482913");
  EXPECT_EQ(pair["result"]["hub_url"], hub.Base());

  // Two new launch daemons: one the owner approves from the phone, one stopped.
  const fs::path kept = root_ / "Library/LaunchDaemons/com.vendor.helper.plist";
  const fs::path intruder = root_ / "Library/LaunchDaemons/com.intruder.agent.plist";
  // One after the other, so that each has an alert of its own.
  auto raise = [&](const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    const std::string want = "launch_daemon:/Library/LaunchDaemons/" + file.filename().string();
    auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
      c.Call("scan");
      const Json alerts = c.Call("alerts", {{"status", "open"}});
      for (const auto& a : alerts["result"]) {
        if (a["rule"] != "ID1") continue;
        for (const auto& it : a["items"]) {
          if (it["key"] == want) return a;
        }
      }
    }
    ADD_FAILURE() << "no alert for " << want << "\n" << ReadAll(log_);
    return Json();
  };
  std::string plist = NewDaemonPlist();
  const Json stop_alert = raise(intruder, plist);
  plist.replace(plist.find("com.intruder.agent"), 18, "com.vendor.helper");
  const Json approve_alert = raise(kept, plist);
  ASSERT_FALSE(stop_alert.is_null());
  ASSERT_FALSE(approve_alert.is_null());
  ASSERT_NE(stop_alert["id"], approve_alert["id"]) << "both in one alert";
  auto uploaded = [&](const Json& alert, const std::string& st) {
    return hub.WaitFor([&](const auto& reqs) {
      for (const auto& r : reqs) {
        if (r.path == "/v1/desktop/alerts" && r.body["id"] == alert["id"] &&
            r.body["status"] == st) {
          return true;
        }
      }
      return false;
    });
  };
  // The alarms reach the hub (alone, or folded into a burst with the sample Mac's own).
  ASSERT_TRUE(hub.WaitCount("/v1/desktop/alerts", 1)) << ReadAll(log_);

  hub.Script("/v1/desktop/actions",
             {200, DumpJSON(Json::array({Json{{"alert_id", stop_alert["id"]},
                                              {"action", "stop"},
                                              {"nonce", stop_alert["nonce"]},
                                              {"at", "2026-03-07T14:05:09Z"}},
                                         Json{{"alert_id", approve_alert["id"]},
                                              {"action", "approve"},
                                              {"nonce", approve_alert["nonce"]}}}))});
  ASSERT_TRUE(uploaded(stop_alert, "stopped")) << ReadAll(log_);
  ASSERT_TRUE(uploaded(approve_alert, "approved")) << ReadAll(log_);
  EXPECT_FALSE(fs::exists(intruder));
  EXPECT_TRUE(fs::exists(kept)) << ReadAll(log_);
  Json stopped = c.Call("alerts", {{"status", "stopped"}});
  bool found = false;
  for (const auto& a : stopped["result"]) found |= a["id"] == stop_alert["id"];
  EXPECT_TRUE(found);

  // What went to the hub: no path, no detail, no home folder, no token of the sample Mac.
  for (const auto& r : hub.Requests("/v1/desktop/alerts")) {
    const std::string body = DumpJSON(r.body);
    EXPECT_FALSE(Contains(body, "/Library/")) << body;
    EXPECT_FALSE(Contains(body, "/Users/")) << body;
    EXPECT_FALSE(Contains(body, "\"detail\"")) << body;
    EXPECT_EQ(r.authorization, "Bearer tok-1");
    EXPECT_EQ(r.user_agent, "corvaned/0.2.5");
  }

  EXPECT_EQ(Stop(), 0);
  auto beats = hub.Requests("/v1/desktop/heartbeat");
  ASSERT_FALSE(beats.empty());
  EXPECT_EQ(beats.back().body["state"], "shutdown");
  EXPECT_FALSE(Contains(ReadAll(log_), "tok-1"));
  auto st = store::Store::Open(data_);
  ASSERT_TRUE(st);
  std::vector<std::string> actors;
  auto entries = (*st)->JournalEntries();
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) {
    if (e.kind == "action") actors.push_back((*ParseJSON(e.data))["actor"]);
  }
  EXPECT_EQ(actors, (std::vector<std::string>{"hub", "hub"}));
}
#endif

TEST_F(DaemonE2E, NewSSHKeyRaisesItsRule) {
  Start();
  Conn c(socket_);
  Json inv = c.Call("inventory", {{"category", "accounts"}});
  ASSERT_TRUE(inv["result"].is_array()) << inv.dump();
  const std::string key = "ssh_key:ann:SHA256:Df08NSo+RJG4C8NvSBclTbQ/i+eG95JWgOv/S4wk1rM";
  auto keyAlerts = [&c, &key] {
    int n = 0;
    const Json alerts = c.Call("alerts");
    for (const auto& a : alerts["result"]) {
      if (a["rule"] != "ID15") continue;
      for (const auto& it : a["items"]) n += it["key"] == key ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(keyAlerts(), 0);

  // Someone appends a key of their own to ann's authorized_keys.
  std::ofstream(root_ / "Users/ann/.ssh/authorized_keys", std::ios::app)
      << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIK7a1N+sR0fRfl0jI7fiWVTixGor5SRlP+ShOGEgbEXz "
         "intruder@elsewhere\n";
  Json scan = c.Call("scan");
  ASSERT_TRUE(scan.contains("result")) << scan.dump();
  EXPECT_EQ(keyAlerts(), 1) << ReadAll(log_);
  EXPECT_EQ(Stop(), 0);
}

// The sample's planted secrets: each is found where it was planted with only its mask kept, and
// no planted value reaches any file of the data folder (the database and its WAL included), the
// log or the alerts. The daily pace holds with the real collector: a scheduled scan reuses the
// secrets found at start, a requested scan reads the files again.
TEST_F(DaemonE2E, PlantedSecretsAreFoundAndOnlyTheirMasksKept) {
  Start();
  Conn events(socket_);
  ASSERT_TRUE(events.ok());
  EXPECT_EQ(events.Call("subscribe")["result"], Json::object());
  Conn c(socket_);
  auto secrets = [&c] {
    std::multimap<std::string, Json> by;  // path + " " + type → item
    const Json inv = c.Call("inventory", {{"category", "secrets"}});
    EXPECT_TRUE(inv["result"].is_array()) << inv.dump();
    for (const auto& e : inv["result"]) {
      // value(): a const Json has no entry for a key it lacks.
      const Json& item = e.value("item", Json::object());
      by.emplace(
          item.value("path", "") + " " + item.value("meta", Json::object()).value("type", ""),
          item);
    }
    return by;
  };
  const auto mask = [](const std::string& v) {
    return v.substr(0, 4) + "\u2022\u2022\u2022\u2022";
  };
  struct Want {
    std::string path, type, area, value;  // value: the planted value's name, "" for no mask
  };
  const Want wants[] = {
      {"/Users/ann/.zsh_history", "github_token", "history", "gh_token"},
      {"/Users/ann/code/app/.env", "aws_access_key", "env_file", "aws_id"},
      {"/Users/ann/code/app/.env", "api_secret_key", "env_file", "api_key"},
      {"/Users/ann/Downloads/slack-export.txt", "slack_token", "downloads", "slack"},
      {"/Users/ann/.claude/projects/app/session.jsonl", "github_fine_grained", "ai_tool",
       "gh_fine"},
      {"/Users/ann/.config/gh/hosts.yml", "gh_oauth", "cli_credentials", "gh_oauth"},
      {"/Users/ann/.aws/credentials", "aws_permanent_key", "cli_credentials", "aws_id"},
      {"/Users/ann/.npmrc", "npm_token", "cli_credentials", "npm"},
      {"/Users/ann/.netrc", "netrc_password", "cli_credentials", ""},
  };
  auto found = secrets();
  for (const auto& w : wants) {
    SCOPED_TRACE(w.path + " " + w.type);
    auto it = found.find(w.path + " " + w.type);
    ASSERT_NE(it, found.end()) << ReadAll(log_);
    EXPECT_EQ(it->second["meta"]["area"], w.area);
    EXPECT_EQ(it->second["owner"], "ann");
    if (w.value.empty()) {
      EXPECT_FALSE(it->second["meta"].contains("prefix"));
    } else {
      EXPECT_EQ(it->second["meta"]["prefix"], mask(planted_.at(w.value)));
    }
  }
  EXPECT_EQ(found.size(), std::size(wants));
  // The reference taken at start raised them as secrets left in clear.
  std::set<std::string> alerted;
  const Json alerts = c.Call("alerts");
  for (const auto& a : alerts["result"]) {
    if (a.value("rule", "") != "ID21") continue;
    for (const auto& it : a.value("items", Json::array())) alerted.insert(it.value("path", ""));
  }
  for (const auto& w : wants) EXPECT_TRUE(alerted.contains(w.path)) << w.path;

  // A token written after the start: a scheduled scan (here after a new launch daemon) keeps the
  // secrets of the day's run, a requested scan finds it.
  const std::string late = std::string("gh") + "p_" + Sha256Hex("late token").substr(0, 36);
  planted_["late"] = late;
  std::ofstream(root_ / "Users/ann/.zsh_history", std::ios::app) << "export T=" << late << "\n";
  std::ofstream(root_ / "Library/LaunchDaemons/com.intruder.agent.plist") << NewDaemonPlist();
  bool raised = false;
  auto until = Clock::now() + std::chrono::seconds(30);
  while (!raised && Clock::now() < until) {
    auto j = ParseJSON(events.Line(std::chrono::seconds(5)));
    raised = j && (*j).value("event", "") == "alert" && (*j)["data"]["rule"] == "ID1";
  }
  ASSERT_TRUE(raised) << ReadAll(log_);
  EXPECT_EQ(secrets().size(), std::size(wants));
  Json scan = c.Call("scan");
  ASSERT_TRUE(scan.contains("result")) << scan.dump();
  found = secrets();
  EXPECT_EQ(found.size(), std::size(wants) + 1);
  bool late_found = false;
  for (const auto& [k, item] : found) {
    late_found |= item.value("meta", Json::object()).value("prefix", "") == mask(late);
  }
  EXPECT_TRUE(late_found);

  // No value anywhere, neither whole nor the part the mask hides, while the daemon runs (the
  // WAL still holds the newest pages) and after it stopped.
  auto leaks = [&](const std::string& when, bool running) {
    std::vector<std::pair<std::string, std::string>> texts = {{"log", ReadAll(log_)}};
    if (running) texts.emplace_back("alerts", c.Call("alerts").dump());
    for (const auto& e : fs::recursive_directory_iterator(data_)) {
      if (e.is_regular_file()) texts.emplace_back(e.path().string(), ReadAll(e.path()));
    }
    for (const auto& [name, value] : planted_) {
      for (const auto& [where, text] : texts) {
        SCOPED_TRACE(when + ": " + name + " in " + where);
        EXPECT_EQ(text.find(value), std::string::npos);
        EXPECT_EQ(text.find(value.substr(4, 12)), std::string::npos);
      }
    }
    return texts.size();
  };
  bool wal = false;
  for (const auto& e : fs::recursive_directory_iterator(data_)) {
    wal |= e.path().string().ends_with("-wal");
  }
  EXPECT_TRUE(wal);
  EXPECT_GT(leaks("running", true), 3u);
  EXPECT_EQ(Stop(), 0);
  leaks("stopped", false);
}

}  // namespace
}  // namespace corvane
