// "Mon poste"'s model on a scripted link, without a view.
#include "Corvane/ui/poste_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "Corvane/ui/expert.h"
#include "Corvane/ui/view_harness.h"

namespace corvane::app {
namespace {

using testing::ViewHarness;
constexpr int kWaitMs = testing::kViewWaitMs;

InventoryEntry entry(std::string key, ItemState state, std::string kind = "launch_daemon") {
  InventoryEntry e;
  e.item.kind = Kind{std::move(kind)};
  e.item.key = kind + ":" + key;
  e.item.name = key;
  e.state = state;
  return e;
}

Alert alertOn(std::string id, const InventoryEntry& e, Level level) {
  Alert a;
  a.id = std::move(id);
  a.rule = "ID1";
  a.level = level;
  a.title = "Titre " + a.id;
  a.items = {e.item};
  return a;
}

TEST(PosteFilterTest, BlanksAroundAndAnyCase) {
  InventoryEntry e = entry("com.Acme.Agent", ItemState::approved);
  e.item.path = "/Library/LaunchDaemons/com.acme.agent.plist";
  Alert a = alertOn("a", e, Level::alert);
  a.summary = "Un résumé";
  struct Case {
    std::string typed, query;
    bool entry, alert;
  } cases[] = {
      {"", "", true, true},
      {" \t ", "", true, true},
      {" ACME.agent\t", "acme.agent", true, true},
      {"launchdaemons", "launchdaemons", true, false},
      {"RÉSUMÉ", "résumé", false, true},
      {"id1", "id1", false, true},
      {"absent", "absent", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(filterQuery(c.typed), c.query);
    EXPECT_EQ(entryMatches(e, c.query), c.entry);
    EXPECT_EQ(alertMatches(a, c.query), c.alert);
  }
}

class PosteModelTest : public ::testing::Test {
 protected:
  void start(const std::vector<Alert>& open, const std::string& counts) {
    h_.onLink = [open, counts](testing::ScriptedLink& l) {
      DaemonStatus st;
      st.quarantined = 2;
      st.version = "0.2.5";
      l.reply("status", encodeRecord(st));
      l.reply("alerts", encodeRecord(open));
      l.reply("counts", counts);
    };
    h_.makeStore(ViewHarness::Mode::scripted);
    h_.store->start();
    h_.link->report(LinkState::connected());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return h_.store->counts().has_value() && h_.store->openAlerts().size() == open.size();
        },
        kWaitMs));
  }
  void show() {
    model_.attach(&h_.services);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_.loading(); }, kWaitMs));
  }
  QStringList names() const {
    QStringList out;
    for (const auto& r : model_.inventoryRows()) {
      const QVariantMap m = r.toMap();
      out << (m["summary"].toBool() ? "[" + m["line"].toString() + "]" : m["name"].toString());
    }
    return out;
  }
  ViewHarness h_;
  PosteModel model_;
};

TEST_F(PosteModelTest, RowsDecisionsFirstAndTheReferenceFolded) {
  const InventoryEntry pending = entry("zeta", ItemState::pending);
  std::vector<InventoryEntry> list = {
      entry("com.apple.b", ItemState::reference), entry("beta10", ItemState::approved),
      entry("beta9", ItemState::approved),        entry("com.apple.a", ItemState::reference),
      entry("q", ItemState::quarantined),         pending};
  ASSERT_NO_FATAL_FAILURE(start({alertOn("a1", pending, Level::alarm)},
                                R"({"startup":{"total":6,"pending":1},)"
                                R"("protections":{"total":4,"pending":1}})"));
  h_.link->reply("inventory", encodeRecord(list));
  ASSERT_NO_FATAL_FAILURE(show());

  EXPECT_EQ(names(), (QStringList{"zeta", "q", "beta9", "beta10", "[com.apple.* · 2 éléments]"}));
  const QVariantMap first = model_.inventoryRows()[0].toMap();
  EXPECT_EQ(first["alertID"].toString(), "a1");
  EXPECT_EQ(first["stateLabel"].toString(), "À décider");
  EXPECT_EQ(model_.inventoryRows()[1].toMap()["alertID"].toString(), "");
  EXPECT_EQ(model_.sectionTitle(), "Démarrage automatique");
  EXPECT_TRUE(model_.sectionSubtitle().endsWith(" · 6 éléments"));
  EXPECT_EQ(model_.versionText(), "corvaned 0.2.5");
  EXPECT_EQ(model_.quarantineBadge(), "2");

  // Badges: the pending count, red while an alarm names the category; protections as a share.
  std::map<QString, std::pair<QString, QString>> badges;
  for (const auto& b : model_.sidebar()) {
    const QVariantMap m = b.toMap();
    badges[m["section"].toString()] = {m["badge"].toString(), m["badgeColor"].toString()};
  }
  EXPECT_EQ(badges["startup"], std::make_pair(QString("1"), QString("redSoft")));
  EXPECT_EQ(badges["protections"], std::make_pair(QString("3/4"), QString("orange")));
  EXPECT_EQ(badges["secrets"], std::make_pair(QString("0"), QString("textMuted")));

  QSignalSpy resets(&model_, &PosteModel::inventoryRowsChanged);
  h_.link->report(LinkState::connected());
  QTest::qWait(30);
  EXPECT_EQ(resets.count(), 0) << "an unchanged list is not handed out again";

  model_.setFilter("  ");
  EXPECT_EQ(names(), (QStringList{"zeta", "q", "beta9", "beta10", "com.apple.a", "com.apple.b"}));
  model_.setFilter("APPLE.B");
  EXPECT_EQ(names(), QStringList{"com.apple.b"});
  model_.setFilter("");
  model_.unfold();
  EXPECT_EQ(names().size(), 6);
  // Another section folds the reference again.
  model_.setSection("root_processes");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model_.loading(); }, kWaitMs));
  EXPECT_FALSE(model_.showReference());
}

