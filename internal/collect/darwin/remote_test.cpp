// The recogniser of remote sessions and the tools' listening sockets.
#include "internal/collect/darwin/remote.h"

#include <gtest/gtest.h>

#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

Socket S(std::string proto, std::string family, std::string local, std::string port,
         std::string foreign, std::string fport, std::string state, std::string process,
         int64_t pid) {
  return Socket{proto, family, local, port, foreign, fport, state, process, pid};
}

TEST(RemoteTest, BindAddressAndLoopback) {
  EXPECT_EQ(BindAddress("*", "6"), "::");
  EXPECT_EQ(BindAddress("*", "4"), "0.0.0.0");
  EXPECT_EQ(BindAddress("*", "46"), "0.0.0.0");
  EXPECT_EQ(BindAddress("*", ""), "0.0.0.0");
  EXPECT_EQ(BindAddress("192.168.1.20", "4"), "192.168.1.20");
  for (std::string a : {"127.0.0.1", "127.1.2.3", "::1", "fe80::1%lo0", "localhost"}) {
    EXPECT_TRUE(Loopback(a)) << a;
  }
  for (std::string a : {"192.0.2.7", "::10", "128.0.0.1", "fe80::1%en0", "localhost2", "*"}) {
    EXPECT_FALSE(Loopback(a)) << a;
  }
}

TEST(RemoteTest, Listening) {
  std::vector<Socket> socks = {
      S("tcp", "4", "*", "7070", "*", "*", "LISTEN", "AnyDesk", 5),
      S("tcp", "6", "*", "7070", "*", "*", "LISTEN", "AnyDesk", 5),
      S("tcp", "46", "*", "7070", "*", "*", "LISTEN", "AnyDesk", 6),
      S("tcp", "4", "*", "7070", "*", "*", "LISTEN", "AnyDesk", 5),  // a duplicate
      S("udp", "4", "*", "50001", "*", "*", "", "AnyDesk", 5),
      S("udp", "4", "10.0.0.2", "50002", "10.0.0.9", "443", "", "AnyDesk", 5),
      S("tcp", "4", "10.0.0.2", "50003", "10.0.0.9", "443", "ESTABLISHED", "AnyDesk", 5),
      S("tcp", "4", "127.0.0.1", "9000", "*", "*", "LISTEN", "other", 99),
  };
  EXPECT_EQ(Listening({5, 6}, socks),
            (std::vector<std::string>{"tcp:0.0.0.0:7070", "tcp::::7070", "udp:0.0.0.0:50001"}));
  EXPECT_TRUE(Listening({}, socks).empty());
}

