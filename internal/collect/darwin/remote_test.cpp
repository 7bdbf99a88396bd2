// The recogniser of remote sessions and the tools' listening sockets.
#include <gtest/gtest.h>

#include "internal/collect/darwin/catalog.h"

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
  EXPECT_EQ(listening({5, 6}, socks),
            (std::vector<std::string>{"tcp:0.0.0.0:7070", "tcp::::7070", "udp:0.0.0.0:50001"}));
  EXPECT_TRUE(listening({}, socks).empty());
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
        sessions("t", "T", c.ports, c.with_pids ? &c.pids : nullptr, c.patterns, socks, procs);
    std::vector<std::string> keys;
    for (const auto& it : got) keys.push_back(it.key);
    EXPECT_EQ(keys, c.keys);
  }

  // Port 22 listening with only loopback peers: no connection, so the session process.
  std::vector<Socket> local = {socks[0], socks[3], socks[4]};
  auto fallback = sessions("t", "T", {22}, nullptr, {"sshd-*"}, local, procs);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].key, "remote_session:t:process");
  EXPECT_EQ(fallback[0].meta.at("pid"), "802");  // the first in the process list

  auto conn =
      sessions("remote_login", "Remote Login (SSH)", {22}, nullptr, {"sshd-session"}, socks, procs);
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
      sessions("remote_login", "Remote Login (SSH)", {}, nullptr, {"sshd-session"}, socks, procs);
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
  auto ss = sessions("screen_sharing", "Screen Sharing", {5900}, nullptr, {"screensharingd"}, {},
                     {unknown_start});
  ASSERT_EQ(ss.size(), 1u);
  EXPECT_FALSE(ss[0].meta.contains("started"));
}

}  // namespace
}  // namespace corvane::collect::darwin
