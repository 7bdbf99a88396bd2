// The expert views driven through their named controls: against the simulated daemon, a
// scripted link and the real daemon on a copy of the sample Mac.
#include <gtest/gtest.h>

#include <QTest>
#include <cerrno>
#include <filesystem>

#include "Corvane/core/real_daemon_test.h"
#include "Corvane/core/socket_daemon.h"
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
  EXPECT_EQ(ViewHarness::find(panel, "alertHeading")->property("text").toString(), "À traiter · 2");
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
  EXPECT_EQ(ViewHarness::find(panel, "alertHeading")->property("text").toString(), "À traiter · 6");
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
  EXPECT_EQ(ViewHarness::find(panel, "alertHeading")->property("text").toString(), "À traiter · 0");
  EXPECT_TRUE(ViewHarness::find(panel, "nothingPending")->isVisible());
  EXPECT_TRUE(rowTitles(panel).isEmpty());
}

TEST_F(ExpertViews, PanelWithTheServiceDown) {
  scripted({}, LinkState::down("connexion refusée"));
  QQuickItem* panel = h().host("MenuContent.qml");
  QQuickItem* card = ViewHarness::find(panel, "serviceCard");
  ASSERT_TRUE(QTest::qWaitFor([&] { return ViewHarness::find(panel, "downMessage")->isVisible(); },
                              kWaitMs));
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

// The view hosted by an open window of the manager.
QQuickItem* windowView(ViewHarness& h, const QString& id) {
  QQuickWindow* w = h.windows.window(id);
  return w ? w->contentItem() : nullptr;
}

QString textOf(QQuickItem* root, const char* name) {
  QQuickItem* i = ViewHarness::find(root, name);
  return i ? ViewHarness::textOf(i) : QString("<none: %1>").arg(name);
}

TEST_F(ExpertViews, StoppingTheAlarmFromItsWindow) {
  h().makeStore(ViewHarness::Mode::mock);
  h().store->start();
  const std::string id = "a-helper-0001";
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return h()
            .store->firstOpenAlert("launch_daemon:/Library/LaunchDaemons/com.example.helper.plist")
            .has_value();
      },
      kWaitMs));
  const int64_t quarantined = h().store->status()->quarantined;
  h().windows.openAlert(QString::fromStdString(id), 1);
  QQuickItem* view = windowView(h(), QString::fromStdString("alert:" + id));
  ASSERT_TRUE(view);
  QQuickItem* stop = ViewHarness::find(view, "stopButton");
  ASSERT_TRUE(stop) << ViewHarness::warnings().join("\n").toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return stop->isVisible() && stop->isEnabled(); }, kWaitMs));
  EXPECT_EQ(textOf(view, "headerText"), "Corvane — alarme");
  EXPECT_EQ(textOf(view, "levelPill"), "ALARME");
  EXPECT_EQ(textOf(view, "headline"), "Un nouveau service s'est installé avec les droits root");
  EXPECT_TRUE(textOf(view, "metaLine").startsWith("ID1 · aujourd'hui "));
  EXPECT_EQ(ViewHarness::find(view, "fact-what")->property("valueText").toString(),
            "/Library/LaunchDaemons/com.example.helper.plist");
  EXPECT_EQ(ViewHarness::find(view, "fact-sha")->property("valueText").toString(),
            "sha256 3f9a0b…71d4c21e");
  EXPECT_TRUE(ViewHarness::find(view, "fact-signed")
                  ->property("valueText")
                  .toString()
                  .startsWith("Example Ltd (équipe ABCD1234)"));
  EXPECT_TRUE(ViewHarness::find(view, "fact-signed")
                  ->property("valueText")
                  .toString()
                  .endsWith("éditeur jamais vu sur ce poste"));
  EXPECT_TRUE(ViewHarness::find(view, "groupNote")->isVisible());

  ViewHarness::click(stop);
  QQuickItem* decided = ViewHarness::find(view, "decidedRow");
  ASSERT_TRUE(QTest::qWaitFor([&] { return decided->isVisible(); }, kWaitMs));
  EXPECT_FALSE(ViewHarness::find(view, "decisionRow")->isVisible());
  EXPECT_EQ(textOf(view, "statusPill"), "Arrêté");
  EXPECT_EQ(textOf(view, "doneMessage"),
            "Arrêté et mis en quarantaine. Restaurable depuis Mon poste.");
  EXPECT_TRUE(ViewHarness::find(view, "openPosteButton")->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !h().removedNotifications.empty(); }, kWaitMs));
  EXPECT_EQ(h().removedNotifications, std::vector<std::string>{id});
  EXPECT_FALSE(ViewHarness::find(view, "errorLine")->isVisible());
  // The counts and the status come back from the daemon after the decision.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return h().store->status()->quarantined > quarantined; }, kWaitMs));
  EXPECT_FALSE(
      h().store->firstOpenAlert("launch_daemon:/Library/LaunchDaemons/com.example.helper.plist"));

  // "Ouvrir Mon poste" opens the window on the item's category.
  ViewHarness::click(ViewHarness::find(view, "openPosteButton"));
  EXPECT_TRUE(h().windows.window("poste"));
}

