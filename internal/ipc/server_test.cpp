#include "internal/ipc/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "internal/ipc/client.h"
#include "internal/ipc/fake_backend_test.h"
#include "internal/ipc/testdaemon.h"

namespace corvane::ipc {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::TempDir;

// A raw connection: bytes out, lines in.
class Conn {
 public:
  explicit Conn(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~Conn() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool Send(std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // The next line without its line feed; nullopt at the end of the stream or after timeout.
  std::optional<std::string> Line(Duration timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) {
        eof_ = true;
        return std::nullopt;
      }
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // True when the peer closed with nothing more to read.
  bool ClosedWithoutData(Duration timeout = 5s) {
    auto l = Line(timeout);
    return !l && eof_ && buf_.empty();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string buf_;
};

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions opts = {}) {
    opts.path = path_;
    opts.backend = &backend_;
    if (!opts.logf) {
      opts.logf = [this](const std::string& line) {
        std::lock_guard lock(log_mu_);
        log_.push_back(line);
      };
    }
    server_ = std::make_unique<Server>(std::move(opts));
    auto l = server_->Listen();
    ASSERT_TRUE(l) << l.error().text;
    ctx_ = Ctx::Background().WithCancel();
    serve_ = std::jthread([this] { served_ = server_->Serve(ctx_); });
  }
  void TearDown() override {
    if (server_) server_->Close();
    serve_ = {};
  }
  // Whether a status request on c gets its result.
  static bool Served(Conn& c) {
    auto l = c.Send("{\"id\":1,\"method\":\"status\"}\n") ? c.Line() : std::nullopt;
    return l && l->starts_with(R"({"id":1,"result")");
  }
  // Whether a new connection is served within 10 s: the server frees a place a moment after
  // its connection closes.
  bool ServedAgain() {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      Conn next(path_);
      if (Served(next)) return true;
    }
    return false;
  }
  static constexpr const char* kBusyLine =
      R"({"error":"occupé : trop de connexions ouvertes, réessayez plus tard","id":null})";

  std::vector<std::string> log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  ServerOptions Options(std::string path, bool dev, std::vector<uint32_t> gids = {}) {
    ServerOptions o;
    o.path = std::move(path);
    o.backend = &backend_;
    o.dev = dev;
    o.admin_gids = std::move(gids);
    return o;
  }
  ServerOptions Dev() {
    ServerOptions o;
    o.dev = true;
    return o;
  }

  TempDir dir_;
  std::string path_ = dir_.path() + "/run/corvane/s.sock";
  FakeBackend backend_;
  std::unique_ptr<Server> server_;
  Ctx ctx_ = Ctx::Background();
  std::jthread serve_;
  std::optional<Status> served_;
  std::mutex log_mu_;
  std::vector<std::string> log_;  // Guarded by log_mu_.
};

TEST_F(ServerTest, FramingAndOrder) {
  Start(Dev());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Conn c(path_);
  ASSERT_TRUE(c.connected());
  // Pipelined in one write: CRLF, an empty line, a line of blanks, a last line without LF.
  ASSERT_TRUE(
      c.Send("{\"id\":1,\"method\":\"status\"}\r\n\n  \n{\"id\":2,\"method\":\"alerts\"}\n"
             "{\"id\":3,\"method\":\"restore\",\"params\":{\"key\":\"k\"}}"));
  ::shutdown(c.fd(), SHUT_WR);
  auto r1 = c.Line();
  ASSERT_TRUE(r1);
  EXPECT_TRUE(r1->starts_with(R"({"id":1,"result":{"device":"mac")")) << *r1;
  EXPECT_EQ(c.Line(), R"({"error":"requête illisible","id":null})");
  EXPECT_EQ(c.Line(), R"({"id":2,"result":[]})");
  EXPECT_EQ(c.Line(), R"({"id":3,"result":{}})");
  EXPECT_TRUE(c.ClosedWithoutData());
  EXPECT_EQ(backend_.calls(),
            (std::vector<std::string>{"status", "alerts ",
                                      "restore k local:uid=" + std::to_string(::getuid())}));
}

TEST_F(ServerTest, LineLimit) {
  Start(Dev());
  std::string req = R"({"id":1,"method":"scan"})";
  std::string longest = req + std::string(Server::kMaxLine - 1 - req.size(), ' ');
  ASSERT_EQ(longest.size(), 1048575u);
  {
    Conn c(path_);
    ASSERT_TRUE(c.Send(longest + "\n"));
    EXPECT_EQ(c.Line(), R"({"id":1,"result":{"items":42,"new":2}})");
  }
  {
    Conn c(path_);
    c.Send(longest + " \n{\"id\":2,\"method\":\"scan\"}\n");
    EXPECT_TRUE(c.ClosedWithoutData());
  }
  EXPECT_EQ(backend_.calls(), std::vector<std::string>{"scan"});
}

TEST_F(ServerTest, ConnectionCap) {
  ServerOptions o = Dev();
  o.max_connections = 2;
  Start(o);
  auto one = std::make_unique<Conn>(path_);
  Conn two(path_);
  ASSERT_TRUE(Served(*one));
  ASSERT_TRUE(Served(two));
  {
    Conn three(path_);
    // Busy, not refused: the caller may well be allowed.
    EXPECT_EQ(three.Line(), kBusyLine);
    EXPECT_TRUE(three.ClosedWithoutData());
  }
  // Once a place is free, clients get in again.
  one.reset();
  EXPECT_TRUE(ServedAgain());
  auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ipc: 2 connections open, refusing new ones"),
            std::count(lines.begin(), lines.end(), "ipc: accepting connections again"));
  EXPECT_GE(std::count(lines.begin(), lines.end(), "ipc: accepting connections again"), 1);
}

