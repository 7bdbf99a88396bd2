// The Linux notifier against a notification service of the test's own, on a private session
// bus (a dbus-daemon started here), and the "Arrêter" button carried out on the real daemon.
#include "Corvane/platform/notifier.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include "Corvane/core/app_store.h"
#include "Corvane/core/real_daemon_test.h"
#include "Corvane/platform/fake_notification_server.h"

namespace corvane::app {
namespace {

// An upper limit only: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 60000;

// Each test gets its own bus and server. fake_ and client_ point into bus_, so they are usable
// only after SetUp has succeeded.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(bus_.start(&why)) << why;
    fake_ = &bus_.server();
    client_ = &bus_.client();
  }

  testing::NotificationBus bus_;
  testing::FakeNotificationServer* fake_ = nullptr;
  QDBusConnection* client_ = nullptr;
  FakeDefaults defaults_;
};

// The summary holds tags and an ampersand so that escaping shows, and the detail feeds the guide
// used outside the expert presentation.
Alert sample(std::string id, Level level) {
  Alert a;
  a.id = std::move(id);
  a.rule = "ID2";
  a.level = level;
  a.title = "Nouvel agent de session";
  a.summary = "com.x <b>signé</b> & co";
  a.detail = TextMap{{"headline", "Un programme va s'ouvrir avec votre session"},
                     {"what", "com.x et 2 autres"}};
  return a;
}

TEST_F(NotifierTest, PostsWithButtonsRoutesAndRemoves) {
  Notifier n(defaults_, *client_);
  n.configure();
  std::vector<std::pair<AlertAction, std::string>> actions;
  std::vector<std::string> opened;
  n.onAction = [&](AlertAction a, const std::string& id) { actions.emplace_back(a, id); };
  n.onOpen = [&](const std::string& id) { opened.push_back(id); };

  std::optional<NotificationState> state;
  n.currentState([&](NotificationState s) { state = s; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.has_value(); }, kWaitMs));
  // Authorized, with style 2 because the fake server offers "actions".
  EXPECT_EQ(*state, (NotificationState{2, 2}));

  n.post(sample("a1", Level::alarm), "MacBook");
  // isShowing turns true only once the Notify reply is handled. Waiting for it, and not just for
  // the posted entry, ensures the second post knows which id to replace.
  ASSERT_TRUE(QTest::qWaitFor([&] { return n.isShowing("a1"); }, kWaitMs));
  ASSERT_EQ(fake_->posted.size(), 1u);
  // Copied, since later posts add to the list while p.id is still needed.
  const testing::Posted p = fake_->posted[0];
  EXPECT_EQ(p.summary, "Un programme va s'ouvrir avec votre session");
  // The device name forms the first line, followed by the guide's text.
  EXPECT_EQ(p.body,
            "MacBook\n« Nouvel agent de session » se lancera à chaque fois que vous ouvrez "
            "votre session sur ce Mac.");
  EXPECT_EQ(p.actions, (QStringList{"default", "Ouvrir", "CORVANE_APPROVE", "C'est moi",
                                    "CORVANE_WATCH", "Je ne sais pas", "CORVANE_STOP", "Arrêter"}));
  EXPECT_EQ(p.hints["category"].toString(), "CORVANE_ALERT");
  EXPECT_EQ(p.hints["urgency"].toInt(), 2);

  // The expert presentation, the same alert again: it replaces the first notification.
  defaults_.bools["expertMode"] = true;
  Alert own = sample("a1", Level::alert);
  // Set but empty, so it overrides "MacBook" and the body has no device line.
  own.device = "";
  n.post(own, "MacBook");
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake_->posted.size() == 2; }, kWaitMs));
  EXPECT_EQ(fake_->posted[1].replaces, p.id);
  EXPECT_EQ(fake_->posted[1].summary, "Nouvel agent de session");
  EXPECT_EQ(fake_->posted[1].body, "com.x <b>signé</b> & co");  // no markup server: as is
  EXPECT_EQ(fake_->posted[1].hints["urgency"].toInt(), 1);

  fake_->emitAction(p.id, "CORVANE_STOP");
  fake_->emitAction(p.id, "default");
  fake_->emitAction(p.id + 100, "CORVANE_APPROVE");  // not ours
  ASSERT_TRUE(QTest::qWaitFor([&] { return !actions.empty() && !opened.empty(); }, kWaitMs));
  // Leaves time for a wrongly routed third signal to show up before the exact lists are compared.
  QTest::qWait(100);
  EXPECT_EQ(actions, (std::vector<std::pair<AlertAction, std::string>>{{AlertAction::stop, "a1"}}));
  EXPECT_EQ(opened, std::vector<std::string>{"a1"});

  // The unknown id must cause no request: exactly one close is expected for two ids.
  n.remove({"a1", "never-posted"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake_->closed.size() == 1; }, kWaitMs));
  EXPECT_EQ(fake_->closed[0], p.id);
  EXPECT_FALSE(n.isShowing("a1"));

  // A dismissal calls nothing and forgets the notification.
  n.post(sample("a2", Level::alert), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return n.isShowing("a2"); }, kWaitMs));
  // The slot ignores the reason; 2 is the specification's value for a dismissal by the user.
  fake_->emitClosed(fake_->posted.back().id, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !n.isShowing("a2"); }, kWaitMs));
  // Both counts still stand at one from the earlier button and click.
  EXPECT_EQ(actions.size(), 1u);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(NotifierTest, MarkupServersGetEscapedText) {
  // Set before the first post, because the notifier keeps the server's first successful answer.
  fake_->capabilities = {"actions", "body", "body-markup"};
  defaults_.bools["expertMode"] = true;
  // configure is not needed here: the test reads only what was posted and sends no signals back.
  Notifier n(defaults_, *client_);
  n.post(sample("m", Level::alert), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake_->posted.size() == 1; }, kWaitMs));
  EXPECT_EQ(fake_->posted[0].body, "com.x &lt;b&gt;signé&lt;/b&gt; &amp; co");
}

