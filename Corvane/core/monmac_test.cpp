#include "Corvane/core/monmac.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace corvane::app {
namespace {

Signer apple() {
  Signer s;
  s.status = SignerStatus::signed_;
  s.name = "Software Signing";
  s.apple = true;
  return s;
}
Signer by(std::string identity) {
  Signer s;
  s.status = SignerStatus::signed_;
  s.name = std::move(identity);
  return s;
}
Signer none() {
  Signer s;
  s.status = SignerStatus::unsigned_;
  return s;
}

InventoryEntry entry(std::string key, std::string kind, Signer signer,
                     ItemState state = ItemState::baseline, std::string program = "") {
  InventoryEntry e;
  e.item.kind = Kind{std::move(kind)};
  e.item.key = key;
  e.item.name = key.substr(key.find(':') + 1);
  e.item.signer = std::move(signer);
  if (!program.empty()) e.item.meta = TextMap{{"program", program}};
  e.state = state;
  return e;
}

Alert alertOn(std::string id, std::string key, Level level) {
  Alert a;
  a.id = std::move(id);
  a.level = level;
  Item it;
  it.key = std::move(key);
  a.items.push_back(it);
  return a;
}

// A group as the table writes it: name, entry keys, verdict, alert id ("" for none).
struct Want {
  std::string name;
  std::vector<std::string> keys;
  Verdict verdict;
  std::string alert;
};

TEST(StartupGroupsTest, GroupsByPublisherWorstFirst) {
  const std::vector<Alert> summaryThenAlarm = {
      alertOn("s1", "launch_agent:com.two.first", Level::summary),
      alertOn("a1", "launch_agent:com.two.second", Level::alarm)};
  struct Case {
    std::string name;
    std::vector<InventoryEntry> startup;
    std::vector<Alert> open;
    std::vector<Want> want;
  } cases[] = {
      {"Apple's items under macOS, reference entries left out",
       {entry("launch_daemon:com.apple.a", "launch_daemon", apple()),
        entry("launch_agent:com.apple.b", "launch_agent", apple(), ItemState::approved),
        entry("launch_agent:com.apple.c", "launch_agent", apple(), ItemState::reference)},
       {},
       {{"macOS", {"launch_daemon:com.apple.a", "launch_agent:com.apple.b"}, Verdict::normal, ""}}},
      {"only reference entries: no group",
       {entry("launch_daemon:com.apple.a", "launch_daemon", apple(), ItemState::reference)},
       {},
       {}},
      {"two legal-form spellings of one company",
       {entry("launch_agent:com.acme.one", "launch_agent",
              by("Developer ID Application: Acme, Inc. (TEAM1)")),
        entry("launch_daemon:com.acme.two", "launch_daemon",
              by("Developer ID Application: Acme Inc (TEAM2)"))},
       {},
       {{"Acme",
         {"launch_agent:com.acme.one", "launch_daemon:com.acme.two"},
         Verdict::normal,
         ""}}},
      {"an unsigned item goes by its display name",
       {entry("launch_agent:com.orbit.updater", "launch_agent", none())},
       {},
       {{"Orbit", {"launch_agent:com.orbit.updater"}, Verdict::normal, ""}}},
      {"a pending item carries its finding; a watched one is to check",
       {entry("launch_agent:com.acme.one", "launch_agent", by("Acme Ltd")),
        entry("launch_daemon:com.sneaky.agent", "launch_daemon", none(), ItemState::pending),
        entry("launch_agent:com.zed.helper", "launch_agent", by("Zed GmbH"), ItemState::watch)},
       {alertOn("p1", "launch_daemon:com.sneaky.agent", Level::alert)},
       {{"Sneaky", {"launch_daemon:com.sneaky.agent"}, Verdict::check, "p1"},
        {"Zed", {"launch_agent:com.zed.helper"}, Verdict::check, ""},
        {"Acme", {"launch_agent:com.acme.one"}, Verdict::normal, ""}}},
      {"an alarm on any entry makes the group dangerous; its alert is the first in entry order",
       {entry("launch_agent:com.acme.one", "launch_agent", by("Acme")),
        entry("launch_agent:com.two.first", "launch_agent", by("Two SAS")),
        entry("launch_agent:com.two.second", "launch_agent", by("Two SAS"), ItemState::pending)},
       summaryThenAlarm,
       {{"Two",
         {"launch_agent:com.two.first", "launch_agent:com.two.second"},
         Verdict::danger,
         "s1"},
        {"Acme", {"launch_agent:com.acme.one"}, Verdict::normal, ""}}},
      {"a stopped item named by a burst alarm is neither dangerous nor to look at",
       {entry("launch_daemon:com.two.first", "launch_daemon", by("Two SAS"),
              ItemState::quarantined),
        entry("launch_agent:com.two.second", "launch_agent", by("Two SAS"), ItemState::pending)},
       {alertOn("b1", "launch_daemon:com.two.first", Level::alarm)},
       {{"Two",
         {"launch_daemon:com.two.first", "launch_agent:com.two.second"},
         Verdict::check,
         ""}}},
      {"equal verdicts sort by name whatever the letter case",
       {entry("launch_agent:b", "launch_agent", by("Beta")),
        entry("launch_agent:a", "launch_agent", by("acme")),
        entry("launch_agent:c", "launch_agent", by("Ça Corp."))},
       {},
       {{"acme", {"launch_agent:a"}, Verdict::normal, ""},
        {"Beta", {"launch_agent:b"}, Verdict::normal, ""},
        {"Ça", {"launch_agent:c"}, Verdict::normal, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto groups = startupGroups(c.startup, [&](const std::string& key) -> std::optional<Alert> {
      for (const auto& a : c.open)
        for (const auto& it : a.items)
          if (it.key == key) return a;
      return std::nullopt;
    });
    ASSERT_EQ(groups.size(), c.want.size());
    for (size_t i = 0; i < groups.size(); ++i) {
      SCOPED_TRACE(c.want[i].name);
      EXPECT_EQ(groups[i].name, c.want[i].name);
      std::vector<std::string> keys;
      for (const auto& e : groups[i].entries) keys.push_back(e.item.key);
      EXPECT_EQ(keys, c.want[i].keys);
      EXPECT_EQ(groups[i].verdict, c.want[i].verdict);
      EXPECT_EQ(groups[i].alert ? groups[i].alert->id : "", c.want[i].alert);
    }
  }
}

TEST(StartupGroupsTest, SecondLineAndChip) {
  auto group = [](std::vector<InventoryEntry> entries, Verdict v = Verdict::normal) {
    return StartupGroup{"g", std::move(entries), v, std::nullopt};
  };
  const Signer acme = by("Developer ID Application: Acme LLC (T)");
  struct Case {
    StartupGroup g;
    std::string line;
    StartupChip chip;
  } cases[] = {
      {group({entry("launch_daemon:com.apple.x", "launch_daemon", apple())}),
       "Fourni par Apple. Démarre avec le Mac et tourne en arrière-plan.",
       {"Normal", "greenSoft"}},
      {group({entry("launch_agent:f", "launch_agent", acme, ItemState::baseline,
                    "/Applications/Foo.app/Contents/MacOS/foo"),
              entry("launch_agent:b", "launch_agent", acme, ItemState::baseline,
                    "/Applications/Bar.app/Contents/MacOS/bar")}),
       "Bar, Foo · de la société Acme LLC. Démarre quand vous ouvrez votre session.",
       {"Normal", "greenSoft"}},
      {group({entry("launch_agent:f", "launch_agent", acme, ItemState::quarantined,
                    "/Applications/Foo.app/Contents/MacOS/foo"),
              entry("privileged_helper:f2", "privileged_helper", acme, ItemState::baseline,
                    "/Applications/Foo.app/Contents/MacOS/helper")}),
       "2 éléments · de la société Acme LLC. Démarre quand vous ouvrez votre session.",
       {"Arrêté", "textSecondary"}},
      {group({entry("login_item:x", "login_item", none(), ItemState::quarantined)}, Verdict::check),
       "Signé par personne. S'ouvre quand vous ouvrez votre session.",
       {"À vérifier", "amberSoft"}},
      {group({entry("cron:x", "cron", Signer{}, ItemState::pending)}, Verdict::danger),
       "Auteur inconnu. Tâche qui revient à heure fixe.",
       {"Dangereux", "redSoft"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(startupSecondLine(c.g), c.line);
    EXPECT_EQ(startupChip(c.g), c.chip);
  }
}

TEST(StartupGroupsTest, ToggleAfterEightGroups) {
  EXPECT_EQ(startupToggleText(8, false), "");
  EXPECT_EQ(startupToggleText(9, false), "Tout voir (9)");
  EXPECT_EQ(startupToggleText(9, true), "Afficher moins");
}

TEST(MonMacTest, DomainTexts) {
  auto d = [](Category c, Verdict v, int64_t total, int64_t open) {
    DomainStatus s(c, {}, std::nullopt);
    s.verdict = v;
    s.total = total;
    s.open = open;
    return s;
  };
  struct Case {
    DomainStatus s;
    std::string want;
  } cases[] = {
      {d(Category::secrets, Verdict::normal, 0, 0), "aucune clé laissée en clair"},
      {d(Category::network, Verdict::normal, 0, 0), "rien à signaler"},
      {d(Category::drivers, Verdict::normal, 0, 0), "aucun pilote ajouté"},
      {d(Category::management, Verdict::normal, 0, 0), "aucune · le Mac est à vous"},
      {d(Category::remote, Verdict::normal, 0, 0), "aucun outil · personne"},
      {d(Category::network, Verdict::normal, 1, 0), "1 élément · tout est normal"},
      {d(Category::startup, Verdict::check, 3, 2), "3 éléments · 2 à vérifier"},
      {d(Category::startup, Verdict::danger, 9, 4), "4 à traiter maintenant"},
  };
  for (const auto& c : cases) EXPECT_EQ(domainDetail(c.s), c.want);

  EXPECT_EQ(summarySentence(0, 0), "Votre Mac va bien. Rien à faire.");
  EXPECT_EQ(summarySentence(1, 0), "Votre Mac va bien. 1 domaine a un point à vérifier.");
  EXPECT_EQ(summarySentence(2, 0), "Votre Mac va bien. 2 domaines ont un point à vérifier.");
  EXPECT_EQ(summarySentence(2, 1), "Un domaine demande votre attention tout de suite.");
  EXPECT_EQ(summarySentence(0, 3), "3 domaines demandent votre attention tout de suite.");
  EXPECT_EQ(centreTitle(Verdict::check), "Protégé");
  EXPECT_EQ(centreTitle(Verdict::danger), "En danger");
  EXPECT_EQ(centreLine(0), "aucun danger");
  EXPECT_EQ(centreLine(1), "1 à traiter");
  EXPECT_EQ(donutAccessibleLabel(7, 2, 1), "Bilan : 7 domaines normaux, 2 à vérifier, 1 dangereux");
  EXPECT_EQ(segmentTooltip(d(Category::secrets, Verdict::check, 0, 0)),
            "Clés d'accès : À vérifier");
}

TEST(MonMacTest, DisplayOrderAndFreshness) {
  Counts counts;
  counts.byCategory[Category::software] = {.total = 40, .pending = 1};
  counts.byCategory[Category::startup] = {.total = 12, .pending = 0};
  std::vector<Alert> open = {alertOn("x", "k", Level::alarm)};
  open[0].items[0].kind = Kind{"secret"};
  open.push_back(alertOn("y", "k2", Level::summary));
  open[1].items[0].kind = Kind{"listen_port"};
  auto order = displayOrder(DomainStatus::all(open, counts));
  std::vector<Category> cats;
  for (const auto& s : order) cats.push_back(s.category);
  EXPECT_EQ(cats, (std::vector<Category>{Category::secrets, Category::network, Category::software,
                                         Category::startup, Category::rootProcesses,
                                         Category::drivers, Category::management, Category::remote,
                                         Category::accounts, Category::protections}));

  const Date now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  const auto all = DomainStatus::all(open, counts);
  EXPECT_EQ(freshnessLine(all, false, std::nullopt, now), "10 domaines surveillés, 52 éléments.");
  EXPECT_EQ(freshnessLine(all, false, now.addSecs(-125), now),
            "10 domaines surveillés, 52 éléments. Vérifié il y a 2 min.");
  EXPECT_EQ(freshnessLine({}, true, now, now),
            "10 domaines surveillés, 0 éléments. Vérification en cours…");
}

TEST(MonMacTest, DonutHitTest) {
  struct Case {
    double x, y;
    std::optional<int> want;
  } cases[] = {
      {105, 105 - 80, 0},               // straight above the centre: the first segment
      {104.9, 105 - 80, 9},             // just left of it: the last
      {105 + 80, 105, 2},               // three o'clock: a quarter of ten segments
      {105, 105 - 70, 0},               // the ring's inner edge
      {105, 105 - 69.5, std::nullopt},  // the hole
      {105, 105 + 105, 5},              // the bottom of the inscribed circle, inside R + 4
      {2, 2, std::nullopt},             // a corner, outside the circle
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(donutSegmentAt(210, 10, c.x, c.y), c.want);
  }
  EXPECT_EQ(donutSegmentAt(210, 0, 105, 25), std::nullopt);
}

}  // namespace
}  // namespace corvane::app