TEST_F(ExpertViews, AlertWindowForAnUnknownIdAndARefusal) {
  Alert a = openAlert("x1", Level::alert, 1, kMarkup);
  a.title = kMarkup;
  scripted({a});
  h().link->handlers["stop"] = [](const DaemonTransport::Params&) -> Result<std::string> {
    return Fail("l'alerte n'est plus ouverte");
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return h().store->openAlerts().size() == 1; }, kWaitMs));
  h().windows.openAlert("nope", 1);
  QQuickItem* missing = windowView(h(), "alert:nope");
  ASSERT_TRUE(QTest::qWaitFor([&] { return ViewHarness::find(missing, "notFound")->isVisible(); },
                              kWaitMs));
  EXPECT_EQ(textOf(missing, "headerText"), "Corvane — alarme");

  h().windows.openAlert("x1", 1);
  QQuickItem* view = windowView(h(), "alert:x1");
  QQuickItem* stop = ViewHarness::find(view, "stopButton");
  ASSERT_TRUE(stop) << ViewHarness::warnings().join("\n").toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return stop->isVisible(); }, kWaitMs));
  EXPECT_EQ(textOf(view, "headerText"), "Corvane — alerte");
  // The daemon's texts are shown as their characters.
  QQuickItem* headline = ViewHarness::find(view, "headline");
  EXPECT_EQ(headline->property("text").toString(), kMarkup);
  EXPECT_EQ(headline->property("textFormat").toInt(), 0);
  ViewHarness::click(stop);
  QQuickItem* error = ViewHarness::find(view, "errorLine");
  ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, kWaitMs));
  EXPECT_EQ(error->property("text").toString(), "l'alerte n'est plus ouverte");
  EXPECT_TRUE(ViewHarness::find(view, "decisionRow")->isVisible());
  EXPECT_TRUE(h().removedNotifications.empty());
  // The link drops: the decisions are disabled.
  h().link->report(LinkState::down("perdu"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ViewHarness::find(view, "decisionRow")->isEnabled(); },
                              kWaitMs));
}