// One user's idle clients take only that user's share: another user still gets in, and the
// same user again once one of its connections ends.
TEST_F(ServerTest, ConnectionsPerUser) {
  std::atomic<uint32_t> uid{501};
  ServerOptions o;
  o.admin_gids = {4242};
  o.max_per_peer = 2;
  o.peer_check = [&uid](int) -> Result<Peer> { return Peer{uid.load(), {4242}}; };
  Start(o);
  auto one = std::make_unique<Conn>(path_);
  Conn two(path_);
  ASSERT_TRUE(Served(*one));
  ASSERT_TRUE(Served(two));
  for (int i = 0; i < 3; ++i) {
    Conn more(path_);
    EXPECT_EQ(more.Line(), kBusyLine);
    EXPECT_TRUE(more.ClosedWithoutData());
  }
  uid = 502;
  Conn other(path_);
  EXPECT_TRUE(Served(other));
  uid = 501;
  one.reset();
  EXPECT_TRUE(ServedAgain());
  auto lines = log();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "ipc: uid 501 has 2 connections open, refusing more"),
      1);
}

// Between requests only a subscriber may wait; a request under way is never cut.
TEST_F(ServerTest, IdleConnectionsAreClosed) {
  ServerOptions o = Dev();
  o.idle_timeout = 300ms;
  Start(o);
  Conn idle(path_), answered(path_), sub(path_), slow(path_);
  ASSERT_TRUE(answered.Send("{\"id\":1,\"method\":\"status\"}\n"));
  ASSERT_TRUE(answered.Line());
  ASSERT_TRUE(sub.Send("{\"id\":\"s\",\"method\":\"subscribe\"}\n"));
  EXPECT_EQ(sub.Line(), R"({"id":"s","result":{}})");
  backend_.set_scan_ms(1500);
  ASSERT_TRUE(slow.Send("{\"id\":2,\"method\":\"scan\"}\n"));
  EXPECT_TRUE(idle.ClosedWithoutData());
  EXPECT_TRUE(answered.ClosedWithoutData());
  // Well past the limit, the subscriber and the request under way are still served.
  EXPECT_FALSE(sub.Line(900ms));
  EXPECT_EQ(slow.Line(), R"({"id":2,"result":{"items":42,"new":2}})");
  ASSERT_TRUE(sub.Send("{\"id\":3,\"method\":\"status\"}\n"));
  EXPECT_TRUE(sub.Line());
  auto lines = log();
  EXPECT_GE(std::count(lines.begin(), lines.end(), "ipc: closed a connection idle for over 300ms"),
            2);
}

TEST_F(ServerTest, PartialLineTimeLimit) {
  ServerOptions o = Dev();
  o.partial_line_timeout = 200ms;
  Start(o);
  Conn idle(path_);
  ASSERT_TRUE(idle.Send("{\"id\":1,\"method\":\"status\"}\n"));
  ASSERT_TRUE(idle.Line());
  Conn slow(path_);
  ASSERT_TRUE(slow.Send("{\"id\":2,\"method\":"));
  EXPECT_TRUE(slow.ClosedWithoutData(10s));
  // A connection with nothing half-sent may stay as long as it likes.
  ASSERT_TRUE(idle.Send("{\"id\":3,\"method\":\"status\"}\n"));
  auto l = idle.Line();
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->starts_with(R"({"id":3,"result")")) << *l;
  EXPECT_EQ(backend_.calls(), (std::vector<std::string>{"status", "status"}));
}