TEST(RemoteTest, Sessions) {
  const std::vector<Socket> socks = {
      S("tcp", "4", "*", "22", "*", "*", "LISTEN", "sshd", 1),
      S("tcp", "4", "192.168.1.20", "22", "192.0.2.7", "52144", "ESTABLISHED", "sshd-session", 802),
      S("tcp", "4", "192.168.1.20", "22", "192.0.2.7", "52145", "ESTABLISHED", "sshd-session", 803),
      S("tcp", "4", "127.0.0.1", "22", "127.0.0.1", "50000", "ESTABLISHED", "sshd-session", 804),
      S("tcp", "6", "::1", "22", "::1", "50001", "ESTABLISHED", "sshd-session", 805),
      // An outgoing connection whose local port is 5900 while nothing listens there.
      S("tcp", "4", "192.168.1.20", "5900", "198.51.100.1", "22", "ESTABLISHED", "ssh", 900),
      S("tcp", "4", "*", "7070", "*", "*", "LISTEN", "AnyDesk", 50),
      S("tcp", "4", "192.168.1.20", "7070", "203.0.113.9", "40000", "ESTABLISHED", "helper", 51),
      S("udp", "4", "*", "7070", "203.0.113.9", "40000", "ESTABLISHED", "AnyDesk", 50),
  };
  Proc sess;
  sess.pid = 802;
  sess.name = "sshd-session";
  sess.start = Time::Date(2025, 3, 11, 14, 22, 9).In(3600);
  Proc other;
  other.pid = 1;
  other.name = "sshd";
  const std::vector<Proc> procs = {other, sess, sess};

  struct Case {
    std::string label;
    std::vector<int> ports;
    std::set<int64_t> pids;
    bool with_pids;
    std::vector<std::string> patterns;
    std::vector<std::string> keys;
  } cases[] = {
      {"ssh from outside, twice: one key per address",
       {22},
       {},
       false,
       {"sshd-session"},
       {"remote_session:t:192.0.2.7", "remote_session:t:192.0.2.7"}},
      {"nothing listens on the port", {5900}, {}, false, {}, {}},
      {"an installed tool without processes accepts any process",
       {7070},
       {},
       true,
       {},
       {"remote_session:t:203.0.113.9"}},
      {"a running tool only its own processes", {7070}, {50}, true, {}, {}},
      {"the tool's own process owns it", {7070}, {51}, true, {}, {"remote_session:t:203.0.113.9"}},
      {"no ports: the first session process",
       {},
       {},
       false,
       {"sshd-session"},
       {"remote_session:t:process"}},
      {"no ports, no matching process", {}, {}, false, {"screensharingd"}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got =
        Sessions("t", "T", c.ports, c.with_pids ? &c.pids : nullptr, c.patterns, socks, procs);
    std::vector<std::string> keys;
    for (const auto& it : got) keys.push_back(it.key);
    EXPECT_EQ(keys, c.keys);
  }

  // Port 22 listening with only loopback peers: no connection, so the session process.
  std::vector<Socket> local = {socks[0], socks[3], socks[4]};
  auto fallback = Sessions("t", "T", {22}, nullptr, {"sshd-*"}, local, procs);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].key, "remote_session:t:process");
  EXPECT_EQ(fallback[0].meta.at("pid"), "802");  // the first in the process list

  auto conn =
      Sessions("remote_login", "Remote Login (SSH)", {22}, nullptr, {"sshd-session"}, socks, procs);
  ASSERT_EQ(conn.size(), 2u);
  EXPECT_EQ(conn[0].name, "Remote Login (SSH) session from 192.0.2.7");
  EXPECT_EQ(conn[0].signer.status, "unknown");
  EXPECT_EQ(conn[0].meta,
            (std::map<std::string, std::string>{{"tool", "remote_login"},
                                                {"remote_address", "192.0.2.7"},
                                                {"local_port", "22"},
                                                {"process", "sshd-session"},
                                                {"pid", "802"},
                                                {"evidence", "established_incoming"}}));

  auto proc =
      Sessions("remote_login", "Remote Login (SSH)", {}, nullptr, {"sshd-session"}, socks, procs);
  ASSERT_EQ(proc.size(), 1u);
  EXPECT_EQ(proc[0].key, "remote_session:remote_login:process");
  EXPECT_EQ(proc[0].name, "Remote Login (SSH) session");
  EXPECT_EQ(proc[0].meta,
            (std::map<std::string, std::string>{{"tool", "remote_login"},
                                                {"process", "sshd-session"},
                                                {"pid", "802"},
                                                {"evidence", "session_process"},
                                                {"started", "2025-03-11T14:22:09Z"}}));
  // A start time that could not be read is left out.
  Proc unknown_start;
  unknown_start.pid = 3;
  unknown_start.name = "screensharingd";
  auto ss = Sessions("screen_sharing", "Screen Sharing", {5900}, nullptr, {"screensharingd"}, {},
                     {unknown_start});
  ASSERT_EQ(ss.size(), 1u);
  EXPECT_FALSE(ss[0].meta.contains("started"));
}

}  // namespace
}  // namespace corvane::collect::darwin

namespace corvane::collect::darwin {
namespace {

using testing::FakeRunner;
using testing::NetstatLine;
using testing::TempRoot;

class RecordingSigner : public collect::Signer {
 public:
  inventory::Signer Check(const Ctx&, const std::string& path) override {
    std::lock_guard lock(mu);
    asked.push_back(path);
    return inventory::Signer{"signed", "Vendor", "V1", false, true};
  }
  std::mutex mu;
  std::vector<std::string> asked;
};

std::string InfoPlist(const std::string& id, const std::string& exec) {
  std::string body = "<key>CFBundleIdentifier</key><string>" + id + "</string>";
  if (!exec.empty()) body += "<key>CFBundleExecutable</key><string>" + exec + "</string>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
         "</dict></plist>\n";
}

struct RemoteFixture {
  TempRoot root;
  std::shared_ptr<FakeRunner> run = std::make_shared<FakeRunner>();
  std::shared_ptr<RecordingSigner> signer = std::make_shared<RecordingSigner>();

