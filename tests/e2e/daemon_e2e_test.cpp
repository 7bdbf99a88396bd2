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
#include <sstream>
#include <string>
#include <thread>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/strings.h"
#include "internal/store/store.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    dir_ = fs::temp_directory_path() / ("corvane-e2e-" + RandomHex(4));
    root_ = dir_ / "mac";
    fs::create_directories(dir_);
    fs::copy(fs::path(CORVANE_SOURCE_DIR) / "examples/simmac", root_, fs::copy_options::recursive);
    socket_ = (dir_ / "corvaned.sock").string();
    data_ = (dir_ / "data").string();
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  void Start(std::vector<std::string> extra = {}) {
    std::string bin = std::string(CORVANE_BINARY_DIR) + "/cmd/corvaned/corvaned";
    std::vector<std::string> args = {bin, "--dev", "--data", data_, "--socket", socket_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) env_s.emplace_back(*e);
    env_s.push_back("CORVANE_SIMROOT=" + root_.string());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    log_ = (dir_ / "daemon.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      if (ReadAll(log_).find("watch: ") != std::string::npos && Conn(socket_).ok()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "daemon did not come up:\n" << ReadAll(log_);
  }

  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string NewDaemonPlist() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key><string>com.intruder.agent</string>
  <key>ProgramArguments</key><array><string>/usr/local/bin/intruder</string></array>
  <key>RunAtLoad</key><true/>
</dict>
</plist>
)";
  }

  fs::path dir_, root_;
  std::string socket_, data_, log_;
  pid_t pid_ = -1;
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

}  // namespace
}  // namespace corvane
