/*
 * Exercises AppStore over a scripted transport, in its simulated-daemon mode and against a real
 * daemon process. The fixture's make() builds a store whose dependencies lead back to fixture
 * members, and the link factory leaves fake_ pointing at the transport last created. Tests set
 * handlers, report link states or push events through it, let the event loop run with settle() or
 * a bounded wait, then compare the store's state with the recorded requests and callbacks.
 * Handlers are copied when the link is made, so answers for a new store go into handlers_ before
 * make(), later changes into fake_->handlers.
 */
#include "Corvane/core/app_store.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "Corvane/core/mock_daemon.h"
#include "Corvane/core/real_daemon_test.h"

namespace corvane::app {
namespace {

// Upper bound in milliseconds for QTest::qWaitFor, which returns as soon as its condition holds:
// only a failing wait lasts the full minute.
constexpr int kWaitMs = 60000;
using Handler = std::function<Result<std::string>(const DaemonTransport::Params&)>;

// A transport scripted by the test: answers from handlers, reports what the test says.
class FakeTransport : public DaemonTransport {
 public:
  // Keyed by method name. An answer can be swapped in the middle of a test, since call() looks the
  // handler up afresh for each request.
  std::map<std::string, Handler> handlers;
  // Requests in the order sent, including those without a handler, so a test can show that nothing
  // was sent or how often something was.
  std::vector<std::pair<std::string, Params>> calls;
  // Set by start() and stop() alone. Neither changes the link state, which the test has to report
  // itself.
  bool started = false, stopped = false;

  std::string endpoint() const override { return "fake"; }
  void start() override { started = true; }
  void stop() override { stopped = true; }
  // The request is logged and its answer computed at once, but done goes through postToMain, so
  // the store gets the reply after its own call has returned. The unnamed number is ignored: a
  // handler plays a timeout by returning that error.
  void call(const std::string& method, const Params& params, double, Done done) override {
    calls.emplace_back(method, params);
    auto it = handlers.find(method);
    // A method without a handler fails instead of staying silent, so a request the test did not
    // foresee still completes its callback.
    Result<std::string> r = it == handlers.end()
                                ? Result<std::string>(Fail("méthode inconnue : " + method))
                                : it->second(params);
    postToMain([done, r] { done(r); });
  }
  // Posted rather than delivered in place: the event loop must run before the test checks any
  // effect. onLink is tested when the task runs, not when it is queued.
  void report(LinkState s) {
    postToMain([this, s] {
      if (onLink) onLink(s);
    });
  }
  void push(DaemonEvent e) {
    postToMain([this, e] {
      if (onEvent) onEvent(e);
    });
  }
  int count(const std::string& method) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const auto& c) { return c.first == method; }));
  }
};

// Each key becomes one launch_daemon item that carries the key in both text fields, so a test can
// look the alert up by it, as Operations does with k1. Without keys the alert has no items.
Alert makeAlert(std::string id, Level level, AlertStatus status = AlertStatus::open,
                std::vector<std::string> keys = {}) {
  Alert a;
  a.id = std::move(id);
  a.rule = "ID1";
  a.level = level;
  a.status = status;
  for (auto& k : keys) a.items.push_back(Item{Kind{"launch_daemon"}, k, k});
  return a;
}

// The JSON is copied into the handler, which ignores the parameters and gives the same answer to
// each request.
Handler reply(std::string json) {
  return [json](const DaemonTransport::Params&) -> Result<std::string> { return json; };
}

