#include "Corvane/core/labels.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

Item item(std::string kind, std::optional<std::string> owner = std::nullopt,
          std::optional<TextMap> meta = std::nullopt) {
  Item it;
  it.kind = Kind{std::move(kind)};
  it.key = "k";
  it.owner = std::move(owner);
  it.meta = std::move(meta);
  return it;
}

TEST(LabelsTest, KindsCategoriesLevels) {
  EXPECT_EQ(label(Kind{"launch_daemon"}), "LaunchDaemon");
  EXPECT_EQ(label(Kind{"login_item"}), "Élément d'ouverture");
  EXPECT_EQ(label(Kind{"av_exclusion"}), "av_exclusion");
  EXPECT_EQ(label(Kind{"Launch_Daemon"}), "Launch_Daemon");
  EXPECT_EQ(title(Category::rootProcesses), "Processus root");
  EXPECT_EQ(subtitle(Category::software), "Paquets et applications installés");
  EXPECT_EQ(plainTitle(Category::secrets), "Clés d'accès");
  EXPECT_EQ(label(Level::summary), "résumé");
  EXPECT_EQ(plainLabel(Level::alert), "À faire");
}

TEST(LabelsTest, ItemSubtitleAndSigner) {
  struct Case {
    Item it;
    const char* want;
  } cases[] = {
      {item("cron", "root", TextMap{{"note", ""}}), "Tâche cron"},  // the note wins, even empty
      {item("cron"), "Tâche cron"},
      {item("cron", "root"), "Tâche cron · root"},
      {item("vpn", "root", TextMap{{"note", "toujours actif"}}), "VPN · toujours actif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(subtitle(c.it), c.want);
  }
  Item s = item("kext");
  s.signer.status = SignerStatus::signed_;
  EXPECT_EQ(signerLabel(s), "Signé");
  s.signer.apple = true;
  EXPECT_EQ(signerLabel(s), "Apple");
  s.signer.name = "";
  EXPECT_EQ(signerLabel(s), "");
  s.signer.status = SignerStatus::unsigned_;
  EXPECT_EQ(signerLabel(s), "Non signé");
  s.signer.status = SignerStatus::invalid;
  EXPECT_EQ(signerLabel(s), "Signature invalide");
  s.signer = Signer{SignerStatus::package, std::nullopt, std::nullopt, false, false};
  EXPECT_EQ(signerLabel(s), "Paquet");
  s.signer = Signer{};
  EXPECT_EQ(signerLabel(s), "—");
}

TEST(LabelsTest, Dates) {
  Date now = QDateTime(QDate(2024, 5, 2), QTime(0, 1), Qt::LocalTime).toUTC();
  struct Case {
    qint64 ago;
    std::string want;
  } cases[] = {
      {-60, "il y a 0 s"},     {59, "il y a 59 s"},  {60, "il y a 1 min"},
      {3599, "il y a 59 min"}, {3600, "il y a 1 h"}, {86399, "il y a 23 h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ago);
    EXPECT_EQ(relativeAge(now.addSecs(-c.ago), now), c.want);
  }
  EXPECT_EQ(relativeAge(now.addSecs(-86400), now), "le 1 mai");
  Date lateYesterday = QDateTime(QDate(2024, 5, 1), QTime(23, 59), Qt::LocalTime).toUTC();
  EXPECT_EQ(dayLabel(lateYesterday, now), "hier");
  EXPECT_EQ(dayLabel(now, now), "aujourd'hui");
  EXPECT_EQ(dayLabel(lateYesterday.addDays(-1), now), "30 avr.");
  EXPECT_EQ(timeLabel(now.addSecs(-30), now), "00:00");
  EXPECT_EQ(timeLabel(lateYesterday, now), "1 mai");
  EXPECT_EQ(shortDate(QDateTime(QDate(2024, 1, 9), QTime(12, 0), Qt::LocalTime)), "9 janv.");
}

TEST(LabelsTest, DecisionTexts) {
  EXPECT_EQ(ownerMessage("rien n'a pu être arrêté : secret:gh: stop: secret items are not "
                         "supported"),
            "rien n'a pu être arrêté, l'élément est resté en place.");
  EXPECT_EQ(failureText("Le service Corvane ne répond pas."),
            "Ça n'a pas marché : Le service Corvane ne répond pas.");
  EXPECT_EQ(doneMessage(AlertStatus::stopped, Presentation::simple),
            "Arrêté et mis de côté. Vous pouvez le remettre depuis « Mon Mac ».");
  EXPECT_EQ(doneMessage(AlertStatus::open, Presentation::expert), "");
  EXPECT_EQ(doneMessage(AlertStatus::approved, Presentation::expert),
            "Vous avez confirmé que c'est vous. L'élément entre dans la photo de référence.");
}

}  // namespace
}  // namespace corvane::app