// Only the latest load lands: a section left before its answer keeps nothing of it.
TEST_F(PosteModelTest, TheLatestLoadWinsAndTheQuarantineGathersEveryCategory) {
  ASSERT_NO_FATAL_FAILURE(start({}, "{}"));
  h_.link->handlers["inventory"] = [](const DaemonTransport::Params& p) -> Result<std::string> {
    const std::string c = p->at("category");
    return encodeRecord(std::vector<InventoryEntry>{entry(c + "-kept", ItemState::quarantined),
                                                    entry(c + "-other", ItemState::approved)});
  };
  Alert old = alertOn("old", entry("x", ItemState::pending), Level::alert);
  old.at = QDateTime::currentDateTimeUtc().addSecs(-3600);
  Alert recent = alertOn("recent", entry("y", ItemState::pending), Level::alarm);
  recent.at = QDateTime::currentDateTimeUtc();
  h_.link->reply("alerts", encodeRecord(std::vector<Alert>{old, recent}));
  model_.attach(&h_.services);
  model_.setSection("journal");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model_.loading(); }, kWaitMs));
  QTest::qWait(30);
  EXPECT_TRUE(model_.entries().empty());
  QStringList ids;
  for (const auto& r : model_.journalRows()) ids << r.toMap()["id"].toString();
  EXPECT_EQ(ids, (QStringList{"recent", "old"}));
  EXPECT_EQ(model_.journalRows()[0].toMap()["ruleText"].toString(), "ID1 · alarme");

  model_.setSection("quarantine");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model_.loading(); }, kWaitMs));
  EXPECT_EQ(model_.entries().size(), kAllCategories.size());
  for (const auto& e : model_.entries()) EXPECT_EQ(e.state, ItemState::quarantined);
}

TEST_F(PosteModelTest, RestoreReloadsAndAFailureIsShown) {
  ASSERT_NO_FATAL_FAILURE(start({}, "{}"));
  int loads = 0;
  h_.link->handlers["inventory"] = [&](const DaemonTransport::Params&) -> Result<std::string> {
    ++loads;
    return encodeRecord(std::vector<InventoryEntry>{entry("q", ItemState::quarantined)});
  };
  PosteSelection::shared().setPending("quarantine");
  ASSERT_NO_FATAL_FAILURE(show());
  EXPECT_EQ(model_.section(), "quarantine");
  EXPECT_EQ(PosteSelection::shared().pending(), "");
  const int before = loads;
  model_.restore("launch_daemon:q");
  ASSERT_TRUE(QTest::qWaitFor([&] { return loads > before && !model_.loading(); }, kWaitMs));
  EXPECT_FALSE(model_.shownError().isValid());

  h_.link->handlers["restore"] = [](const DaemonTransport::Params&) -> Result<std::string> {
    return Fail("aucune quarantaine active pour launch_daemon:q");
  };
  model_.restore("launch_daemon:q");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_.shownError().isValid(); }, kWaitMs));
  EXPECT_EQ(model_.shownError().toString(), "aucune quarantaine active pour launch_daemon:q");
}

}  // namespace
}  // namespace corvane::app