// Owns what the stores point to: defaults, installer and the recorded callbacks. Stores are locals
// of the test bodies, so they are destroyed before these members. A second store made in the same
// test sees the same defaults, which is how a restart is played.
class AppStoreTest : public ::testing::Test {
 protected:
  // Builds a store without starting it. Outside mock mode the link is already created here, so
  // paths_ and fake_ are set on return. installer_ is passed as a raw pointer read at this moment,
  // so a test that needs an installer must create it first.
  std::unique_ptr<AppStore> make(std::vector<std::string> args = {},
                                 std::map<std::string, std::string> env = {}) {
    AppStoreDeps deps;
    deps.defaults = &defaults_;
    deps.env.arguments = std::move(args);
    // env is captured by value because the store may call this after make() has returned. A name
    // missing from the map reads as unset, whatever the real environment holds.
    deps.env.getenv = [env](const char* n) -> std::optional<std::string> {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    deps.makeSocketLink = [this](const std::string& path) -> std::unique_ptr<DaemonTransport> {
      paths_.push_back(path);
      auto t = std::make_unique<FakeTransport>();
      t->handlers = handlers_;
      // Borrowed pointer: ownership goes to the caller with the return. Each new link replaces it,
      // so after reconnect() it names the new transport.
      fake_ = t.get();
      return t;
    };
    deps.installer = installer_.get();
    // This and the version below are read through the fixture at call time, so a test can change
    // installed_ or appVersion_ after the store exists.
    deps.serviceInstalled = [this] { return installed_; };
    deps.appVersion = [this] { return appVersion_; };
    deps.revealInFileViewer = [this](const std::string& p) { revealed_.push_back(p); };
    deps.evidenceBase = base_;
    deps.mockLatency = 0.01;
    auto store = std::make_unique<AppStore>(std::move(deps));
    // The three callbacks add to fixture members that are not cleared between stores, so a test
    // with two stores sees the sum of both.
    store->onNewAlert = [this](const Alert& a) { notified_.push_back(a.id); };
    store->onAlertsClosed = [this](const std::set<std::string>& ids) { closed_.push_back(ids); };
    store->onNeedsOnboarding = [this] { ++onboarding_; };
    return store;
  }

  // The order matters: start() first, then the connected report that sets off the first refresh,
  // then time for its replies and what they request in turn.
  void connect(AppStore& store) {
    store.start();
    fake_->report(LinkState::connected());
    settle(store);
  }
  // Waits until the store has sent every reply's follow-up (the fake answers at once).
  void settle(AppStore&) {
    // One round lasts 30 ms. A reply that leads to a further request makes the log grow and earns
    // another round. At least one round runs, so a state or event just posted is delivered even
    // when it sends nothing.
    size_t n = 0;
    do {
      n = fake_->calls.size();
      QTest::qWait(30);
    } while (n != fake_->calls.size());
  }

  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder;
    // TearDown() removes it after each test.
    base_ =
        (std::filesystem::temp_directory_path() / ("corvane-store-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(base_);
    DaemonStatus st;
    st.version = "0.2.5";
    // With a reference date in the status the store does not ask for onboarding.
    // OnboardingAskedOnce replaces this status to get the question.
    st.baselineAt = parseDaemonDate("2024-05-01T10:00:00Z");
    handlers_["status"] = reply(encodeRecord(st));
    // An alarm, an alert and a summary, all open. A and C share k1, so a lookup by that key has
    // two candidates and must give the first.
    handlers_["alerts"] = reply(encodeRecord(std::vector<Alert>{
        makeAlert("A", Level::alarm, AlertStatus::open, {"k1"}), makeAlert("B", Level::alert),
        makeAlert("C", Level::summary, AlertStatus::open, {"k1"})}));
    handlers_["counts"] = reply(R"({"startup":{"total":3,"pending":1}})");
    handlers_["channels"] = reply(R"({"native":true})");
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  FakeDefaults defaults_;
  std::map<std::string, Handler> handlers_;
  FakeTransport* fake_ = nullptr;
  std::vector<std::string> paths_;
  std::vector<std::string> notified_;
  std::vector<std::set<std::string>> closed_;
  int onboarding_ = 0;
  bool installed_ = true;
  std::optional<std::string> appVersion_ = "0.3";
  std::vector<std::string> revealed_;
  std::string base_;
  // Declared before installer_, which is built from it, so C++ destroys the installer first.
  std::unique_ptr<PrivilegedRunner> runner_;
  std::unique_ptr<ServiceInstaller> installer_;
};

// The first store is gone at the end of the inner block, so the list saved in defaults_ is the
// only memory the second one has of A and B. notified_ still holding two entries after the second
// connection shows that it was used.
TEST_F(AppStoreTest, NotifiesEachAlertOnceAcrossRestarts) {
  {
    auto store = make();
    QSignalSpy linkSpy(store.get(), &AppStore::linkChanged);
    connect(*store);
    EXPECT_GE(linkSpy.count(), 1);
    EXPECT_TRUE(store->link().isConnected());
    EXPECT_EQ(notified_, (std::vector<std::string>{"A", "B"}));  // never the summary
    EXPECT_EQ(store->openAlerts().size(), 3u);
    EXPECT_EQ(store->known().size(), 3u);
    ASSERT_TRUE(store->counts().has_value());
    ASSERT_TRUE(store->channels().has_value());
    EXPECT_EQ(onboarding_, 0);
    // With an alarm, an alert and a summary open, the alarm decides the icon.
    EXPECT_EQ(store->iconState(), IconState::alarm);
  }
  EXPECT_EQ(defaults_.lists["notifiedAlertIDs"], (std::vector<std::string>{"A", "B"}));
  auto again = make();
  connect(*again);
  EXPECT_EQ(notified_.size(), 2u);

  // A pushed new alarm is notified and goes to the end; pushed again, it keeps its place.
  fake_->push(DaemonEvent{makeAlert("D", Level::alarm)});
  settle(*again);
  EXPECT_EQ(notified_.back(), "D");
  fake_->push(DaemonEvent{makeAlert("B", Level::alert)});
  fake_->push(DaemonEvent{makeAlert("D", Level::alarm)});
  settle(*again);
  EXPECT_EQ(notified_.size(), 3u);
  ASSERT_EQ(again->openAlerts().size(), 4u);
  EXPECT_EQ(again->openAlerts()[3].id, "D");
  EXPECT_EQ(fake_->count("counts"), 4);  // one per pushed alert, after the refresh's own

  // A pushed status requests nothing; a decided alert leaves and is reported closed, also
  // when it was never listed (the channel test's alert).
  size_t before = fake_->calls.size();
  fake_->push(DaemonEvent{DaemonStatus{}});
  settle(*again);
  EXPECT_EQ(fake_->calls.size(), before);
  fake_->push(DaemonEvent{makeAlert("A", Level::alarm, AlertStatus::approved)});
  fake_->push(DaemonEvent{makeAlert("test", Level::summary, AlertStatus::approved)});
  settle(*again);
  EXPECT_EQ(closed_, (std::vector<std::set<std::string>>{{"A"}, {"test"}}));
  EXPECT_EQ(again->known().at("test").status, AlertStatus::approved);
  // A, B, C and D were open. Only A leaves, since test was never in the list, which makes three.
  EXPECT_EQ(again->openAlerts().size(), 3u);

  // A refresh whose list lacks two ids reports both at once.
  fake_->handlers["alerts"] = reply(encodeRecord(std::vector<Alert>{makeAlert("B", Level::alert)}));
  again->refresh(false);
  settle(*again);
  EXPECT_EQ(closed_.back(), (std::set<std::string>{"C", "D"}));
  again->refresh(false);
  settle(*again);
  // The three entries are {A}, {test} and {C, D}: the second refresh brings the same list and
  // reports nothing.
  EXPECT_EQ(closed_.size(), 3u);
}

// 500 saved ids plus A and B make 502, so the two oldest, old0 and old1, drop off the front. old2
// becomes the first and B, notified last, ends the list.
TEST_F(AppStoreTest, NotifiedListSlidesAtFiveHundred) {
  std::vector<std::string> ids;
  for (int i = 0; i < 500; ++i) ids.push_back("old" + std::to_string(i));
  defaults_.lists["notifiedAlertIDs"] = ids;
  auto store = make();
  connect(*store);
  const auto& saved = defaults_.lists["notifiedAlertIDs"];
  ASSERT_EQ(saved.size(), 500u);
  EXPECT_EQ(saved.front(), "old2");
  EXPECT_EQ(saved.back(), "B");
}

TEST_F(AppStoreTest, LinkHandlingAndIdleRefresh) {
  auto store = make();
  store->start();
  EXPECT_TRUE(fake_->started);
  store->refresh(true);
  QTest::qWait(30);
  EXPECT_TRUE(fake_->calls.empty());  // connecting: nothing sent
  fake_->report(LinkState::down("Socket absente : corvaned n'est pas lancé."));
  // A connecting report after a down one does not replace it: link() below still gives the down
  // state with its reason, and the icon stays offline.
  fake_->report(LinkState::connecting());
  QTest::qWait(30);
  EXPECT_EQ(store->link(), LinkState::down("Socket absente : corvaned n'est pas lancé."));
  EXPECT_EQ(store->iconState(), IconState::offline);
  EXPECT_FALSE(store->everConnected());
  store->refreshCounts();
  QTest::qWait(30);
  EXPECT_TRUE(fake_->calls.empty());

  // The status counts one open alarm while the alert list is empty, so the alarm icon below can
  // only come from the status.
  DaemonStatus alarms;
  alarms.openAlarms = 1;
  alarms.baselineAt = parseDaemonDate("2024-05-01T10:00:00Z");
  fake_->handlers["status"] = reply(encodeRecord(alarms));
  fake_->handlers["alerts"] = reply("[]");
  fake_->report(LinkState::connected());
  settle(*store);
  EXPECT_TRUE(store->everConnected());
  EXPECT_TRUE(store->openAlerts().empty());
  EXPECT_EQ(store->iconState(), IconState::alarm);
  EXPECT_EQ(store->linkValue()["state"], "connected");
}

// A status without a reference date sets off the question, and a second connected report on the
// same store must not repeat it.
TEST_F(AppStoreTest, OnboardingAskedOnce) {
  handlers_["status"] = reply("{}");
  auto store = make();
  connect(*store);
  EXPECT_EQ(onboarding_, 1);
  fake_->report(LinkState::connected());
  settle(*store);
  EXPECT_EQ(onboarding_, 1);

  onboarding_ = 0;
  SetUp();  // a status with a reference again
  // The argument forces the question although the status has a reference. handlers_ had to be
  // restored before this line, because make() copies it into the new transport.
  auto forced = make({"Corvane", "-onboarding"});
  connect(*forced);
  EXPECT_EQ(onboarding_, 1);
}

TEST_F(AppStoreTest, FailedRefreshKeepsTheText) {
  // Only the alerts request fails. The status from the same refresh is kept, while the timeout
  // becomes the transient error.
  handlers_["alerts"] = [](const DaemonTransport::Params&) -> Result<std::string> {
    return std::unexpected(DaemonError::timeout());
  };
  auto store = make();
  QSignalSpy spy(store.get(), &AppStore::transientErrorChanged);
  connect(*store);
  EXPECT_EQ(store->transientError(), "Le service Corvane n'a pas répondu à temps.");
  // A single signal shows that the text was set once and that the requests which succeeded did not
  // clear it.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(store->status().has_value());
  EXPECT_EQ(onboarding_, 0);  // the test waits for a complete refresh
}

// The environment variable goes before the saved setting, and the saved setting before the default
// path.
TEST_F(AppStoreTest, SocketPath) {
  // A path from the environment is used as it stands, spaces included, while a saved one is
  // trimmed of blanks and tabs. A saved text of blanks alone therefore leaves nothing and gives
  // the default path.
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> saved;
    std::string want;
  } cases[] = {
      {{{"CORVANE_SOCKET", " /tmp/x.sock "}}, "/saved", " /tmp/x.sock "},
      {{{"CORVANE_SOCKET", ""}}, " \t/saved\t ", "/saved"},
      {{}, " \t ", "/var/run/corvane/corvaned.sock"},
      {{}, std::nullopt, "/var/run/corvane/corvaned.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    defaults_.texts.clear();
    if (c.saved) defaults_.texts["socketPath"] = *c.saved;
    auto store = make({}, c.env);
    EXPECT_EQ(store->resolvedSocketPath(), c.want);
    EXPECT_EQ(paths_.back(), c.want);
  }
  defaults_.texts.clear();
  auto store = make();
  connect(*store);
  FakeTransport* old = fake_;
  // Reconnecting stops the old link, then creates and starts one for the given path. The state
  // goes back to connecting until the new transport reports, although the old link was connected.
  store->reconnect("/new/path.sock");
  EXPECT_TRUE(old->stopped);
  EXPECT_EQ(paths_.back(), "/new/path.sock");
  EXPECT_EQ(store->link(), LinkState::connecting());
  EXPECT_TRUE(fake_->started);
}

// a-port-0002 is in the saved list yet is notified again, and a-helper-0001 is not added to the
// list: in mock mode the saved ids neither silence a notification nor grow.
TEST_F(AppStoreTest, MockModeKeepsItsLinkAndForgetsNotifications) {
  defaults_.lists["notifiedAlertIDs"] = {"a-port-0002"};
  auto store = make({"Corvane", "-mock"});
  EXPECT_TRUE(store->isMock());
  EXPECT_TRUE(paths_.empty());
  store->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notified_.size() >= 2; }, kWaitMs));
  EXPECT_EQ(notified_, (std::vector<std::string>{"a-port-0002", "a-helper-0001"}));
  EXPECT_EQ(defaults_.lists["notifiedAlertIDs"], std::vector<std::string>{"a-port-0002"});
  EXPECT_EQ(store->daemon().endpoint(), "démon simulé");
  // In mock mode the new path is saved, but the simulated link stays in use and connected.
  store->reconnect("/elsewhere.sock");
  EXPECT_EQ(defaults_.texts["socketPath"], "/elsewhere.sock");
  EXPECT_TRUE(store->link().isConnected());
  EXPECT_TRUE(store->serviceInstalled());
  EXPECT_FALSE(store->serviceUpdateAvailable());

