// The expert alert window's model on a scripted link, without a view.
#include "Corvane/ui/alert_detail_model.h"

#include <gtest/gtest.h>

#include <QTest>

#include "Corvane/ui/view_harness.h"

namespace corvane::app {
namespace {

using testing::ViewHarness;
constexpr int kWaitMs = testing::kViewWaitMs;

Item itemOf(std::string kind, std::string key) {
  Item i;
  i.kind = Kind{std::move(kind)};
  i.key = key;
  i.name = std::move(key);
  return i;
}

Alert alertOn(std::string id, std::vector<Item> items, Level level = Level::alert) {
  Alert a;
  a.id = std::move(id);
  a.rule = "ID7";
  a.level = level;
  a.title = "Titre";
  a.summary = "Résumé";
  a.at = QDateTime::currentDateTimeUtc().addSecs(-60);
  a.items = std::move(items);
  return a;
}

// The model on a store whose daemon holds these alerts, connected.
class AlertDetailModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.onLink = [this](testing::ScriptedLink& l) {
      DaemonStatus st;
      st.device = "Mac de test";
      l.reply("status", encodeRecord(st));
      l.reply("alerts", encodeRecord(alerts_));
    };
  }
  void start(std::vector<Alert> alerts) {
    alerts_ = std::move(alerts);
    h_.makeStore(ViewHarness::Mode::scripted);
    h_.store->start();
    h_.link->report(LinkState::connected());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return h_.store->link().isConnected() && h_.store->status().has_value(); }, kWaitMs));
  }
  std::unique_ptr<AlertDetailModel> open(const std::string& id) {
    auto m = std::make_unique<AlertDetailModel>();
    m->setAlertID(QString::fromStdString(id));
    m->attach(&h_.services);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m->loading(); }, kWaitMs));
    return m;
  }
  std::vector<Alert> alerts_;
  ViewHarness h_;
};

// Fact id to the text of its value, in table order.
std::vector<std::pair<std::string, std::string>> factsOf(const AlertDetailModel& m) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : m.facts()) {
    const QVariantMap row = f.toMap();
    out.emplace_back(row["id"].toString().toStdString(), row["valueText"].toString().toStdString());
  }
  return out;
}

TEST_F(AlertDetailModelTest, FactsFollowTheItemAndTheDetail) {
  Item full = itemOf("launch_daemon", "launch_daemon:com.acme.agent");
  full.path = "/Library/LaunchDaemons/com.acme.agent.plist";
  full.target = "/usr/local/bin/acme";
  full.signer = {SignerStatus::signed_, "Acme SAS", "T1", false, true};
  full.sha256 = std::string(56, 'a') + "12345678";
  full.source = "com.acme.pkg";
  Alert fullAlert = alertOn("full", {full});
  fullAlert.detail = TextMap{{"new_publisher", "true"}, {"runs_note", "tous les jours"}};

  Item bare = itemOf("kext", "kext:x");
  bare.signer.status = SignerStatus::signed_;
  bare.sha256 = "0123456789abcdef";
  Alert bareAlert = alertOn("bare", {bare});
  bareAlert.detail = TextMap{{"new_publisher", "True"}, {"placed_by", "Homebrew"}};

  Item unsignedItem = itemOf("launch_agent", "launch_agent:u");
  unsignedItem.signer.status = SignerStatus::unsigned_;
  Alert unsignedAlert = alertOn("unsigned", {unsignedItem});
  unsignedAlert.detail =
      TextMap{{"new_publisher", "true"}, {"what", "ce qu'en dit le daemon"}, {"runs", "/bin/sh"}};

  Item packaged = itemOf("kext", "kext:p");
  packaged.signer = {SignerStatus::package, "com.vendor.pkg"};
  Item unknown = itemOf("kext", "kext:k");

  struct Case {
    Alert alert;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {fullAlert,
       {{"what", "/Library/LaunchDaemons/com.acme.agent.plist"},
        {"runs", "/usr/local/bin/acme"},
        {"signed", "Acme SAS (équipe T1) · notarisééditeur jamais vu sur ce poste"},
        {"placed", "paquet com.acme.pkg, installé à "},
        {"sha", "sha256 aaaaaa…12345678"}}},
      {bareAlert,
       {{"what", "kext:x"},
        {"signed", "Signé"},
        {"placed", "Homebrew"},
        {"sha", "sha256 0123456789abcdef"}}},
      {unsignedAlert,
       {{"what", "ce qu'en dit le daemon"}, {"runs", "/bin/sh"}, {"signed", "Non signé"}}},
      {alertOn("packaged", {packaged}),
       {{"what", "kext:p"}, {"signed", "Fichier d'un paquet com.vendor.pkg"}}},
      {alertOn("unknown", {unknown}), {{"what", "kext:k"}, {"signed", "Inconnu"}}},
      {alertOn("none", {}), {}},
  };
  std::vector<Alert> all;
  for (const auto& c : cases) all.push_back(c.alert);
  ASSERT_NO_FATAL_FAILURE(start(all));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert.id);
    auto m = open(c.alert.id);
    ASSERT_TRUE(m->present());
    auto got = factsOf(*m);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.want[i].first);
      // The placed row ends on the local time of day.
      if (got[i].first == "placed" && c.want[i].second.ends_with(" à "))
        EXPECT_TRUE(got[i].second.starts_with(c.want[i].second)) << got[i].second;
      else
        EXPECT_EQ(got[i].second, c.want[i].second);
    }
  }
  auto full_ = open("full");
  EXPECT_EQ(full_->facts()[1].toMap()["note"].toString(), "tous les jours");
  EXPECT_EQ(full_->facts()[4].toMap()["parts"].toList()[0].toMap()["tooltip"].toString(),
            QString::fromStdString(*full.sha256));
}