  RemoteFixture() {
    run->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\n");
    run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\n");
    run->Set("/usr/bin/dscl . -list /Users IsHidden", "");
  }
  Collection Collect(uint32_t uid = 0) {
    for (const auto& c :
         Collectors(signer, {WithRunner(run), WithRoot(root.dir()), WithUID(uid)})) {
      if (c->Name() == "remote") return c->Collect(Ctx::Background());
    }
    ADD_FAILURE() << "no remote collector";
    return {};
  }
};

std::vector<std::string> Keys(const Items& items) {
  std::vector<std::string> keys;
  for (const auto& it : items) keys.push_back(it.key);
  return keys;
}

using testing::Find;

TEST(RemoteCollectorTest, ToolsServicesAndSessions) {
  RemoteFixture f;
  // Installed, not running: found through its bundle, signed on the bundle's executable.
  f.root.write("/Applications/AnyDesk.app/Contents/Info.plist",
               InfoPlist("com.philandro.anydesk", "AnyDesk"));
  // Running with a session on its port, and a launch daemon.
  f.root.write("/Applications/RustDesk.app/Contents/Info.plist",
               InfoPlist("com.carriez.rustdesk", "RustDesk"));
  f.root.write(
      "/Library/LaunchDaemons/com.carriez.RustDesk_service.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>Label</key><string>com.carriez.RustDesk_service</string>"
      "<key>Program</key><string>/Applications/RustDesk.app/Contents/MacOS/service</string>"
      "</dict></plist>\n");
  // A tool found only through a plain file: no target.
  f.root.write("/usr/local/mesh_services/meshagent", "binary");
  f.run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=",
             "  900     1     0 Mon Mar  3 08:00:09 2025     "
             "/Applications/RustDesk.app/Contents/MacOS/RustDesk\n"
             "  901     1   501 Mon Mar  3 08:00:10 2025     /usr/bin/RustDesk\n"
             "  950     1     0 Mon Mar  3 08:00:11 2025     "
             "/System/Library/CoreServices/RemoteManagement/ARDAgent.app/Contents/MacOS/ARDAgent\n"
             "  960   959   501 Tue Mar 11 14:22:09 2025     sshd-session\n");
  f.run->Set("/usr/sbin/netstat -anv",
             "Active Internet connections (including servers)\n" +
                 NetstatLine("tcp46", "*.21118", "*.*", "LISTEN", "RustDesk:900") +
                 NetstatLine("tcp4", "192.168.1.20.21118", "203.0.113.9.51000", "ESTABLISHED",
                             "RustDesk:900") +
                 NetstatLine("udp4", "*.21119", "*.*", "", "RustDesk:900") +
                 NetstatLine("tcp4", "*.5900", "*.*", "LISTEN", "screensharing:88") +
                 NetstatLine("tcp4", "192.168.1.20.5900", "198.51.100.4.60000", "ESTABLISHED",
                             "screensharing:88") +
                 NetstatLine("tcp4", "127.0.0.1.22", "127.0.0.1.50000", "ESTABLISHED",
                             "sshd-session:961"));
  f.run->Set("/bin/launchctl print system/com.openssh.sshd", "system/com.openssh.sshd = {\n");
  f.run->Set("/bin/launchctl print system/com.apple.screensharing",
             "Could not find service \"com.apple.screensharing\" in domain for system\n", 113);

  auto r = f.Collect();
  EXPECT_FALSE(r.error.has_value()) << r.error->text;
  EXPECT_EQ(Keys(r.items), (std::vector<std::string>{
                               "remote_session:remote_login:process",
                               "remote_session:remote_management:198.51.100.4",
                               "remote_session:rustdesk:203.0.113.9",
                               "remote_session:screen_sharing:198.51.100.4",
                               "remote_tool:anydesk",
                               "remote_tool:meshcentral",
                               "remote_tool:remote_login",
                               "remote_tool:remote_management",
                               "remote_tool:rustdesk",
                           }));