  // A decision on the simulated daemon: the alarm leaves the open list, counts follow.
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->openAlerts().size() == 2; }, kWaitMs));
  std::optional<Result<Alert>> got;
  store->act("a-helper-0001", AlertAction::stop, [&](Result<Alert> r) { got = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, kWaitMs));
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->status, AlertStatus::stopped);
  EXPECT_EQ(store->openAlerts().size(), 1u);
  EXPECT_EQ(store->status()->quarantined, 4);
  EXPECT_EQ(store->counts()->byCategory.at(Category::startup).pending, 0);
  // With the alarm out of the open list the icon steps down to alert.
  EXPECT_EQ(store->iconState(), IconState::alert);

  // Export: a new folder in the place given, revealed.
  bool exported = false;
  store->exportEvidence([&] { exported = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return exported; }, kWaitMs));
  // The store's own error text is added to the failure message, since a failed export reports its
  // reason there.
  ASSERT_EQ(revealed_.size(), 1u) << store->transientError().value_or("");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(revealed_[0]) / "alerts.json"));
}

// Goes through the store's requests on a single link. The transport's log covers the whole test,
// so each count is compared with one taken just before the step.
TEST_F(AppStoreTest, Operations) {
  handlers_["watch"] = reply(encodeRecord(makeAlert("B", Level::alert, AlertStatus::watch)));
  handlers_["approve"] = [](const DaemonTransport::Params&) -> Result<std::string> {
    return Fail("l'alerte n'est plus ouverte");
  };
  auto store = make();
  connect(*store);
  EXPECT_EQ(store->firstOpenAlert("k1")->id, "A");
  EXPECT_EQ(store->firstOpenAlert("nothing"), std::nullopt);

  int statusBefore = fake_->count("status"), countsBefore = fake_->count("counts");
  // An empty optional means the callback has not run yet; once set, the Result inside tells
  // success from refusal.
  std::optional<Result<Alert>> watched, refused;
  store->act("B", AlertAction::watch, [&](Result<Alert> r) { watched = std::move(r); });
  store->act("A", AlertAction::approve, [&](Result<Alert> r) { refused = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return watched && refused; }, kWaitMs));
  EXPECT_EQ((*watched)->status, AlertStatus::watch);
  EXPECT_EQ(store->known().at("B").status, AlertStatus::watch);
  // B went to watch and left the list. A, whose approval was refused, stays open beside C, which
  // makes two.
  EXPECT_EQ(store->openAlerts().size(), 2u);
  EXPECT_EQ(refused->error().text, "l'alerte n'est plus ouverte");
  EXPECT_EQ(store->known().at("A").status, AlertStatus::open);
  settle(*store);
  // The two actions together cost one status and one counts request, not one pair each.
  EXPECT_EQ(fake_->count("status"), statusBefore + 1);
  EXPECT_EQ(fake_->count("counts"), countsBefore + 1);

  // One alert: from the journal once, then from what the store knows.
  fake_->handlers["alerts"] = reply(encodeRecord(std::vector<Alert>{
      makeAlert("old", Level::alert, AlertStatus::approved), makeAlert("B", Level::alert)}));
  int journal = fake_->count("alerts");
  // The outer optional says that the callback ran, the inner one whether an alert was found. A
  // single level could not tell a missing alert from a pending lookup.
  std::optional<std::optional<Alert>> one, twice, none;
  store->alert("old", [&](std::optional<Alert> a) { one = a; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return one.has_value(); }, kWaitMs));
  store->alert("old", [&](std::optional<Alert> a) { twice = a; });
  store->alert("missing", [&](std::optional<Alert> a) { none = a; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return twice && none; }, kWaitMs));
  EXPECT_EQ((*one)->id, "old");
  EXPECT_EQ((*twice)->id, "old");
  EXPECT_EQ(*none, std::nullopt);
  // Three lookups, two requests: the first for old and the one for missing. The second lookup of
  // old was answered from what the store already held.
  EXPECT_EQ(fake_->count("alerts"), journal + 2);

  // Retaking the reference: without reset no parameters; with reset the open list empties
  // without being reported closed.
  fake_->handlers["baseline"] = reply("[]");
  std::optional<Result<std::vector<Alert>>> kept, retaken;
  store->baseline(false, [&](auto r) { kept = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return kept.has_value(); }, kWaitMs));
  ASSERT_FALSE(store->openAlerts().empty());
  // The daemon's list is emptied too, so a refresh after the reset does not bring the alerts back.
  fake_->handlers["alerts"] = reply("[]");
  size_t closedBefore = closed_.size();
  store->baseline(true, [&](auto r) { retaken = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return retaken.has_value(); }, kWaitMs));
  settle(*store);
  EXPECT_TRUE(store->openAlerts().empty());
  EXPECT_EQ(closed_.size(), closedBefore);
  std::vector<DaemonTransport::Params> baselines;
  for (const auto& [m, p] : fake_->calls) {
    if (m == "baseline") baselines.push_back(p);
  }
  EXPECT_EQ(baselines,
            (std::vector<DaemonTransport::Params>{std::nullopt, TextMap{{"reset", "true"}}}));

  // restore refreshes status and counts, not the open alerts.
  fake_->handlers["restore"] = reply("{}");
  journal = fake_->count("alerts");
  statusBefore = fake_->count("status");
  std::optional<corvane::Status> restored;
  store->restore("launch_daemon:/x", [&](corvane::Status s) { restored = s; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return restored.has_value(); }, kWaitMs));
  EXPECT_TRUE(restored->has_value());
  EXPECT_EQ(fake_->count("alerts"), journal);
  EXPECT_EQ(fake_->count("status"), statusBefore + 1);

  std::optional<Result<std::vector<InventoryEntry>>> inv;
  // The state x is not one the store knows. The entry is still kept and reads as reference, so an
  // unknown state does not make the whole inventory fail.
  fake_->handlers["inventory"] =
      reply(R"([{"item":{"kind":"root_process","key":"k"},"state":"x"}])");
  store->inventory(Category::rootProcesses, [&](auto r) { inv = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return inv.has_value(); }, kWaitMs));
  EXPECT_EQ((*inv)->at(0).state, ItemState::reference);
  // Inventory sends no follow-up, so its request is the last in the log. The category travels as
  // root_processes, while the item's kind is root_process.
  EXPECT_EQ(fake_->calls.back().second, (TextMap{{"category", "root_processes"}}));
}