TEST_F(AlertDetailModelTest, HeaderAndMetaLine) {
  Alert alarm = alertOn("alarm", {}, Level::alarm);
  alarm.device = "MacBook de Léa";
  Alert summary = alertOn("summary", {}, Level::summary);
  summary.rule = "";
  Alert withDetail = alertOn("detail", {});
  withDetail.detail = TextMap{{"headline", "Le titre du daemon"}, {"explain", ""}};
  ASSERT_NO_FATAL_FAILURE(start({alarm, summary, withDetail}));
  struct Case {
    std::string id, header, tag, metaStart, metaEnd, headline, explanation;
  } cases[] = {
      {"alarm", "Corvane — alarme", "ALARME", "ID7 · aujourd'hui ", " · MacBook de Léa", "Titre",
       "Résumé"},
      {"summary", "Corvane — résumé", "RÉSUMÉ", "aujourd'hui ", " · Mac de test", "Titre",
       "Résumé"},
      {"detail", "Corvane — alerte", "ALERTE", "ID7 · ", " · Mac de test", "Le titre du daemon",
       "Résumé"},
      {"nope", "Corvane — alarme", "ALARME", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto m = open(c.id);
    EXPECT_EQ(m->present(), c.id != "nope");
    EXPECT_EQ(m->header().toStdString(), c.header);
    EXPECT_EQ(m->levelTagText().toStdString(), c.tag);
    const std::string meta = m->metaLine().toStdString();
    EXPECT_TRUE(meta.starts_with(c.metaStart) && meta.ends_with(c.metaEnd)) << meta;
    EXPECT_EQ(m->headline().toStdString(), c.headline);
    EXPECT_EQ(m->explanation().toStdString(), c.explanation);
  }
}

// The daemon stops launch items only: the window offers the stop there and nowhere else, and
// sends no stop it would refuse.
TEST_F(AlertDetailModelTest, OffersTheStopWhereTheDaemonCanStop) {
  struct Case {
    std::string id;
    std::vector<std::string> kinds;
    bool stop;
  } cases[] = {
      {"daemon", {"launch_daemon"}, true},
      {"agent", {"launch_agent"}, true},
      {"helper", {"privileged_helper"}, true},
      {"secret", {"secret"}, false},
      {"login", {"login_item"}, false},
      {"port", {"listen_port"}, false},
      {"nothing", {}, false},
      {"burst", {"secret", "launch_agent"}, true},
  };
  std::vector<Alert> all;
  for (const auto& c : cases) {
    std::vector<Item> items;
    for (const auto& k : c.kinds) items.push_back(itemOf(k, k + ":" + c.id));
    all.push_back(alertOn(c.id, items));
  }
  ASSERT_NO_FATAL_FAILURE(start(all));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].id);
    EXPECT_EQ(offersStop(all[i]), cases[i].stop);
    auto m = open(cases[i].id);
    EXPECT_EQ(m->offersStopValue(), cases[i].stop);
  }
  auto secret = open("secret");
  secret->perform("stop");
  EXPECT_TRUE(secret->busy().isEmpty());
  QTest::qWait(50);
  EXPECT_EQ(std::count(h_.link->calls.begin(), h_.link->calls.end(), "stop"), 0);
}