TEST_F(ServerTest, RefusedPeer) {
  ServerOptions o;
  o.admin_gids = {4242};
  o.peer_check = [](int) -> Result<Peer> { return Peer{1234, {20, 12}}; };
  Start(o);
  Conn c(path_);
  ASSERT_TRUE(c.Send("{\"id\":1,\"method\":\"status\"}\n"));
  EXPECT_EQ(c.Line(), R"({"error":"refusé : appelant non autorisé","id":null})");
  EXPECT_TRUE(c.ClosedWithoutData());
  EXPECT_TRUE(backend_.calls().empty());
  EXPECT_EQ(log(), std::vector<std::string>{"ipc: refused uid 1234: ipc: caller not allowed"});
}

TEST_F(ServerTest, PeerCheckFailureRefuses) {
  ServerOptions o;
  o.peer_check = [](int) -> Result<Peer> { return Fail("ipc: peer credentials: bad"); };
  Start(o);
  Conn c(path_);
  c.Send("{\"id\":1,\"method\":\"status\"}\n");
  EXPECT_EQ(c.Line(), R"({"error":"refusé : appelant non autorisé","id":null})");
  EXPECT_TRUE(c.ClosedWithoutData());
  EXPECT_EQ(log(), std::vector<std::string>{"ipc: refused uid 0: ipc: peer credentials: bad"});
}

TEST_F(ServerTest, AccessRules) {
  struct Case {
    bool dev;
    Peer peer;
    bool allowed;
  } cases[] = {
      {false, {0, {}}, true},
      {false, {501, {20, 80}}, true},  // member of admin (80)
      {false, {501, {20}}, false},
      {true, {0, {}}, true},
      {true, {static_cast<uint32_t>(::getuid()), {}}, true},
      {true, {static_cast<uint32_t>(::getuid()) + 1, {80}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dev=" << c.dev << " uid=" << c.peer.uid);
    FakeBackend backend;
    ServerOptions o;
    o.path = dir_.path() + "/a.sock";
    o.backend = &backend;
    o.dev = c.dev;
    o.admin_gids = {80};
    o.peer_check = [p = c.peer](int) -> Result<Peer> { return p; };
    Server s(o);
    ASSERT_TRUE(s.Listen());
    std::jthread t([&] { (void)s.Serve(Ctx::Background()); });
    Conn conn(o.path);
    conn.Send("{\"id\":1,\"method\":\"scan\"}\n");
    auto line = conn.Line();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->starts_with("{\"id\":1,"), c.allowed) << *line;
    s.Close();
  }
}

TEST_F(ServerTest, DefaultPeerCredentials) {
  // This process is the peer: its own uid (root in CI) is allowed in development mode.
  Start(Dev());
  Conn c(path_);
  c.Send("{\"id\":1,\"method\":\"pair_code\"}\n");
  auto line = c.Line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("{\"id\":1,\"result\"")) << *line;
  EXPECT_EQ(backend_.calls(),
            std::vector<std::string>{"pair_code local:uid=" + std::to_string(::getuid())});

  // Read directly, the credentials name this process.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto peer = PeerCredentials(sv[0]);
  ::close(sv[0]);
  ::close(sv[1]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->uid, ::getuid());
  ASSERT_FALSE(peer->gids.empty());
  EXPECT_EQ(peer->gids[0], ::getgid());
  EXPECT_FALSE(PeerCredentials(-1));
}

TEST_F(ServerTest, PublishToSubscribers) {
  Start(Dev());
  Conn a(path_), b(path_), other(path_);
  for (Conn* c : {&a, &b}) {
    c->Send("{\"id\":\"s\",\"method\":\"subscribe\"}\n");
    EXPECT_EQ(c->Line(), R"({"id":"s","result":{}})");
  }
  EXPECT_EQ(server_->Subscribers(), 2);
  server_->Publish("status", ToJSON(ipc::DaemonStatus{}));
  for (Conn* c : {&a, &b}) {
    auto line = c->Line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with(R"({"event":"status","data":{"device":"")")) << *line;
  }
  // Replies and events interleave as whole lines.
  a.Send("{\"id\":5,\"method\":\"scan\"}\n");
  EXPECT_EQ(a.Line(), R"({"id":5,"result":{"items":42,"new":2}})");
  other.Send("{\"id\":6,\"method\":\"scan\"}\n");
  EXPECT_EQ(other.Line(), R"({"id":6,"result":{"items":42,"new":2}})");
  EXPECT_FALSE(other.Line(200ms));
}