// A scan is not sent without a link or while another one runs, but its callback runs in both
// cases, so a caller waiting for it is not left hanging.
TEST_F(AppStoreTest, ScanAndExportGuards) {
  handlers_["scan"] = reply(R"({"items":5,"new":1})");
  handlers_["export"] = [](const DaemonTransport::Params&) -> Result<std::string> {
    return std::unexpected(DaemonError::timeout());
  };
  auto store = make();
  store->start();
  bool skipped = false;
  store->scanNow([&] { skipped = true; });  // not connected: nothing sent
  // Checked without running the event loop: a skipped scan calls back before scanNow() returns.
  EXPECT_TRUE(skipped);
  EXPECT_TRUE(fake_->calls.empty());
  fake_->report(LinkState::connected());
  settle(*store);
  int refreshes = fake_->count("status");
  bool first = false, second = false;
  store->scanNow([&] { first = true; });
  store->scanNow([&] { second = true; });  // ignored while one runs
  // Already true before the event loop has run, which is what lets the second call above see that
  // a scan is under way.
  EXPECT_TRUE(store->scanning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return first && second; }, kWaitMs));
  EXPECT_FALSE(store->scanning());
  EXPECT_EQ(fake_->count("scan"), 1);
  EXPECT_EQ(store->lastScanResult(), (ScanResult{5, 1}));
  // The one scan that was sent is followed by one refresh; the ignored call adds none.
  EXPECT_EQ(fake_->count("status"), refreshes + 1);
  EXPECT_EQ(store->transientError(), std::nullopt);

  bool exported = false;
  store->exportEvidence([&] { exported = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return exported; }, kWaitMs));
  EXPECT_FALSE(store->exporting());
  // The message is the export's own prefix joined to the text of the daemon error.
  EXPECT_EQ(store->transientError(),
            "Export impossible : Le service Corvane n'a pas répondu à temps.");
  EXPECT_TRUE(revealed_.empty());
}

