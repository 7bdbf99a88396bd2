// The expert views driven through their named controls: against the simulated daemon, a
// scripted link and the real daemon on a copy of the sample Mac.
#include <gtest/gtest.h>

#include <QTest>

#include "Corvane/core/real_daemon_test.h"
#include "Corvane/ui/expert.h"
#include "Corvane/ui/view_harness.h"

namespace corvane::app {
namespace {

using testing::ViewHarness;
constexpr int kWaitMs = testing::kViewWaitMs;
const char* kMarkup = "<b>gras</b><img src=x>&amp;";

Alert openAlert(std::string id, Level level, int minutesAgo, std::string itemName = "item") {
  Alert a;
  a.id = std::move(id);
  a.rule = "ID1";
  a.level = level;
  a.title = "Titre " + a.id;
  a.summary = "résumé " + a.id;
  a.at = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
  Item i;
  i.kind = Kind{"launch_daemon"};
  i.key = "launch_daemon:" + a.id;
  i.name = std::move(itemName);
  a.items.push_back(i);
  return a;
}

class ExpertViews : public ::testing::Test {
 protected:
  void TearDown() override {
    h_.reset();
    EXPECT_TRUE(ViewHarness::warnings().isEmpty())
        << ViewHarness::warnings().join("\n").toStdString();
  }
  ViewHarness& h() { return *h_; }
  // A store on a scripted link with these open alerts, connected.
  void scripted(const std::vector<Alert>& alerts, LinkState state = LinkState::connected()) {
    h().onLink = [alerts](testing::ScriptedLink& l) {
      DaemonStatus st;
      st.device = "Mac de test";
      st.version = "0.2.5";
      st.items = 412;
      st.approvedMonth = 3;
      st.quarantined = 1;
      st.hub = HubState::ok;
      st.lastScan = QDateTime::currentDateTimeUtc().addSecs(-59);
      l.reply("status", encodeRecord(st));
      l.reply("alerts", encodeRecord(alerts));
      l.reply("counts", R"({"startup":{"total":3,"pending":1}})");
      l.reply("channels", R"({"native":true})");
    };
    h().makeStore(ViewHarness::Mode::scripted);
    h().store->start();
    h().link->report(state);
  }
  std::unique_ptr<ViewHarness> h_ = std::make_unique<ViewHarness>();
};

QStringList rowTitles(QQuickItem* panel) {
  QStringList out;
  for (QQuickItem* r : ViewHarness::visibleNamed(panel, "alertRow"))
    out << ViewHarness::find(r, "alertTitle")->property("text").toString();
  return out;
}

TEST_F(ExpertViews, PanelListsTheScenarioWorstFirst) {
  h().makeStore(ViewHarness::Mode::mock);
  h().store->start();
  QQuickItem* panel = h().host("MenuContent.qml");
  ASSERT_TRUE(panel);
  // The scenario's open alert, then its alarm that arrives after start.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowTitles(panel).size() == 2; }, kWaitMs));
  QStringList titles = rowTitles(panel);
  std::vector<Alert> sorted = h().store->openAlerts();
  sortBySeverity(sorted);
  EXPECT_EQ(sorted[0].level, Level::alarm);
  EXPECT_EQ(titles[0].toStdString(), sorted[0].title);
  EXPECT_EQ(titles[1].toStdString(), sorted[1].title);
  EXPECT_EQ(ViewHarness::find(panel, "alertHeading")->property("text").toString(),
            "À traiter · 2");
  EXPECT_TRUE(ViewHarness::find(panel, "statusLine")
                  ->property("text")
                  .toString()
                  .startsWith("Surveillance active"));
  EXPECT_TRUE(ViewHarness::find(panel, "hubBadge")->isVisible());
  EXPECT_FALSE(ViewHarness::find(panel, "serviceCard")->isVisible());
  EXPECT_FALSE(ViewHarness::find(panel, "nothingPending")->isVisible());

  // A click on the alarm's row opens its window.
  QQuickItem* r0 = ViewHarness::visibleNamed(panel, "alertRow")[0];
  ViewHarness::click(r0);
  EXPECT_TRUE(h().windows.window(QString::fromStdString("alert:" + sorted[0].id)));
}

TEST_F(ExpertViews, PanelCapsAtFiveAndCountsTheRest) {
  std::vector<Alert> alerts;
  for (int i = 0; i < 6; ++i)
    alerts.push_back(openAlert("a" + std::to_string(i), i == 3 ? Level::alarm : Level::alert, i));
  alerts.push_back(openAlert("s", Level::summary, 0));
  alerts.push_back(openAlert("s2", Level::summary, 0));
  scripted(alerts);
  QQuickItem* panel = h().host("MenuContent.qml");
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowTitles(panel).size() == 5; }, kWaitMs));
  EXPECT_EQ(rowTitles(panel),
            (QStringList{"Titre a3", "Titre a0", "Titre a1", "Titre a2", "Titre a4"}));
  QQuickItem* more = ViewHarness::find(panel, "moreAlertsLine");
  ASSERT_TRUE(more->isVisible());
  EXPECT_EQ(more->property("text").toString(), "et 1 autres…");
  QQuickItem* summary = ViewHarness::find(panel, "summaryLine");
  ASSERT_TRUE(summary->isVisible());
  EXPECT_EQ(summary->property("text").toString(), "2 pour le rapport du jour");
  EXPECT_EQ(ViewHarness::find(panel, "alertHeading")->property("text").toString(),
            "À traiter · 6");
  QStringList counters;
  for (QQuickItem* c : ViewHarness::findAll(panel, "counter"))
    counters << c->property("value").toString();
  EXPECT_EQ(counters, (QStringList{"412", "3", "1"}));

  // The summary line opens "Mon poste" on the journal.
  ViewHarness::click(summary);
  EXPECT_TRUE(h().windows.window("poste"));
}

