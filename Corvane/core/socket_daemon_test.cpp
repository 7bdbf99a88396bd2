#include "Corvane/core/socket_daemon.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>
#include <filesystem>
#include <memory>

#include "Corvane/core/evidence_folder.h"
#include "Corvane/core/real_daemon_test.h"

namespace corvane::app {
namespace {

constexpr int kWaitMs = 60000;
const char* kClosed = "Connexion fermée par le service.";

// What a link reported, in order.
struct Recorder {
  std::vector<LinkState> links;
  std::vector<qint64> linkTimes;  // ms since the recorder was made
  std::vector<DaemonEvent> events;
  QElapsedTimer clock;

  explicit Recorder(DaemonTransport& t) {
    clock.start();
    t.onLink = [this](const LinkState& s) {
      links.push_back(s);
      linkTimes.push_back(clock.elapsed());
    };
    t.onEvent = [this](const DaemonEvent& e) { events.push_back(e); };
  }
  bool waitLinks(size_t n) {
    return QTest::qWaitFor([&] { return links.size() >= n; }, kWaitMs);
  }
  bool waitConnected() {
    return QTest::qWaitFor([&] { return !links.empty() && links.back().isConnected(); }, kWaitMs);
  }
};

// The outcome of one call, once it came.
struct Outcome {
  std::optional<Result<std::string>> got;
  DaemonTransport::Done done() {
    return [this](Result<std::string> r) { got = std::move(r); };
  }
  bool wait() {
    return QTest::qWaitFor([&] { return got.has_value(); }, kWaitMs);
  }
  std::string error() const { return got && !*got ? (*got).error().text : "<no error>"; }
};

// A scripted daemon: records request lines and writes whatever the test says.
class FakeServer {
 public:
  FakeServer() {
    path_ = (std::filesystem::temp_directory_path() /
             ("corvane-fake-" + std::to_string(::getpid()) + "-" + std::to_string(++n_)))
                .string();
    std::filesystem::remove(path_);
    EXPECT_TRUE(server_.listen(QString::fromStdString(path_)));
    QObject::connect(&server_, &QLocalServer::newConnection, [this] {
      while (QLocalSocket* s = server_.nextPendingConnection()) {
        conn_ = s;
        ++connections_;
        QObject::connect(s, &QLocalSocket::readyRead, [this, s] {
          for (auto& l : buf_.append(s->readAll().toStdString())) {
            lines_.push_back(nlohmann::json::parse(l));
          }
        });
      }
    });
  }
  ~FakeServer() { std::filesystem::remove(path_); }

  const std::string& path() const { return path_; }
  int connections() const { return connections_; }
  const std::vector<nlohmann::json>& lines() const { return lines_; }
  bool waitLines(size_t n) {
    return QTest::qWaitFor([&] { return lines_.size() >= n; }, kWaitMs);
  }
  int64_t idOf(size_t line) const { return lines_.at(line)["id"].get<int64_t>(); }
  void write(const std::string& bytes) {
    conn_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    conn_->flush();
  }
  void closeClient() {
    conn_->flush();
    conn_->disconnectFromServer();
  }