// A runner whose password dialog the owner cancels.
class CancellingRunner : public PrivilegedRunner {
 public:
  int runs = 0;
  void run(const std::string&, const std::string&,
           std::function<void(corvane::Status)> done) override {
    ++runs;
    // The cancellation arrives as an ordinary exit error whose text holds AppleScript's code -128.
    // ServiceOperations expects it to reach the owner as a short cancellation message instead.
    postToMain(
        [done] { done(Fail(ErrorCode::kExit, "0:1: execution error: User canceled. (-128)")); });
  }
};

TEST_F(AppStoreTest, ServiceOperations) {
  // Order matters: the installer needs the runner, and make() needs the installer. r is kept to
  // read the run count after ownership has moved to the fixture.
  auto runner = std::make_unique<CancellingRunner>();
  CancellingRunner* r = runner.get();
  runner_ = std::move(runner);
  installer_ = std::make_unique<ServiceInstaller>(*runner_, "/Applications/Corvane.app");
  auto store = make();
  connect(*store);
  size_t links = paths_.size();
  // Changed only after the store has connected, so the false seen below was read again in the
  // course of the operation.
  installed_ = false;
  std::optional<corvane::Status> got;
  QSignalSpy busy(store.get(), &AppStore::serviceBusyChanged);
  // A cancelled install still goes through the closing steps: the error is kept for display, the
  // busy flag falls, the link is renewed and the installed state is read again.
  store->installService([&](corvane::Status s) { got = s; });
  EXPECT_TRUE(store->serviceBusy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, kWaitMs));
  EXPECT_EQ(r->runs, 1);
  EXPECT_EQ(got->error().text, "Opération annulée.");
  EXPECT_EQ(store->serviceError(), "Opération annulée.");
  EXPECT_FALSE(store->serviceBusy());
  // One signal when the work begins and one when it ends, also on failure.
  EXPECT_EQ(busy.count(), 2);
  EXPECT_EQ(paths_.size(), links + 1);  // the link was renewed
  EXPECT_FALSE(store->serviceInstalled());
  // Files missing but a daemon answered in this run: an update is offered.
  EXPECT_TRUE(store->serviceUpdateAvailable());
  installed_ = true;
  // Created after the install has finished, so it counts the change made by the recheck alone.
  QSignalSpy installedSpy(store.get(), &AppStore::serviceInstalledChanged);
  store->recheckServiceInstalled();
  EXPECT_TRUE(store->serviceInstalled());
  EXPECT_EQ(installedSpy.count(), 1);
}