// A subscriber that stops reading never holds up the publisher or the other subscribers:
// with writes that would wait an hour, the reader still gets every event while the stalled
// one is connected.
TEST_F(ServerTest, StalledSubscriberDelaysNobody) {
  ServerOptions o = Dev();
  o.write_timeout = std::chrono::hours(1);
  Start(std::move(o));
  Conn stalled(path_), reader(path_);
  for (Conn* c : {&stalled, &reader}) {
    c->Send("{\"id\":1,\"method\":\"subscribe\"}\n");
    ASSERT_TRUE(c->Line());
  }
  constexpr int kEvents = 40;
  Json big = std::string(256 << 10, 'x');  // 10 MB in all: far more than a socket buffers
  std::jthread publisher([&] {
    for (int i = 0; i < kEvents; ++i) server_->Publish("alert", big);
  });
  int got = 0;
  while (got < kEvents && reader.Line(30s)) ++got;
  EXPECT_EQ(got, kEvents);
  EXPECT_EQ(server_->Subscribers(), 2);
}

// Once a write to it times out, the stalled subscriber is cut and the others carry on.
TEST_F(ServerTest, StalledSubscriberIsCut) {
  ServerOptions o = Dev();
  // Long enough for the reader to keep up on a loaded machine (under ASan 2 s was not).
  o.write_timeout = 10s;
  Start(std::move(o));
  Conn stalled(path_), reader(path_);
  for (Conn* c : {&stalled, &reader}) {
    c->Send("{\"id\":1,\"method\":\"subscribe\"}\n");
    ASSERT_TRUE(c->Line());
  }
  Json big = std::string(256 << 10, 'x');
  for (int i = 0; i < 40; ++i) server_->Publish("alert", big);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(reader.Line(30s));
  // The stalled one is gone once its writer gave up; wait for that, not for a time.
  for (int i = 0; i < 6000 && server_->Subscribers() != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->Subscribers(), 1);
  server_->Publish("status", Json::object());
  EXPECT_TRUE(reader.Line(30s));
}

TEST_F(ServerTest, ListenChecksThePath) {
  std::string file = dir_.path() + "/plain";
  std::ofstream(file) << "x";
  Server plain(Options(file, true));
  auto r = plain.Listen();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "ipc: " + file + " exists and is not a socket");

  std::string folder = dir_.path() + "/folder";
  ::mkdir(folder.c_str(), 0700);
  Server f(Options(folder, true));
  EXPECT_FALSE(f.Listen());

  Start(Dev());
  Server second(Options(path_, true));
  r = second.Listen();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "ipc: another daemon is listening on " + path_);
  Conn c(path_);  // the first still answers
  c.Send("{\"id\":1,\"method\":\"scan\"}\n");
  EXPECT_TRUE(c.Line());
}

TEST_F(ServerTest, StaleSocketAndModes) {
  // A socket file left behind by a process that died.
  std::string stale = dir_.path() + "/corvane/stale.sock";
  ::mkdir((dir_.path() + "/corvane").c_str(), 0700);
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  uint32_t gid = static_cast<uint32_t>(::getgid()) + 7;
  Server s(Options(stale, false, {gid}));
  auto r = s.Listen();
  ASSERT_TRUE(r) << r.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(stale.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  struct stat dst {};
  ASSERT_EQ(::stat((dir_.path() + "/corvane").c_str(), &dst), 0);
  EXPECT_EQ(dst.st_mode & 0777, 0755u);  // corrected outside development mode
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, gid);
  }
  s.Close();
  EXPECT_NE(::lstat(stale.c_str(), &st), 0);
}