 private:
  static inline int n_ = 0;
  std::string path_;
  QLocalServer server_;
  QPointer<QLocalSocket> conn_;
  int connections_ = 0;
  NDJSON::LineBuffer buf_;
  std::vector<nlohmann::json> lines_;
};

TEST(SocketDaemonTest, NoSocketBacksOffAndRefusesCalls) {
  SocketDaemon link("/nonexistent/corvane/corvaned.sock");
  EXPECT_EQ(link.endpoint(), "/nonexistent/corvane/corvaned.sock");
  Recorder rec(link);
  Outcome before;
  link.call("status", std::nullopt, 20, before.done());
  ASSERT_TRUE(before.wait());
  EXPECT_EQ(before.error(), "Le service Corvane ne répond pas.");

  link.start();
  ASSERT_TRUE(rec.waitLinks(6));
  const LinkState absent = LinkState::down("Socket absente : corvaned n'est pas lancé.");
  std::vector<LinkState> want = {LinkState::connecting(), absent, LinkState::connecting(), absent,
                                 LinkState::connecting(), absent};
  EXPECT_EQ(std::vector<LinkState>(rec.links.begin(), rec.links.begin() + 6), want);
  // Retries after one second, then two: lower bounds only, whatever the machine's speed.
  EXPECT_GE(rec.linkTimes[2] - rec.linkTimes[1], 900);
  EXPECT_GE(rec.linkTimes[4] - rec.linkTimes[3], 1900);

  Outcome down;
  link.call("status", std::nullopt, 20, down.done());
  ASSERT_TRUE(down.wait());
  EXPECT_EQ(down.error(), "Le service Corvane ne répond pas.");
}

TEST(SocketDaemonTest, LinkMessages) {
  EXPECT_EQ(SocketDaemon::linkMessage(EPERM, "x"),
            "Accès refusé : votre compte doit être administrateur du Mac.");
  EXPECT_EQ(SocketDaemon::linkMessage(EACCES, "x"),
            "Accès refusé : votre compte doit être administrateur du Mac.");
  EXPECT_EQ(SocketDaemon::linkMessage(ENOENT, "x"), "Socket absente : corvaned n'est pas lancé.");
  EXPECT_EQ(SocketDaemon::linkMessage(ECONNREFUSED, "x"),
            "Connexion refusée : corvaned ne répond pas.");
  EXPECT_EQ(SocketDaemon::linkMessage(EIO, "Input/output error"), "Input/output error");
}

TEST(SocketDaemonTest, FileWithoutListenerIsRefused) {
  // A socket file nobody listens on any more.
  std::string path;
  {
    FakeServer gone;
    path = gone.path();
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  SocketDaemon link(path);
  Recorder rec(link);
  link.start();
  ASSERT_TRUE(rec.waitLinks(2));
  EXPECT_EQ(rec.links[1], LinkState::down("Connexion refusée : corvaned ne répond pas."));
  std::filesystem::remove(path);
}

TEST(SocketDaemonTest, MultiplexesAndDropsWhatIsNotOurs) {
  FakeServer server;
  SocketDaemon link(server.path());
  Recorder rec(link);
  link.start();
  ASSERT_TRUE(rec.waitConnected());
  ASSERT_TRUE(server.waitLines(1));
  EXPECT_EQ(server.lines()[0], nlohmann::json({{"id", 1}, {"method", "subscribe"}}));
  // An error reply to the subscription is consumed without a trace.
  server.write("{\"error\":\"non\",\"id\":1}\n");

  Outcome a, b, both, neither;
  link.call("status", std::nullopt, 20, a.done());
  link.call("inventory", TextMap{{"category", "startup"}}, 20, b.done());
  link.call("counts", std::nullopt, 20, both.done());
  link.call("channels", std::nullopt, 20, neither.done());
  ASSERT_TRUE(server.waitLines(5));
  EXPECT_EQ(
      server.lines()[2],
      nlohmann::json::parse(R"({"id":3,"method":"inventory","params":{"category":"startup"}})"));

  std::string huge = "{\"id\":2,\"result\":\"" + std::string(17 * 1024 * 1024, 'x') + "\"}\n";
  server.write(
      "not json\n[1]\n\"text\"\n{\"id\":\"2\",\"result\":{}}\n"  // garbage
      "{\"id\":2,\"result\":\"\xff\xfe\"}\n"                     // invalid UTF-8
      "{\"id\":99,\"result\":{}}\n"                              // an id never used
      "{\"event\":\"Alert\",\"data\":{\"id\":\"x\"}}\n"          // unknown event names
      "{\"event\":\"bogus\",\"data\":{}}\n"
      "{\"event\":\"alert\",\"data\":{\"rule\":\"ID1\"}}\n"  // an alert without id
      "{\"event\":\"alert\",\"data\":null}\n" +
      huge +                         // more than a line may hold: lost, its tail dropped
      "{\"id\":3,\"result\":[1]}\n"  // out of order
      "{\"error\":\"refus\",\"id\":4,\"result\":{}}\n"
      "{\"id\":5}\n"
      "{\"event\":\"status\",\"data\":{\"device\":\"mac\"}}\n"
      "{\"result\":{\"device\":\"a/b\"},\"id\":2}\n");
  ASSERT_TRUE(a.wait() && b.wait() && both.wait() && neither.wait());
  ASSERT_TRUE(a.got->has_value());
  EXPECT_EQ(**a.got, R"({"device":"a/b"})");
  EXPECT_EQ(**b.got, "[1]");
  EXPECT_EQ(both.error(), "refus");
  EXPECT_EQ(**neither.got, "null");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rec.events.empty(); }, kWaitMs));
  ASSERT_EQ(rec.events.size(), 1u);
  ASSERT_NE(rec.events[0].status(), nullptr);
  EXPECT_EQ(rec.events[0].status()->device, "mac");
  EXPECT_TRUE(rec.links.back().isConnected());

