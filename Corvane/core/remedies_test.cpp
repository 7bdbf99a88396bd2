#include "Corvane/core/remedies.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <algorithm>

namespace corvane::app {
namespace {

Alert alert(std::string id, std::vector<std::string> kinds, Level level = Level::alert,
            AlertStatus status = AlertStatus::open) {
  Alert a;
  a.id = std::move(id);
  a.level = level;
  a.status = status;
  for (auto& k : kinds) {
    Item it;
    it.kind = Kind{k};
    it.key = "k";
    it.name = "n";
    a.items.push_back(std::move(it));
  }
  return a;
}

TEST(RemediesTest, FixOfEachKind) {
  auto daemon = alert("a", {"launch_daemon"});
  daemon.items[0].path = "/Library/LaunchDaemons/x.plist";
  auto watched = daemon;
  watched.status = AlertStatus::watch;
  auto xprotect = alert("b", {"protection"});
  xprotect.items[0].key = "protection:xprotect";
  auto update = xprotect;
  update.items[0].key = "protection:auto_update_macos";
  auto noPath = alert("c", {"kext"});
  noPath.items[0].path = "";
  struct Case {
    Alert a;
    std::optional<Fix> want;
  } cases[] = {
      {daemon, Fix{Fix::Stop{}}},
      {watched, Fix{Fix::Reveal{"/Library/LaunchDaemons/x.plist"}}},
      {xprotect,
       Fix{Fix::Settings{"x-apple.systempreferences:com.apple.preference.security?General",
                         "Ouvrir le réglage"}}},
      {update, Fix{Fix::Settings{"x-apple.systempreferences:com.apple.preferences.softwareupdate",
                                 "Ouvrir le réglage"}}},
      {alert("d", {"listen_port"}),
       Fix{Fix::Settings{"x-apple.systempreferences:com.apple.preferences.sharing",
                         "Ouvrir le partage"}}},
      {alert("e", {"mdm_enrollment"}),
       Fix{Fix::Settings{"x-apple.systempreferences:com.apple.preferences.configurationprofiles",
                         "Voir les profils"}}},
      {alert("f", {"account"}),
       Fix{Fix::Settings{"x-apple.systempreferences:com.apple.preferences.users",
                         "Ouvrir les comptes"}}},
      {alert("g", {"login_item"}),
       Fix{Fix::Settings{"x-apple.systempreferences:com.apple.LoginItems-Settings.extension",
                         "Ouvrir le réglage"}}},
      {noPath, std::nullopt},
      {alert("h", {}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Fix::forAlert(c.a), c.want) << c.a.id;
  auto fw = xprotect.items[0];
  fw.key = "protection:firewall";
  EXPECT_EQ(protectionSettingsURL(fw),
            "x-apple.systempreferences:com.apple.preference.security?Firewall");
  fw.key = "filevault";
  EXPECT_EQ(protectionSettingsURL(fw),
            "x-apple.systempreferences:com.apple.preference.security?FileVault");
}

TEST(RemediesTest, DomainVerdicts) {
  Counts counts;
  counts.byCategory[Category::drivers] = {.total = 7, .pending = 3};
  counts.byCategory[Category::network] = {.total = 2, .pending = 0};
  std::vector<Alert> open = {alert("1", {"listen_port"}, Level::summary)};
  auto all = DomainStatus::all(open, counts);
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[2].category, Category::drivers);
  EXPECT_EQ(all[2].verdict, Verdict::check);
  EXPECT_EQ(all[2].open, 3);
  EXPECT_EQ(all[2].total, 7);
  EXPECT_EQ(all[5].verdict, Verdict::check);
  EXPECT_EQ(all[5].open, 1);
  EXPECT_EQ(all[0].verdict, Verdict::normal);
  EXPECT_EQ(overall(all), Verdict::check);

  open.push_back(alert("2", {}, Level::alarm));
  all = DomainStatus::all(open, counts);
  EXPECT_EQ(all[0].verdict, Verdict::danger);
  EXPECT_EQ(overall(all), Verdict::danger);

  auto empty = DomainStatus::all({}, std::nullopt);
  EXPECT_TRUE(std::ranges::all_of(empty, [](const DomainStatus& s) {
    return s.verdict == Verdict::normal && s.total == 0 && s.open == 0;
  }));
  EXPECT_EQ(overall(empty), Verdict::normal);
  EXPECT_EQ(overall(std::vector<DomainStatus>{}), Verdict::normal);
  EXPECT_EQ(label(Verdict::check), "À vérifier");
  EXPECT_EQ(label(Verdict::danger), "Dangereux");
}

TEST(RemediesTest, FindingOrder) {
  auto at = [](Alert a, int secs) {
    a.at = QDateTime::fromSecsSinceEpoch(1'700'000'000 + secs, QTimeZone::utc());
    return a;
  };
  std::vector<Alert> list = {
      at(alert("software", {"package"}, Level::summary), 50),
      at(alert("secretsOld", {"secret"}, Level::summary), 10),
      at(alert("alert", {"kext"}, Level::alert), 20),
      at(alert("alarm", {"kext"}, Level::alarm), 0),
      at(alert("bare", {}, Level::summary), 60),
  };
  std::ranges::sort(list, findingPrecedes);
  std::vector<std::string> ids;
  for (const auto& a : list) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"alarm", "alert", "secretsOld", "bare", "software"}));
  EXPECT_FALSE(findingPrecedes(list[0], list[0]));
}

TEST(RemediesTest, SortFindingsKeepsTiesInTheirOrder) {
  auto at = [](Alert a, int secs) {
    a.at = QDateTime::fromSecsSinceEpoch(1'700'000'000 + secs, QTimeZone::utc());
    return a;
  };
  // A summary on a secret ranks with alerts; two equal findings keep the order given.
  std::vector<Alert> list = {
      at(alert("startupTip", {"launch_agent"}, Level::summary), 30),
      at(alert("tieB", {"kext"}, Level::alert), 5),
      at(alert("tieA", {"kext"}, Level::alert), 5),
      at(alert("secret", {"secret"}, Level::summary), 1),
  };
  sortFindings(list);
  std::vector<std::string> ids;
  for (const auto& a : list) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tieB", "tieA", "secret", "startupTip"}));
  EXPECT_EQ(findingRank(list[2]), 1);
  EXPECT_EQ(findingRank(list[3]), 2);
}

}  // namespace
}  // namespace corvane::app
