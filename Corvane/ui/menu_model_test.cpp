// The expert panel's model on a scripted link, without a view.
#include "Corvane/ui/menu_model.h"

#include <gtest/gtest.h>

#include <QTest>

#include "Corvane/ui/expert.h"
#include "Corvane/ui/view_harness.h"

namespace corvane::app {
namespace {

using testing::ViewHarness;
constexpr int kWaitMs = testing::kViewWaitMs;

Alert alertAt(std::string id, Level level, int minutesAgo) {
  Alert a;
  a.id = id;
  a.level = level;
  a.title = "Titre " + id;
  a.at = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
  return a;
}

class MenuModelTest : public ::testing::Test {
 protected:
  // A store whose daemon holds these open alerts and, unless none, this status.
  void start(std::vector<Alert> alerts, std::optional<DaemonStatus> status, LinkState link) {
    h_.onLink = [alerts, status](testing::ScriptedLink& l) {
      if (status) l.reply("status", encodeRecord(*status));
      l.reply("alerts", encodeRecord(alerts));
    };
    h_.makeStore(ViewHarness::Mode::scripted);
    h_.store->start();
    h_.link->report(link);
    model_.attach(&h_.services);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return h_.store->link().state == link.state &&
                 h_.store->openAlerts().size() == (link.isConnected() ? alerts.size() : 0);
        },
        kWaitMs));
    QTest::qWait(20);
  }
  QStringList rowIDs() const {
    QStringList out;
    for (const auto& r : model_.rows()) out << r.toMap()["id"].toString();
    return out;
  }
  ViewHarness h_;
  MenuModel model_;
};

TEST_F(MenuModelTest, AlertsWorstFirstCountersAndTheRest) {
  DaemonStatus st;
  st.items = 412;
  st.approvedMonth = 3;
  st.quarantined = 1;
  st.hub = HubState::error;
  st.lastScan = QDateTime::currentDateTimeUtc().addSecs(-59);
  std::vector<Alert> alerts;
  for (int i = 0; i < 6; ++i)
    alerts.push_back(alertAt("a" + std::to_string(i), i == 3 ? Level::alarm : Level::alert, i));
  alerts.push_back(alertAt("s1", Level::summary, 0));
  alerts.push_back(alertAt("s2", Level::summary, 0));
  ASSERT_NO_FATAL_FAILURE(start(alerts, st, LinkState::connected()));

  EXPECT_EQ(rowIDs(), (QStringList{"a3", "a0", "a1", "a2", "a4"}));
  EXPECT_EQ(model_.alertHeading(), "À traiter · 6");
  EXPECT_EQ(model_.moreText(), "et 1 autres…");
  EXPECT_EQ(model_.summaryText(), "2 pour le rapport du jour");
  QStringList counters;
  for (const auto& c : model_.counters()) counters << c.toMap()["value"].toString();
  EXPECT_EQ(counters, (QStringList{"412", "3", "1"}));
  EXPECT_TRUE(model_.statusLine().startsWith("Surveillance active · relevé "));
  EXPECT_TRUE(model_.hubShown());
  EXPECT_EQ(model_.hubText(), "hub ✕");
  EXPECT_TRUE(model_.scanEnabled());

  // The summary line's way: "Mon poste" on the journal.
  model_.openJournal();
  QQuickWindow* poste = h_.windows.window("poste");
  ASSERT_TRUE(poste);
  EXPECT_EQ(poste->findChild<QQuickItem*>("posteView")->property("section").toString(), "journal");
}

TEST_F(MenuModelTest, NothingPendingButASummary) {
  ASSERT_NO_FATAL_FAILURE(
      start({alertAt("s1", Level::summary, 0)}, DaemonStatus{}, LinkState::connected()));
  EXPECT_TRUE(model_.rows().isEmpty());
  EXPECT_EQ(model_.pendingCount(), 0);
  EXPECT_EQ(model_.moreText(), "");
  EXPECT_EQ(model_.summaryText(), "1 pour le rapport du jour");
  EXPECT_EQ(model_.hubText(), "hub —");
  EXPECT_EQ(model_.statusLine(), "Surveillance active");
}

// The service card by the link and the installation; no scan is sent while the link is down.
TEST_F(MenuModelTest, ServiceCardWhileTheLinkIsDown) {
  struct Case {
    bool installed;
    std::string title;
  } cases[] = {
      {true, "Le service Corvane ne tourne pas"},
      {false, "Corvane n'est pas encore installé"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    h_.serviceInstalled = c.installed;
    ASSERT_NO_FATAL_FAILURE(
        start({}, std::nullopt, LinkState::down("Socket absente : corvaned n'est pas lancé.")));
    EXPECT_FALSE(model_.connected());
    EXPECT_EQ(model_.serviceCardTitle().toStdString(), c.title);
    EXPECT_EQ(model_.serviceInstalled(), c.installed);
    EXPECT_EQ(model_.downMessage(), "Socket absente : corvaned n'est pas lancé.");
    EXPECT_EQ(model_.statusLine(), "Service arrêté · surveillance suspendue");
    EXPECT_EQ(model_.endpoint(), "/var/run/corvane/corvaned.sock");
    EXPECT_FALSE(model_.scanEnabled());
    model_.scanNow();
    EXPECT_FALSE(h_.store->scanning());
  }
}

}  // namespace
}  // namespace corvane::app