  // The typed helpers on a reply without result.
  std::optional<Result<DaemonStatus>> typed;
  std::optional<corvane::Status> sent;
  link.request<DaemonStatus>("status", std::nullopt, 20,
                             [&](Result<DaemonStatus> r) { typed = std::move(r); });
  link.send("restore", TextMap{{"key", "k"}}, 20, [&](corvane::Status s) { sent = s; });
  ASSERT_TRUE(server.waitLines(7));
  server.write("{\"id\":" + std::to_string(server.idOf(5)) +
               "}\n{\"id\":" + std::to_string(server.idOf(6)) + ",\"result\":null}\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return typed && sent; }, kWaitMs));
  EXPECT_FALSE(typed->has_value());
  EXPECT_TRUE(sent->has_value());
}

TEST(SocketDaemonTest, TimeOutThenLateReplyIgnored) {
  FakeServer server;
  SocketDaemon link(server.path());
  Recorder rec(link);
  link.start();
  ASSERT_TRUE(rec.waitConnected());
  Outcome slow;
  link.call("scan", std::nullopt, 0.05, slow.done());
  ASSERT_TRUE(slow.wait());
  EXPECT_EQ(slow.error(), "Le service Corvane n'a pas répondu à temps.");
  ASSERT_TRUE(server.waitLines(2));
  Outcome next;
  link.call("status", std::nullopt, 20, next.done());
  ASSERT_TRUE(server.waitLines(3));
  server.write("{\"id\":2,\"result\":{\"items\":1,\"new\":0}}\n{\"id\":3,\"result\":{}}\n");
  ASSERT_TRUE(next.wait());
  EXPECT_EQ(**next.got, "{}");
}

TEST(SocketDaemonTest, LossFailsCallsAndReconnectsWithIdsCounting) {
  FakeServer server;
  SocketDaemon link(server.path());
  Recorder rec(link);
  link.start();
  ASSERT_TRUE(rec.waitConnected());
  Outcome a, b;
  link.call("status", std::nullopt, 20, a.done());
  link.call("counts", std::nullopt, 20, b.done());
  ASSERT_TRUE(server.waitLines(3));
  server.write("{\"id\":2,\"res");  // closed in the middle of a line
  server.closeClient();
  ASSERT_TRUE(a.wait() && b.wait());
  EXPECT_EQ(a.error(), "Le service Corvane ne répond pas.");
  EXPECT_EQ(b.error(), "Le service Corvane ne répond pas.");
  ASSERT_TRUE(rec.waitLinks(4));
  EXPECT_EQ(rec.links[2], LinkState::down(kClosed));
  EXPECT_EQ(rec.links[3], LinkState::connecting());
  EXPECT_GE(rec.linkTimes[3] - rec.linkTimes[2], 900);
  ASSERT_TRUE(rec.waitLinks(5));
  EXPECT_TRUE(rec.links[4].isConnected());
  ASSERT_TRUE(server.waitLines(4));
  EXPECT_EQ(server.lines()[3], nlohmann::json({{"id", 4}, {"method", "subscribe"}}));
  EXPECT_EQ(server.connections(), 2);

  // The refusal of an unauthorised caller has a null id; then the daemon closes.
  server.write("{\"error\":\"refusé : appelant non autorisé\",\"id\":null}\n");
  server.closeClient();
  ASSERT_TRUE(rec.waitLinks(6));
  EXPECT_EQ(rec.links[5], LinkState::down(kClosed));
}

TEST(SocketDaemonTest, StopFailsWaitingCallsSilently) {
  FakeServer server;
  SocketDaemon link(server.path());
  Recorder rec(link);
  link.start();
  ASSERT_TRUE(rec.waitConnected());
  Outcome waiting;
  link.call("scan", std::nullopt, 300, waiting.done());
  ASSERT_TRUE(server.waitLines(2));
  size_t reported = rec.links.size();
  link.stop();
  ASSERT_TRUE(waiting.wait());
  EXPECT_EQ(waiting.error(), "Le service Corvane ne répond pas.");
  QTest::qWait(50);
  EXPECT_EQ(rec.links.size(), reported);
}

TEST(SocketDaemonTest, DestroyedLinkFailsItsCalls) {
  FakeServer server;
  Outcome waiting;
  {
    SocketDaemon link(server.path());
    Recorder rec(link);
    link.start();
    ASSERT_TRUE(rec.waitConnected());
    link.call("scan", std::nullopt, 300, waiting.done());
  }
  ASSERT_TRUE(waiting.wait());
  EXPECT_EQ(waiting.error(), "Le service Corvane ne répond pas.");
}

// Against the real daemon on a copy of the simulated Mac.
TEST(SocketDaemonRealTest, StatusEventsRestartAndTimeOut) {
  testing::RealDaemon daemon;
  ASSERT_TRUE(daemon.start()) << daemon.log();
  SocketDaemon link(daemon.socketPath());
  Recorder rec(link);
  link.start();
  ASSERT_TRUE(rec.waitConnected());

  std::optional<Result<DaemonStatus>> status;
  link.request<DaemonStatus>("status", std::nullopt, 20,
                             [&](Result<DaemonStatus> r) { status = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return status.has_value(); }, kWaitMs));
  ASSERT_TRUE(status->has_value()) << status->error().text;
  EXPECT_EQ((*status)->version, "0.2.5");
  EXPECT_TRUE((*status)->baselineAt.has_value());
  EXPECT_GT((*status)->items, 0);