// Outside development mode the socket's folder must be one that only root can change.
TEST_F(ServerTest, ListenRefusesAFolderOthersCanWrite) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: left as made
    bool ok;
  } cases[] = {
      {"open", 0777, 0, false},      {"group", 0775, 0, false},  {"sticky", 01777, 0, false},
      {"private", 0755, 0, true},    {"corvane", 0777, 0, true},  // its mode is corrected first
      {"theirs", 0755, 4242, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = dir_.path() + "/" + c.name;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.owner != 0) {
      if (::geteuid() != 0) continue;  // only root can hand a folder to someone else
      ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
    }
    Server s(Options(folder + "/s.sock", false));
    auto r = s.Listen();
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text);
    if (!r) {
      EXPECT_EQ(r.error().text,
                "ipc: " + folder + " must be a folder owned by root and writable by no one else");
      struct stat st {};
      EXPECT_NE(::lstat((folder + "/s.sock").c_str(), &st), 0);  // nothing was bound
    }
  }
}

TEST_F(ServerTest, ServeNeedsListen) {
  Server s(Options(path_, false));
  auto r = s.Serve(Ctx::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "ipc: Listen not called");
  s.Close();
  s.Close();
}

TEST_F(ServerTest, CloseWaitsForCallsAndRemovesTheFile) {
  Start(Dev());
  backend_.set_scan_ms(300);
  Conn c(path_);
  c.Send("{\"id\":1,\"method\":\"scan\"}\n");
  for (int i = 0; i < 200 && !backend_.in_call(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(backend_.in_call());
  server_->Close();
  EXPECT_FALSE(backend_.in_call());
  struct stat st {};
  EXPECT_NE(::lstat(path_.c_str(), &st), 0);
  serve_.join();
  ASSERT_TRUE(served_);
  EXPECT_TRUE(*served_);
  server_->Close();  // again: nothing happens
}

TEST_F(ServerTest, ContextEndStopsServe) {
  Start(Dev());
  Conn idle(path_);
  ASSERT_TRUE(idle.connected());
  ctx_.Cancel();
  serve_.join();
  ASSERT_TRUE(served_);
  EXPECT_TRUE(*served_);
  EXPECT_TRUE(idle.ClosedWithoutData());
  struct stat st {};
  EXPECT_NE(::lstat(path_.c_str(), &st), 0);
}

TEST_F(ServerTest, AcceptFailureBacksOff) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers probe memory through a pipe: with no descriptor left they report
  // errors of their own.
  GTEST_SKIP() << "needs a process without sanitizers";
#endif
  Start(Dev());
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // The client's socket exists before the descriptors run out, and connects only after: the
  // server cannot have accepted it already.
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit low = old;
  int probe = ::dup(0);
  low.rlim_cur = static_cast<rlim_t>(probe + 8);
  ::close(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fill;
  for (int fd; (fd = ::dup(0)) >= 0;) fill.push_back(fd);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  const std::string req = "{\"id\":1,\"method\":\"scan\"}\n";
  ASSERT_EQ(::send(client, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  auto failures = [this] {
    size_t n = 0;
    for (const auto& l : log()) n += l.starts_with("ipc: accept: ");
    return n;
  };
  // Wait for the first failed accept, however slow the machine, then a little for the backoff.
  for (int i = 0; i < 1000 && failures() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  for (int fd : fill) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_GE(failures(), 1u);
  EXPECT_LE(failures(), 12u);
  // Once descriptors are free again the connection is served.
  char buf[256];
  pollfd p{client, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 30'000), 0);
  ssize_t n = ::recv(client, buf, sizeof(buf), 0);
  ::close(client);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "{\"id\":1,\"result\":{\"items\":42,\"new\":2}}\n");
}

TEST_F(ServerTest, ClientCalls) {
  Start(Dev());
  auto client = Client::Dial(path_);
  ASSERT_TRUE(client) << client.error().text;
  Json result;
  ASSERT_TRUE((*client)->Call(Ctx::Background(), "subscribe", nullptr, nullptr));
  server_->Publish("status", ToJSON(ipc::DaemonStatus{}));
  Json params = {{"status", "open"}};
  ASSERT_TRUE((*client)->Call(Ctx::Background(), "alerts", &params, &result));
  EXPECT_EQ(result, Json::array());
  auto pending = (*client)->Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].event, "status");
  EXPECT_TRUE(pending[0].data.starts_with("{\"device\""));

  Json bad = {{"alert_id", "unknown"}};
  auto r = (*client)->Call(Ctx::Background(), "approve", &bad, &result);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "alerte inconnue : unknown");
  EXPECT_EQ(backend_.calls().back(), "approve unknown local:uid=" + std::to_string(::getuid()));

  auto missing = Client::Dial(dir_.path() + "/none.sock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "dial unix " + dir_.path() + "/none.sock: connect: no such file or directory");
}

}  // namespace
}  // namespace corvane::ipc