  const Item* any = Find(r.items, "remote_tool:anydesk");
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->name, "AnyDesk");
  EXPECT_EQ(any->path, "/Applications/AnyDesk.app");
  EXPECT_EQ(any->target, "/Applications/AnyDesk.app/Contents/MacOS/AnyDesk");
  EXPECT_EQ(any->signer, (inventory::Signer{"signed", "Vendor", "V1", false, true}));
  EXPECT_EQ(any->source, "app:/Applications/AnyDesk.app");
  EXPECT_EQ(any->meta, (std::map<std::string, std::string>{{"paths", "/Applications/AnyDesk.app"},
                                                           {"bundles", "/Applications/AnyDesk.app"},
                                                           {"running", "false"}}));

  const Item* rust = Find(r.items, "remote_tool:rustdesk");
  ASSERT_NE(rust, nullptr);
  EXPECT_EQ(rust->path, "/Applications/RustDesk.app");
  EXPECT_EQ(rust->target, "/Applications/RustDesk.app/Contents/MacOS/RustDesk");
  EXPECT_EQ(rust->meta, (std::map<std::string, std::string>{
                            {"paths", "/Applications/RustDesk.app"},
                            {"bundles", "/Applications/RustDesk.app"},
                            {"launchd_labels", "com.carriez.RustDesk_service"},
                            {"running", "true"},
                            {"pids", "900"},
                            {"listening", "tcp:0.0.0.0:21118,udp:0.0.0.0:21119"}}));
  const Item* rs = Find(r.items, "remote_session:rustdesk:203.0.113.9");
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->name, "RustDesk session from 203.0.113.9");
  EXPECT_EQ(rs->meta, (std::map<std::string, std::string>{{"tool", "rustdesk"},
                                                          {"remote_address", "203.0.113.9"},
                                                          {"local_port", "21118"},
                                                          {"process", "RustDesk"},
                                                          {"pid", "900"},
                                                          {"evidence", "established_incoming"}}));

  const Item* mesh = Find(r.items, "remote_tool:meshcentral");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->path, "/usr/local/mesh_services/meshagent");
  EXPECT_EQ(mesh->target, "");
  EXPECT_EQ(mesh->signer.status, "unknown");

  const Item* ssh = Find(r.items, "remote_tool:remote_login");
  ASSERT_NE(ssh, nullptr);
  EXPECT_EQ(ssh->name, "Remote Login (SSH)");
  EXPECT_EQ(ssh->path, "");
  EXPECT_EQ(ssh->signer, (inventory::Signer{"signed", "Apple", "", true, false}));
  EXPECT_EQ(ssh->meta,
            (std::map<std::string, std::string>{{"enabled", "true"}, {"builtin", "true"}}));
  EXPECT_EQ(Find(r.items, "remote_tool:remote_management")->name, "Remote Management (ARD)");
  // The session process of a service that is off still shows, since a session is sought for
  // every built-in service.
  const Item* sp = Find(r.items, "remote_session:remote_login:process");
  EXPECT_EQ(sp->meta.at("pid"), "960");
  EXPECT_EQ(sp->meta.at("started").size(), 20u);  // RFC 3339 to the second, in UTC
  EXPECT_TRUE(sp->meta.at("started").ends_with("Z"));

  // Only found targets were checked, each once.
  std::sort(f.signer->asked.begin(), f.signer->asked.end());
  EXPECT_EQ(f.signer->asked,
            (std::vector<std::string>{"/Applications/AnyDesk.app/Contents/MacOS/AnyDesk",
                                      "/Applications/RustDesk.app/Contents/MacOS/RustDesk"}));
}

TEST(RemoteCollectorTest, NothingReadableStillReports) {
  RemoteFixture f;
  f.run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=", "", 1, "ps: refused\n");
  f.run->Set("/usr/sbin/netstat -anv", "", 1);
  auto r = f.Collect();
  EXPECT_TRUE(r.items.empty());
  ASSERT_TRUE(r.error.has_value());
  auto lines = Split(r.error->text, "\n");
  ASSERT_EQ(lines.size(), 3u) << r.error->text;
  EXPECT_EQ(lines[0], "/usr/sbin/netstat: exit 1");
  EXPECT_EQ(lines[1], "/usr/sbin/lsof: exit 127");
  EXPECT_EQ(lines[2], "/bin/ps: exit 1: ps: refused");
}

}  // namespace
}  // namespace corvane::collect::darwin