TEST_F(ExpertViews, PanelWithExactlyFiveAndOnlySummaries) {
  std::vector<Alert> five;
  for (int i = 0; i < 5; ++i) five.push_back(openAlert("a" + std::to_string(i), Level::alert, i));
  scripted(five);
  QQuickItem* panel = h().host("MenuContent.qml");
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowTitles(panel).size() == 5; }, kWaitMs));
  EXPECT_FALSE(ViewHarness::find(panel, "moreAlertsLine")->isVisible());
  EXPECT_FALSE(ViewHarness::find(panel, "summaryLine")->isVisible());

  h_ = std::make_unique<ViewHarness>();
  std::vector<Alert> summaries;
  for (int i = 0; i < 3; ++i)
    summaries.push_back(openAlert("s" + std::to_string(i), Level::summary, i));
  scripted(summaries);
  panel = h().host("MenuContent.qml");
  QQuickItem* summary = ViewHarness::find(panel, "summaryLine");
  ASSERT_TRUE(QTest::qWaitFor([&] { return summary->isVisible(); }, kWaitMs));
  EXPECT_EQ(summary->property("text").toString(), "3 pour le rapport du jour");
  EXPECT_EQ(ViewHarness::find(panel, "alertHeading")->property("text").toString(),
            "À traiter · 0");
  EXPECT_TRUE(ViewHarness::find(panel, "nothingPending")->isVisible());
  EXPECT_TRUE(rowTitles(panel).isEmpty());
}

TEST_F(ExpertViews, PanelWithTheServiceDown) {
  scripted({}, LinkState::down("connexion refusée"));
  QQuickItem* panel = h().host("MenuContent.qml");
  QQuickItem* card = ViewHarness::find(panel, "serviceCard");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return ViewHarness::find(panel, "downMessage")->isVisible(); }, kWaitMs));
  EXPECT_TRUE(card->isVisible());
  EXPECT_EQ(ViewHarness::find(panel, "serviceCardTitle")->property("text").toString(),
            "Le service Corvane ne tourne pas");
  EXPECT_EQ(ViewHarness::find(panel, "downMessage")->property("text").toString(),
            "connexion refusée");
  EXPECT_EQ(ViewHarness::find(panel, "statusLine")->property("text").toString(),
            "Service arrêté · surveillance suspendue");
  EXPECT_TRUE(ViewHarness::find(panel, "restartButton")->isVisible());
  EXPECT_TRUE(ViewHarness::find(panel, "retryButton")->isVisible());
  EXPECT_FALSE(ViewHarness::find(panel, "installButton")->isVisible());
  EXPECT_FALSE(ViewHarness::find(panel, "alertSection")->isVisible());
  QQuickItem* scan = ViewHarness::find(panel, "menuScan");
  EXPECT_FALSE(scan->isEnabled());
  EXPECT_FALSE(ViewHarness::find(panel, "menuPoste")->isEnabled());
  EXPECT_TRUE(ViewHarness::find(panel, "menuChannels")->isEnabled());
  // Command-R does nothing while the link is down.
  const size_t calls = h().link->calls.size();
  QTest::keyClick(panel->window(), Qt::Key_R, Qt::ControlModifier);
  ViewHarness::click(scan);
  QTest::qWait(50);
  EXPECT_EQ(std::count(h().link->calls.begin() + calls, h().link->calls.end(), "scan"), 0);
}

TEST_F(ExpertViews, PanelShowsMarkupAsCharacters) {
  Alert a = openAlert("m", Level::alarm, 0, kMarkup);
  a.title = kMarkup;
  scripted({a});
  QQuickItem* panel = h().host("MenuContent.qml");
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowTitles(panel).size() == 1; }, kWaitMs));
  QQuickItem* row = ViewHarness::visibleNamed(panel, "alertRow")[0];
  for (const char* name : {"alertTitle", "alertItemLine"}) {
    QQuickItem* t = ViewHarness::find(row, name);
    EXPECT_EQ(t->property("text").toString(), kMarkup) << name;
    EXPECT_EQ(t->property("textFormat").toInt(), 0 /* Text.PlainText */) << name;
  }
}


// Not a check: scripts/screenshots.sh sets CORVANE_SCREENSHOTS and looks at the pictures.
TEST_F(ExpertViews, Screenshots) {
  if (qEnvironmentVariable("CORVANE_SCREENSHOTS").isEmpty())
    GTEST_SKIP() << "CORVANE_SCREENSHOTS not set";
  auto shoot = [&](const std::vector<Alert>& alerts, LinkState state, const char* name) {
    h_ = std::make_unique<ViewHarness>();
    scripted(alerts, state);
    QQuickItem* panel = h().host("MenuContent.qml");
    QTest::qWaitFor([&] { return h().store->counts().has_value() || !state.isConnected(); },
                    kWaitMs);
    QTest::qWait(300);
    EXPECT_TRUE(ViewHarness::save(panel, name));
  };
  shoot({}, LinkState::connected(), "expert-panel-calm");
  std::vector<Alert> alerts = {openAlert("a1", Level::alarm, 3, "com.intruder.agent"),
                               openAlert("a2", Level::alert, 90, "Port 8000 (python3)"),
                               openAlert("a3", Level::summary, 5)};
  alerts[0].title = "Nouveau service root";
  alerts[1].title = "Port 8000 ouvert à tous";
  alerts[1].rule = "ID9";
  shoot(alerts, LinkState::connected(), "expert-panel-alerts");
  shoot({}, LinkState::down("connect /var/run/corvane/corvaned.sock: no such file or directory"),
        "expert-panel-unreachable");
}
}  // namespace
}  // namespace corvane::app