  std::optional<Result<Counts>> counts;
  link.request<Counts>("counts", std::nullopt, 20,
                       [&](Result<Counts> r) { counts = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return counts.has_value(); }, kWaitMs));
  ASSERT_TRUE(counts->has_value());
  EXPECT_EQ((*counts)->byCategory.size(), 10u);

  Outcome refused;
  link.call("approve", TextMap{{"alert_id", "0000000000000000"}}, 20, refused.done());
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.error(), "alerte inconnue : 0000000000000000");

  // The subscription brings the alarm for a new launch daemon, without asking.
  daemon.dropLaunchDaemon("com.intruder.agent");
  auto hasAlarm = [&] {
    for (const auto& e : rec.events) {
      if (e.alert() && e.alert()->rule == "ID1" && e.alert()->status == AlertStatus::open) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(hasAlarm, kWaitMs));

  // A scan takes longer than a millisecond.
  Outcome slow;
  link.call("scan", std::nullopt, 0.001, slow.done());
  ASSERT_TRUE(slow.wait());
  EXPECT_EQ(slow.error(), "Le service Corvane n'a pas répondu à temps.");

  // The daemon stops while a call waits, then comes back: the link follows by itself.
  Outcome waiting;
  link.call("scan", std::nullopt, 300, waiting.done());
  size_t before = rec.links.size();
  daemon.stop();
  ASSERT_TRUE(waiting.wait());
  EXPECT_EQ(waiting.error(), "Le service Corvane ne répond pas.");
  ASSERT_TRUE(rec.waitLinks(before + 1));
  EXPECT_EQ(rec.links[before], LinkState::down(kClosed));
  ASSERT_TRUE(daemon.start()) << daemon.log();
  ASSERT_TRUE(rec.waitConnected());
  std::optional<Result<DaemonStatus>> again;
  link.request<DaemonStatus>("status", std::nullopt, 20,
                             [&](Result<DaemonStatus> r) { again = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return again.has_value(); }, kWaitMs));
  EXPECT_TRUE(again->has_value());
}

// The real daemon's bundle, saved by the app, passes the admin tool's offline check.
TEST(SocketDaemonRealTest, ExportedFolderPassesVerifyExport) {
  testing::RealDaemon daemon;
  ASSERT_TRUE(daemon.start()) << daemon.log();
  SocketDaemon link(daemon.socketPath());
  Recorder rec(link);
  link.start();
  ASSERT_TRUE(rec.waitConnected());
  std::optional<Result<EvidenceBundle>> bundle;
  link.request<EvidenceBundle>("export", std::nullopt, 300,
                               [&](Result<EvidenceBundle> r) { bundle = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return bundle.has_value(); }, kWaitMs));
  ASSERT_TRUE(bundle->has_value()) << bundle->error().text;
  ASSERT_TRUE((*bundle)->files.contains("SHA256SUMS.sig"));

  std::filesystem::path base = daemon.dir() / "desk";
  std::filesystem::create_directories(base);
  auto folder =
      writeEvidenceFolder((*bundle)->files, QDateTime::currentDateTimeUtc(), base.string());
  ASSERT_TRUE(folder.has_value()) << folder.error().text;

  std::string bin = std::string(CORVANE_BINARY_DIR) + "/cmd/corvane/corvane";
  std::vector<std::string> args = {bin, "verify-export", *folder};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvane::app