// The daemon stops launch items only: a secret's window offers no stop it would refuse.
TEST_F(ExpertViews, AlertWindowOffersTheStopOnlyForLaunchItems) {
  Alert secret = openAlert("t1", Level::summary, 1, "gh token");
  secret.rule = "ID21";
  secret.items[0].kind = Kind{"secret"};
  secret.items[0].key = "secret:gh";
  scripted({secret, openAlert("d1", Level::alarm, 1)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return h().store->openAlerts().size() == 2; }, kWaitMs));
  struct Case {
    const char* id;
    bool stop;
  } cases[] = {{"t1", false}, {"d1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    h().windows.openAlert(c.id, 1);
    QQuickItem* view = windowView(h(), QString("alert:") + c.id);
    ASSERT_TRUE(view);
    QQuickItem* approve = ViewHarness::find(view, "approveButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return approve->isVisible(); }, kWaitMs));
    EXPECT_TRUE(ViewHarness::find(view, "watchButton")->isVisible());
    EXPECT_EQ(ViewHarness::find(view, "stopButton")->isVisible(), c.stop);
    ViewHarness::save(view, QString("expert-alert-") + c.id);
  }
}

QQuickItem* openPoste(ViewHarness& h) {
  h.windows.openPoste();
  return windowView(h, "poste");
}

QStringList names(QQuickItem* view) {
  QStringList out;
  for (QQuickItem* r : ViewHarness::visibleNamed(view, "inventoryRow"))
    out << ViewHarness::find(r, "itemName")->property("text").toString();
  return out;
}

TEST_F(ExpertViews, PosteRestoresFromTheQuarantine) {
  h().makeStore(ViewHarness::Mode::mock);
  h().store->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return h().store->status().has_value(); }, kWaitMs));
  const int64_t quarantined = h().store->status()->quarantined;
  QQuickItem* view = openPoste(h());
  ASSERT_TRUE(view);
  EXPECT_EQ(textOf(view, "sectionTitle"), "Démarrage automatique");
  ViewHarness::click(ViewHarness::find(view, "side-quarantine"));
  EXPECT_EQ(textOf(view, "sectionTitle"), "Quarantaine");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !ViewHarness::visibleNamed(view, "restoreButton").empty(); }, kWaitMs));
  const auto rows = ViewHarness::visibleNamed(view, "inventoryRow");
  for (QQuickItem* r : rows)
    EXPECT_EQ(ViewHarness::find(r, "statePill")->property("text").toString(), "En quarantaine");
  const QStringList before = names(view);
  ViewHarness::click(ViewHarness::visibleNamed(view, "restoreButton")[0]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return names(view).size() == before.size() - 1; }, kWaitMs));
  EXPECT_FALSE(names(view).contains(before[0]));
  ASSERT_TRUE(QTest::qWaitFor([&] { return h().store->status()->quarantined == quarantined - 1; },
                              kWaitMs));
  EXPECT_FALSE(ViewHarness::find(view, "posteError")->isVisible());
}

TEST_F(ExpertViews, PosteUnfoldsTheReferenceAndOpensPendingAlerts) {
  h().makeStore(ViewHarness::Mode::mock);
  h().store->start();
  const std::string pendingKey = "launch_daemon:/Library/LaunchDaemons/com.example.helper.plist";
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return h().store->firstOpenAlert(pendingKey).has_value(); }, kWaitMs));
  QQuickItem* view = openPoste(h());
  QQuickItem* list = ViewHarness::find(view, "inventoryList");
  QQuickItem* folded = nullptr;
  // Rows are made as they come into view: the folded row is the last one.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        auto f = ViewHarness::visibleNamed(view, "referenceSummaryRow");
        folded = f.empty() ? nullptr : f[0];
        return folded != nullptr;
      },
      kWaitMs));
  const QStringList foldedNames = names(view);
  // Pending first: the alarm's items.
  ASSERT_FALSE(foldedNames.isEmpty());
  EXPECT_EQ(ViewHarness::find(ViewHarness::visibleNamed(view, "inventoryRow")[0], "statePill")
                ->property("text")
                .toString(),
            "À décider");
  ViewHarness::click(folded);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return ViewHarness::visibleNamed(view, "referenceSummaryRow").empty(); }, kWaitMs));
  EXPECT_GT(names(view).size(), foldedNames.size());

  // A pending row opens its alert.
  QQuickItem* pendingRow = nullptr;
  for (QQuickItem* r : ViewHarness::visibleNamed(view, "inventoryRow"))
    if (r->property("key").toString().toStdString() == pendingKey) pendingRow = r;
  ASSERT_TRUE(pendingRow);
  EXPECT_TRUE(pendingRow->property("opensAlert").toBool());
  ViewHarness::click(pendingRow);
  EXPECT_TRUE(h().windows.window("alert:a-helper-0001"));

  // Another section folds the reference again.
  ViewHarness::click(ViewHarness::find(view, "side-root_processes"));
  EXPECT_EQ(textOf(view, "sectionTitle"), "Processus root");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !ViewHarness::visibleNamed(view, "referenceSummaryRow").empty(); }, kWaitMs));
}