TEST_F(AlertDetailModelTest, RefusalsReadInFrenchAndTheButtonsComeBack) {
  ASSERT_NO_FATAL_FAILURE(start({alertOn("a1", {itemOf("launch_daemon", "launch_daemon:x")})}));
  struct Case {
    std::string daemonSays, shown;
  } cases[] = {
      {"rien n'a pu être arrêté : launch_daemon:x: stop: \"/x\" is outside the allowed launch "
       "directories",
       "rien n'a pu être arrêté, l'élément est resté en place."},
      {"l'alerte n'est plus ouverte", "l'alerte n'est plus ouverte"},
  };
  auto m = open("a1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.daemonSays);
    h_.link->handlers["stop"] = [&](const DaemonTransport::Params&) -> Result<std::string> {
      return Fail(c.daemonSays);
    };
    m->perform("stop");
    EXPECT_EQ(m->busy(), "stop");
    EXPECT_FALSE(m->decisionsEnabled());
    EXPECT_FALSE(m->error().isValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->busy().isEmpty(); }, kWaitMs));
    EXPECT_EQ(m->error().toString().toStdString(), c.shown);
    EXPECT_TRUE(m->isOpen());
    EXPECT_TRUE(m->decisionsEnabled());
  }
  EXPECT_TRUE(h_.removedNotifications.empty());
  // The link drops: no decision is offered.
  h_.link->report(LinkState::down("perdu"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m->decisionsEnabled(); }, kWaitMs));
}

TEST_F(AlertDetailModelTest, ADecisionLeavesTheOutcomeAndRemovesTheNotification) {
  Item secret = itemOf("secret", "secret:gh");
  ASSERT_NO_FATAL_FAILURE(
      start({alertOn("a1", {itemOf("launch_agent", "launch_agent:x")}), alertOn("a2", {secret})}));
  struct Case {
    std::string id, action;
    AlertStatus status;
    std::string label, color, done;
    bool poste;
  } cases[] = {
      {"a1", "stop", AlertStatus::stopped, "Arrêté", "textSecondary",
       "Arrêté et mis en quarantaine. Restaurable depuis Mon poste.", true},
      {"a2", "approve", AlertStatus::approved, "Approuvé", "greenSoft",
       "Vous avez confirmé que c'est vous. L'élément entre dans la photo de référence.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Alert after =
        *std::find_if(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == c.id; });
    after.status = c.status;
    h_.link->reply(c.action, encodeRecord(after));
    auto m = open(c.id);
    ASSERT_TRUE(m->isOpen());
    m->perform(QString::fromStdString(c.action));
    EXPECT_EQ(m->busy().toStdString(), c.action);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->busy().isEmpty(); }, kWaitMs));
    EXPECT_FALSE(m->isOpen());
    EXPECT_EQ(m->statusLabel().toStdString(), c.label);
    EXPECT_EQ(m->statusColor().toStdString(), c.color);
    EXPECT_EQ(m->doneMessageText().toStdString(), c.done);
    EXPECT_EQ(m->offersPoste(), c.poste);
    EXPECT_EQ(h_.removedNotifications.back(), c.id);
    if (c.poste) {
      m->openPoste();
      EXPECT_TRUE(h_.windows.window("poste"));
    }
  }
}

// A decision taken elsewhere, or an alert the store learns later, shows as soon as the store
// knows it.
TEST_F(AlertDetailModelTest, FollowsTheStoresKnownAlerts) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  auto m = open("late");
  EXPECT_FALSE(m->present());
  Alert late = alertOn("late", {itemOf("launch_daemon", "launch_daemon:late")});
  late.status = AlertStatus::watch;
  h_.link->reply("watch", encodeRecord(late));
  std::optional<Result<Alert>> done;
  h_.store->act("late", AlertAction::watch, [&](Result<Alert> r) { done = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->present(); }, kWaitMs));
  EXPECT_EQ(m->doneMessageText(), "Reste signalé. Corvane vous le rappellera demain.");
}

}  // namespace
}  // namespace corvane::app