TEST(NotificationTextsTest, Subtitle) {
  Alert a;
  a.title = "t";
  a.summary = "s";
  EXPECT_EQ(notificationTexts(a, "passed", true).subtitle, "passed");
  a.device = "own";
  EXPECT_EQ(notificationTexts(a, "passed", true).subtitle, "own");
  a.device = "";
  // An empty device still counts as the alert's own; only the reset below lets the fallback apply.
  EXPECT_EQ(notificationTexts(a, "passed", true).subtitle, "");
  a.device.reset();
  EXPECT_EQ(notificationTexts(a, std::nullopt, true).subtitle, "");
  EXPECT_EQ(actionFor("CORVANE_WATCH"), AlertAction::watch);
  EXPECT_EQ(actionFor("corvane_watch"), std::nullopt);
}

// Follows the whole circle: the daemon raises an alert, the store passes it to the notifier, the
// button comes back through store.act, and the closed alert takes its notification away.
TEST_F(NotifierTest, StopButtonStopsOnTheRealDaemon) {
  testing::RealDaemon daemon;
  ASSERT_TRUE(daemon.start({"--allow-actions"})) << daemon.log();
  FakeDefaults defaults;
  AppStoreDeps deps;
  deps.defaults = &defaults;
  deps.env.arguments = {};
  std::string socket = daemon.socketPath();
  // Only CORVANE_SOCKET is answered, which points the store at the test's daemon; other variables
  // read as unset.
  deps.env.getenv = [socket](const char* n) -> std::optional<std::string> {
    if (std::string(n) == "CORVANE_SOCKET") return socket;
    return std::nullopt;
  };
  deps.serviceInstalled = [] { return false; };
  AppStore store(std::move(deps));
  Notifier n(defaults_, *client_);
  n.configure();
  // As the app entry wires them.
  store.onNewAlert = [&](const Alert& a) { n.post(a, std::nullopt); };
  // Closes the loop: without it a stopped alert would leave its notification on screen.
  store.onAlertsClosed = [&](const std::set<std::string>& ids) { n.remove(ids); };
  std::optional<Result<Alert>> acted;
  n.onAction = [&](AlertAction a, const std::string& id) {
    store.act(id, a, [&](Result<Alert> r) { acted = std::move(r); });
  };
  // Started after the callbacks are set, so that the first alerts already reach the notifier.
  store.start();
  daemon.dropLaunchDaemon("com.intruder.agent");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Searched by rule, carried in the thread hint, since other alerts may be posted as well.
        for (const auto& p : fake_->posted) {
          if (p.hints["x-corvane-thread"].toString() == "ID1") return true;
        }
        return false;
      },
      kWaitMs));
  // The wait above has already found a match, so the loop leaves this set.
  const testing::Posted* alarm = nullptr;
  for (const auto& p : fake_->posted) {
    if (p.hints["x-corvane-thread"].toString() == "ID1") alarm = &p;
  }
  // The store knows the alert by this id; alarm->id is the server's number, used for signals and
  // closing.
  std::string id = alarm->hints["x-corvane-alert-id"].toString().toStdString();
  fake_->emitAction(alarm->id, "CORVANE_STOP");
  ASSERT_TRUE(QTest::qWaitFor([&] { return acted.has_value(); }, kWaitMs));
  // Two layers: the optional says the callback ran, the Result inside says whether the action
  // succeeded.
  ASSERT_TRUE(acted->has_value()) << acted->error().text;
  EXPECT_EQ((*acted)->status, AlertStatus::stopped);
  // The status alone would not prove the stop; the dropped file must be gone from the daemon's
  // root too.
  EXPECT_FALSE(
      std::filesystem::exists(daemon.root() / "Library/LaunchDaemons/com.intruder.agent.plist"));
  // The stopped alert closes, and its notification goes.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::find(fake_->closed.begin(), fake_->closed.end(), alarm->id) !=
               fake_->closed.end();
      },
      kWaitMs));
  // A closed alert stays in the store's known list with its final status.
  EXPECT_EQ(store.known().at(id).status, AlertStatus::stopped);
}

}  // namespace
}  // namespace corvane::app