TEST_F(ExpertViews, JournalRowOpensTheAlertWindow) {
  h().makeStore(ViewHarness::Mode::mock);
  h().store->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return h().store->counts().has_value(); }, kWaitMs));
  PosteSelection::shared().setPending("journal");
  QQuickItem* view = openPoste(h());
  EXPECT_EQ(textOf(view, "sectionTitle"), "Journal");
  EXPECT_EQ(PosteSelection::shared().pending(), "");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !ViewHarness::visibleNamed(view, "journalRow").empty(); }, kWaitMs));
  auto rows = ViewHarness::visibleNamed(view, "journalRow");
  // Newest first.
  double previous = 1e300;
  for (QQuickItem* r : rows) {
    const QVariantMap a = r->property("a").toMap();
    const double at = QDateTime::fromString(a["at"].toString(), Qt::ISODate).toMSecsSinceEpoch();
    EXPECT_LE(at, previous);
    previous = at;
  }
  const QString id = rows.back()->property("a").toMap()["id"].toString();
  ViewHarness::click(rows.back());
  EXPECT_TRUE(h().windows.window("alert:" + id));
}

TEST_F(ExpertViews, InventoryNamesAreCharactersAndTheFilterUnfolds) {
  scripted({});
  InventoryEntry pending;
  pending.item.kind = Kind{"launch_daemon"};
  pending.item.key = "launch_daemon:x";
  pending.item.name = kMarkup;
  pending.state = ItemState::pending;
  std::vector<InventoryEntry> list = {pending};
  for (const char* n : {"com.apple.b", "com.apple.a"}) {
    InventoryEntry r;
    r.item.kind = Kind{"launch_daemon"};
    r.item.key = std::string("launch_daemon:") + n;
    r.item.name = n;
    r.item.signer.apple = true;
    r.state = ItemState::reference;
    list.push_back(r);
  }
  h().link->reply("inventory", encodeRecord(list));
  QQuickItem* view = openPoste(h());
  ASSERT_TRUE(QTest::qWaitFor([&] { return names(view).size() == 1; }, kWaitMs));
  QQuickItem* name =
      ViewHarness::find(ViewHarness::visibleNamed(view, "inventoryRow")[0], "itemName");
  EXPECT_EQ(name->property("text").toString(), kMarkup);
  EXPECT_EQ(name->property("textFormat").toInt(), 0);
  auto folded = ViewHarness::visibleNamed(view, "referenceSummaryRow");
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0]->property("line").toString(), "com.apple.* · 2 éléments");
  // Blanks only: nothing is hidden, the reference rows unfold.
  QQuickItem* poste = ViewHarness::find(view, "posteView");
  ASSERT_TRUE(poste);
  poste->setProperty("filter", "   ");
  ASSERT_TRUE(QTest::qWaitFor([&] { return names(view).size() == 3; }, kWaitMs));
  EXPECT_EQ(names(view), (QStringList{kMarkup, "com.apple.a", "com.apple.b"}));
  poste->setProperty("filter", " APPLE.B\t");
  ASSERT_TRUE(QTest::qWaitFor([&] { return names(view).size() == 1; }, kWaitMs));
  EXPECT_EQ(names(view), QStringList{"com.apple.b"});
  poste->setProperty("filter", "");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return ViewHarness::visibleNamed(view, "referenceSummaryRow").size() == 1; }, kWaitMs));
}

