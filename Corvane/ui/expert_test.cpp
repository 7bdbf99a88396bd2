#include "Corvane/ui/expert.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace corvane::app {
namespace {

Alert alertAt(std::string id, Level level, int minute) {
  Alert a;
  a.id = std::move(id);
  a.level = level;
  a.at = QDateTime(QDate(2026, 5, 1), QTime(10, minute), QTimeZone::utc());
  return a;
}

std::vector<std::string> ids(const std::vector<Alert>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.id);
  return out;
}

TEST(ExpertOrder, SeverityThenNewestAndStable) {
  std::vector<Alert> list = {
      alertAt("alert-new", Level::alert, 30), alertAt("alarm-1", Level::alarm, 10),
      alertAt("summary", Level::summary, 50), alertAt("alarm-2", Level::alarm, 10),
      alertAt("alarm-new", Level::alarm, 20)};
  sortBySeverity(list);
  EXPECT_EQ(ids(list),
            (std::vector<std::string>{"alarm-new", "alarm-1", "alarm-2", "alert-new", "summary"}));
  std::vector<Alert> journal = {alertAt("A", Level::alert, 0), alertAt("B", Level::alert, 2),
                                alertAt("C", Level::summary, 2)};
  sortByTimeDescending(journal);
  EXPECT_EQ(ids(journal), (std::vector<std::string>{"B", "C", "A"}));
}

InventoryEntry entry(std::string name, ItemState state, bool apple = false) {
  InventoryEntry e;
  e.item.name = std::move(name);
  e.item.key = "k:" + e.item.name;
  e.item.signer.apple = apple;
  e.state = state;
  return e;
}

TEST(ExpertOrder, RowsByStateThenFinderName) {
  std::vector<InventoryEntry> list = {
      entry("b", ItemState::watch),          entry("a", ItemState::pending),
      entry("c", ItemState::baseline),       entry("d", ItemState::quarantined),
      entry("file10", ItemState::reference), entry("file2", ItemState::reference)};
  sortEntries(list);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "b", "c", "file2", "file10"}));
}

TEST(ExpertRemoval, CommandsQuoteForTheShell) {
  struct Case {
    std::string kind, path;
    std::optional<std::string> target;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"launch_agent",
       "/Users/c/Library/LaunchAgents/x.plist",
       "/opt/x",
       {"launchctl bootout gui/$(id -u) \"/Users/c/Library/LaunchAgents/x.plist\"",
        "sudo rm \"/Users/c/Library/LaunchAgents/x.plist\"", "sudo rm \"/opt/x\""}},
      {"login_item",
       "/L/a.plist",
       std::nullopt,
       {"sudo launchctl bootout system \"/L/a.plist\"", "sudo rm \"/L/a.plist\""}},
      {"privileged_helper",
       R"(/L/a"b$c`d\e)",
       std::nullopt,
       {R"(sudo launchctl bootout system "/L/a\"b\$c\`d\\e")", R"(sudo rm "/L/a\"b\$c\`d\\e")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Item i;
    i.kind = Kind{c.kind};
    i.path = c.path;
    i.target = c.target;
    EXPECT_EQ(removalCommands(i), c.want);
  }
}

TEST(ExpertAlertTexts, FingerprintGroupAndFooter) {
  EXPECT_EQ(shortFingerprint("0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(shortFingerprint(std::string(56, 'a') + "12345678"), "aaaaaa…12345678");

  Alert a;
  EXPECT_EQ(groupNote(a), "");
  EXPECT_EQ(footerNote(a),
            "« Arrêter » désactive l'élément et en garde une copie. Rien n'est supprimé ; tout se "
            "restaure depuis Mon poste.");
  for (const char* k : {"launch_daemon", "launch_agent", "cron"}) {
    Item i;
    i.kind = Kind{k};
    a.items.push_back(i);
  }
  EXPECT_EQ(groupNote(a),
            "Arrivé avec 2 autres changements dans la même minute : launchagent, tâche cron. "
            "Regroupés ici.");
  EXPECT_EQ(footerNote(a),
            "« Arrêter » décharge le service et garde une copie du fichier. Rien n'est supprimé ; "
            "tout se restaure depuis Mon poste.");
  a.items.resize(1);
  a.detail = TextMap{{"group", "Arrivé en lot."}};
  EXPECT_EQ(groupNote(a), "Arrivé en lot.");
}

TEST(ExpertReferenceRow, LineAndSigner) {
  std::vector<InventoryEntry> ref;
  for (int i = 0; i < 300; ++i)
    ref.push_back(entry("com.apple.x" + std::to_string(i), ItemState::reference, true));
  EXPECT_EQ(referenceSummaryLine(ref), "com.apple.* · 300 éléments");
  EXPECT_EQ(referenceSummarySigner(ref), "Apple");
  ref[7].item.name = "Com.apple.y";
  ref[8].item.signer.apple = false;
  EXPECT_EQ(referenceSummaryLine(ref), "300 éléments du système");
  EXPECT_EQ(referenceSummarySigner(ref), "—");
}

TEST(ExpertSelection, TakeEmptiesThePendingSection) {
  PosteSelection& s = PosteSelection::shared();
  s.setPending("journal");
  EXPECT_EQ(s.take(), "journal");
  EXPECT_EQ(s.pending(), "");
  EXPECT_EQ(s.take(), "");
}

}  // namespace
}  // namespace corvane::app