// An update needs a bundle in /Applications and an app newer than the daemon. 0.3 counts as newer
// than 0.2.5, while 0.2 counts as older. With no app version to compare, nothing is offered.
TEST_F(AppStoreTest, ServiceUpdateAvailable) {
  struct Case {
    const char* bundle;
    std::optional<std::string> app;
    std::string daemon;
    bool want;
  } cases[] = {
      {"/Applications/Corvane.app", "0.3", "0.2.5", true},
      {"/Applications/Corvane.app", "0.2.5", "0.2.5", false},
      {"/Applications/Corvane.app", "0.2", "0.2.5", false},
      {"/Applications/Corvane.app", "", "0.2.5", false},
      {"/Applications/Corvane.app", std::nullopt, "0.2.5", false},
      {"/Applications/Corvane.app", "0.3", "", false},
      {"/opt/Corvane.app", "0.3", "0.2.5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bundle) + " " + c.app.value_or("-") + " vs " + c.daemon);
    // Runner, installer and store are new for each case: the bundle path is given when the
    // installer is built, and the status answer is copied when the store makes its link.
    runner_ = std::make_unique<CancellingRunner>();
    installer_ = std::make_unique<ServiceInstaller>(*runner_, c.bundle);
    appVersion_ = c.app;
    DaemonStatus st;
    st.version = c.daemon;
    st.baselineAt = parseDaemonDate("2024-05-01T10:00:00Z");
    handlers_["status"] = reply(encodeRecord(st));
    auto store = make();
    connect(*store);
    EXPECT_EQ(store->serviceUpdateAvailable(), c.want);
  }
}

// The store on the real daemon: it follows the daemon's alarm for a new launch daemon, and an
// approval closes it.
TEST(AppStoreRealTest, FollowsTheRealDaemon) {
  // Declared first, so it is destroyed last and the store never outlives the daemon object.
  testing::RealDaemon daemon;
  ASSERT_TRUE(daemon.start()) << daemon.log();
  FakeDefaults defaults;
  AppStoreDeps deps;
  deps.defaults = &defaults;
  deps.env.arguments = {};
  std::string socket = daemon.socketPath();
  // No makeSocketLink is given here, so the store builds its own link, and this variable leads it
  // to the test daemon's socket. Other names read as unset.
  deps.env.getenv = [socket](const char* n) -> std::optional<std::string> {
    if (std::string(n) == "CORVANE_SOCKET") return socket;
    return std::nullopt;
  };
  deps.serviceInstalled = [] { return false; };
  AppStore store(std::move(deps));
  std::vector<Alert> notified;
  int onboarding = 0;
  store.onNewAlert = [&](const Alert& a) { notified.push_back(a); };
  store.onNeedsOnboarding = [&] { ++onboarding; };
  store.start();
  // The channels serve as the sign that the first refresh is through: status and counts are read
  // right after, without a wait of their own.
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.channels().has_value(); }, kWaitMs));
  EXPECT_EQ(store.status()->version, "0.2.5");
  ASSERT_TRUE(store.counts().has_value());
  EXPECT_EQ(store.counts()->byCategory.size(), 10u);
  EXPECT_EQ(onboarding, 0);  // the daemon took its reference at start

  daemon.dropLaunchDaemon("com.intruder.agent");
  // Searches again on each call, so it can serve as a wait condition, and goes by rule because the
  // daemon may notify other alerts as well.
  auto alarm = [&]() -> std::optional<Alert> {
    for (const auto& a : notified) {
      if (a.rule == "ID1") return a;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return alarm().has_value(); }, kWaitMs));
  std::string key = alarm()->items.at(0).key;
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.firstOpenAlert(key).has_value(); }, kWaitMs));
  std::optional<Result<Alert>> approved;
  store.act(alarm()->id, AlertAction::approve, [&](Result<Alert> r) { approved = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return approved.has_value(); }, kWaitMs));
  ASSERT_TRUE(approved->has_value()) << approved->error().text;
  EXPECT_EQ(store.known().at(alarm()->id).status, AlertStatus::approved);
  // Looks for the id instead of counting, since other alerts may be open on a real machine.
  EXPECT_TRUE(std::none_of(store.openAlerts().begin(), store.openAlerts().end(),
                           [&](const Alert& a) { return a.id == alarm()->id; }));
  size_t count = notified.size();
  std::optional<Result<Alert>> again;
  // A second decision on a closed alert is refused with the same text that the scripted approve
  // handler gives in Operations. The count taken before shows that the refusal notifies nobody.
  store.act(alarm()->id, AlertAction::stop, [&](Result<Alert> r) { again = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return again.has_value(); }, kWaitMs));
  EXPECT_EQ(again->error().text, "l'alerte n'est plus ouverte");
  EXPECT_EQ(notified.size(), count);
}

}  // namespace
}  // namespace corvane::app