// The whole road on the real daemon: a dropped launch daemon shows in the panel, is stopped
// from its window and is found in the quarantine.
TEST_F(ExpertViews, StopsADroppedLaunchDaemonOnTheRealDaemon) {
  testing::RealDaemon daemon;
  ASSERT_TRUE(daemon.start({"--allow-actions"})) << daemon.log();
  h().defaults.bools["expertMode"] = true;
  h().makeStore(ViewHarness::Mode::socket, daemon.socketPath());
  h().store->start();
  QQuickItem* panel = h().host("MenuContent.qml");
  ASSERT_TRUE(QTest::qWaitFor([&] { return h().store->counts().has_value(); }, kWaitMs));
  daemon.dropLaunchDaemon("com.intruder.agent");
  QQuickItem* row = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QQuickItem* r : ViewHarness::visibleNamed(panel, "alertRow"))
          if (ViewHarness::find(r, "alertItemLine")
                  ->property("text")
                  .toString()
                  .contains("com.intruder.agent"))
            row = r;
        return row != nullptr;
      },
      kWaitMs))
      << daemon.log();
  const QString id = row->property("alert").toMap()["id"].toString();
  ViewHarness::click(row);
  QQuickItem* view = windowView(h(), "alert:" + id);
  ASSERT_TRUE(view);
  QQuickItem* stop = ViewHarness::find(view, "stopButton");
  ASSERT_TRUE(stop);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stop->isVisible() && stop->isEnabled(); }, kWaitMs));
  ViewHarness::click(stop);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return ViewHarness::find(view, "decidedRow")->isVisible(); }, kWaitMs))
      << textOf(view, "errorLine").toStdString();
  EXPECT_EQ(textOf(view, "statusPill"), "Arrêté");
  EXPECT_FALSE(
      std::filesystem::exists(daemon.root() / "Library/LaunchDaemons/com.intruder.agent.plist"));
  // The panel drops the row.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QQuickItem* r : ViewHarness::visibleNamed(panel, "alertRow"))
          if (r->property("alert").toMap()["id"].toString() == id) return false;
        return true;
      },
      kWaitMs));

  QQuickItem* poste = openPoste(h());
  ViewHarness::click(ViewHarness::find(poste, "side-quarantine"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const QString& n : names(poste))
          if (n.contains("com.intruder.agent")) return true;
        return false;
      },
      kWaitMs))
      << names(poste).join(",").toStdString();
  EXPECT_FALSE(ViewHarness::visibleNamed(poste, "restoreButton").empty());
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
  shoot({}, LinkState::down(SocketDaemon::linkMessage(ENOENT, "")), "expert-panel-unreachable");

  // The scenario's alarm before and after "Arrêter", then "Mon poste".
  h_ = std::make_unique<ViewHarness>();
  h().makeStore(ViewHarness::Mode::mock);
  h().store->start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return h()
            .store->firstOpenAlert("launch_daemon:/Library/LaunchDaemons/com.example.helper.plist")
            .has_value();
      },
      kWaitMs));
  auto grab = [&](const QString& id, const char* name) {
    QTest::qWait(400);
    QQuickWindow* w = h().windows.window(id);
    ASSERT_TRUE(w);
    EXPECT_TRUE(
        w->grabWindow().save(qEnvironmentVariable("CORVANE_SCREENSHOTS") + "/" + name + ".png"));
  };
  h().windows.openAlert("a-helper-0001", 1);
  QQuickItem* view = windowView(h(), "alert:a-helper-0001");
  QQuickItem* stop = ViewHarness::find(view, "stopButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return stop->isVisible() && stop->isEnabled(); }, kWaitMs));
  grab("alert:a-helper-0001", "expert-alert-alarm-open");
  ViewHarness::click(stop);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return ViewHarness::find(view, "decidedRow")->isVisible(); }, kWaitMs));
  grab("alert:a-helper-0001", "expert-alert-alarm-stopped");
  h().windows.closeWindow("alert:a-helper-0001");

  QQuickItem* poste = openPoste(h());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !names(poste).isEmpty(); }, kWaitMs));
  grab("poste", "expert-poste-startup");
  ViewHarness::click(ViewHarness::find(poste, "side-quarantine"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !ViewHarness::visibleNamed(poste, "restoreButton").empty(); }, kWaitMs));
  grab("poste", "expert-poste-quarantine");
  ViewHarness::click(ViewHarness::find(poste, "side-journal"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !ViewHarness::visibleNamed(poste, "journalRow").empty(); }, kWaitMs));
  grab("poste", "expert-poste-journal");
}
}  // namespace
}  // namespace corvane::app
