#include "Corvane/core/typography.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

TEST(FrenchTypography, BindsWhereAFrenchLineMustNotEnd) {
  const QString nb(QChar(0x00A0)), wj(QChar(0x2060));
  const struct {
    QString in, out;
  } cases[] = {
      {"le fichier « dev.pelmor.corvane » de la fenêtre",
       "le fichier «" + nb + "dev.pelmor.corvane" + nb + "» de la fenêtre"},
      {"Dans le Terminal : tapez ; prêt ? Oui ! Bien reçu.", "Dans le Terminal" + nb + ": tapez" +
                                                                 nb + "; prêt" + nb + "? Oui" + nb +
                                                                 "! Bien" + nb + "reçu."},
      // Only a space that is there: times, addresses and a colon glued to its word stay.
      {"à 14:30 sur https://corvane.app/x:y", "à 14:30 sur https://corvane.app/x:y"},
      {"puis ouvrez-le depuis le dossier Applications",
       "puis ouvrez-" + wj + "le depuis le dossier Applications"},
      // A hyphen inside a word, or before a word that only starts like a pronoun, may break.
      {"E-mail et peut-être les lecteurs", "E-mail et peut-être les lecteurs"},
      {"dans /etc/corvane/config.yaml, et ses secrets",
       "dans /" + wj + "etc/corvane/config.yaml, et ses secrets"},
      {"/Library/LaunchDaemons/x.plist est là, plus la sortie",
       "/" + wj + "Library/LaunchDaemons/x.plist est là, plus la" + nb + "sortie"},
      // A short last word of each paragraph stays with the word before it.
      {"Valable jusqu'au 3 janvier, une seule fois.\nDeuxième paragraphe qui finit bien",
       "Valable jusqu'au 3 janvier, une seule" + nb + "fois.\nDeuxième paragraphe qui finit" + nb +
           "bien"},
      {"un mot anticonstitutionnellement", "un mot anticonstitutionnellement"},
      {"Seul", "Seul"},
      {"", ""},
      {"  ", "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.toStdString());
    EXPECT_EQ(frenchTypography(c.in), c.out);
    // Applied twice, nothing more changes: views may pass a text that already went through.
    EXPECT_EQ(frenchTypography(c.out), c.out);
  }
}

}  // namespace
}  // namespace corvane::app
