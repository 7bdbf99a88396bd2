#include "Corvane/ui/look.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextLayout>
#include <thread>
#include <vector>

#include "Corvane/core/labels.h"
#include "Corvane/ui/kit.h"

namespace corvane::app {
namespace {

TEST(AppFont, KeysCarryOneDecimalAtLeast) {
  EXPECT_EQ(appFontKey("Inter Tight", 13, 400), "Inter Tight|13.0|400.0");
  EXPECT_EQ(appFontKey("JetBrains Mono", 12.5, 400), "JetBrains Mono|12.5|400.0");
}

TEST(AppFont, ShippedFamiliesResolveAtTheirWeight) {
  loadAppFonts();
  for (const char* family : {"Inter Tight", "JetBrains Mono"}) {
    SCOPED_TRACE(family);
    const QFont f = appFont(family, 14, 600);
    EXPECT_EQ(QFontInfo(f).family(), family);
    EXPECT_EQ(f.weight(), 600);
  }
}

TEST(AppFont, MissingFamilyFallsBackAtTheSameSizeAndIsCached) {
  const QFont a = appFont("No Such Family 42", 17, 500);
  EXPECT_EQ(a.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  EXPECT_DOUBLE_EQ(a.pointSizeF(), appFont("Inter Tight", 17, 500).pointSizeF());
  EXPECT_EQ(appFont("No Such Family 42", 17, 500), a);
}

TEST(AppFont, ManyThreadsAgreeOnOneFont) {
  std::vector<QFont> got(8);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&got, i] { got[i] = appFont("JetBrains Mono", 11.5, 300); });
  }
  for (const auto& f : got) EXPECT_EQ(f, got[0]);
}

TEST(NumericWeight, NamedWeights) {
  const std::pair<const char*, int> cases[] = {
      {"medium", 500}, {"semibold", 600}, {"bold", 700},       {"heavy", 800},   {"black", 800},
      {"light", 300},  {"thin", 200},     {"ultraLight", 200}, {"regular", 400}, {"", 400}};
  for (auto [name, w] : cases) EXPECT_EQ(numericWeight(name), w) << name;
}

TEST(StatusIcon, DotColourPerStateAtBothScales) {
  loadAppFonts();
  const std::pair<IconState, QRgb> cases[] = {{IconState::calm, qRgb(0x2F, 0xBF, 0x71)},
                                              {IconState::alert, qRgb(0xFF, 0x7A, 0x4D)},
                                              {IconState::alarm, qRgb(0xE5, 0x48, 0x4D)},
                                              {IconState::offline, qRgb(0x8F, 0x8E, 0x88)}};
  QFont font = appFont("Inter Tight", 15, 500);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  const QFontMetricsF fm(font);
  const double w = fm.horizontalAdvance("cor");
  const double baseline = 18 - (18 - fm.xHeight()) / 2;
  for (double scale : {1.0, 2.0}) {
    for (auto [state, rgb] : cases) {
      const QImage img = statusIconImage(state, scale);
      EXPECT_EQ(img.height(), int(18 * scale));
      EXPECT_EQ(img.width(), int(std::ceil(std::ceil(w + 5.8) * scale)));
      // The centre of the dot, 1.2 after the wordmark and standing on the baseline.
      const QPoint c(int((w + 1.2 + 1.8) * scale), int((baseline - 1.8) * scale));
      const QColor px = img.pixelColor(c);
      EXPECT_EQ(px.rgb(), rgb) << int(state) << " at scale " << scale;
      EXPECT_EQ(px.alpha(), 255);
      // Above the dot is clear.
      EXPECT_EQ(img.pixelColor(QPoint(c.x(), int((baseline - 5) * scale))).alpha(), 0);
    }
  }
}

// In a 22-pixel tray slot the state still reads: a dot of the state's colour about 7 pixels
// across, not the speck the wide picture shrinks to.
TEST(StatusIcon, TrayPictureKeepsTheDotReadable) {
  for (IconState state : {IconState::calm, IconState::alert, IconState::alarm}) {
    SCOPED_TRACE(int(state));
    const QImage img = statusIcon(state).pixmap(QSize(22, 22)).toImage();
    ASSERT_EQ(img.size(), QSize(22, 22));
    const QColor want = dotColor(state);
    int dotPixels = 0;
    for (int y = 0; y < 22; ++y)
      for (int x = 0; x < 22; ++x)
        if (img.pixelColor(x, y).alpha() == 255 && img.pixelColor(x, y).rgb() == want.rgb())
          ++dotPixels;
    EXPECT_GE(dotPixels, 25);
  }
}

TEST(StatusIcon, MadeOncePerStateAndLabelled) {
  EXPECT_EQ(&statusIcon(IconState::alarm), &statusIcon(IconState::alarm));
  EXPECT_EQ(statusIconLabel(IconState::calm), "Corvane, tout va bien");
  EXPECT_EQ(statusIconLabel(IconState::alert), "Corvane, une alerte ouverte");
  EXPECT_EQ(statusIconLabel(IconState::alarm), "Corvane, une alarme ouverte");
  EXPECT_EQ(statusIconLabel(IconState::offline), "Corvane, service arrêté");
}

TEST(Kit, StateLabels) {
  EXPECT_EQ(label(AlertStatus::open), "À traiter");
  EXPECT_EQ(label(AlertStatus::watch), "En observation");
  EXPECT_EQ(label(ItemState::baseline), "Approuvé");
  EXPECT_EQ(label(ItemState::approved), "Approuvé");
  EXPECT_EQ(label(ItemState::pending), "À décider");
  EXPECT_EQ(Labels().itemState("garbage"), "Référence");
}

TEST(Kit, ShieldIsCentredOnItsGrid) {
  const QPainterPath p = shieldPath(QRectF(10, 20, 100, 48));  // s = 2
  const QRectF b = p.boundingRect();
  EXPECT_DOUBLE_EQ(p.elementAt(0).x, 60);  // the top point (midX, minY + 6)
  EXPECT_DOUBLE_EQ(p.elementAt(0).y, 26);
  EXPECT_NEAR(b.left(), 60 - 24 + 10, 1e-9);
  EXPECT_NEAR(b.right(), 60 - 24 + 38, 1e-9);
  EXPECT_NEAR(b.bottom(), 20 + 42, 1e-6);
}

TEST(Kit, CheckMarkStaysAtTheLeft) {
  const QPainterPath p = checkMarkPath(QRectF(3, 4, 48, 24));  // s = 1
  ASSERT_EQ(p.elementCount(), 3);
  EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(8, 16));
  EXPECT_EQ(QPointF(p.elementAt(1)), QPointF(13, 21));
  EXPECT_EQ(QPointF(p.elementAt(2)), QPointF(22, 11));
}

// Qt's line breaker honours what frenchTypography binds: at every width, the texts that broke
// badly on screen never end a line on "«", "ouvrez-" or a lone "/", never start one on ":",
// "?" or "»", and never leave "fois." alone.
TEST(FrenchLineBreaks, LinesNeverEndWhereFrenchForbids) {
  loadAppFonts();
  const QFont font = appFont("Inter Tight", 13, 400);
  const char* texts[] = {
      "Touchez « Ouvrir », puis faites glisser le fichier « dev.pelmor.corvane.desktopd » de la "
      "fenêtre du Finder dans la liste des Réglages, et activez-le.",
      "Glissez Corvane dans le dossier Applications, puis ouvrez-le depuis là.",
      "E-mail, Telegram et webhook demandent des réglages de serveur : ils se règlent dans "
      "/etc/corvane/config.yaml, et leurs secrets jamais dans l'app.",
      "Valable jusqu'au 28 décembre à 14:30, une seule fois.",
  };
  for (const char* raw : texts) {
    const QString text = frenchTypography(QString::fromUtf8(raw));
    for (int width = 120; width <= 520; width += 3) {
      QTextLayout layout(text, font);
      layout.beginLayout();
      QStringList lines;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).trimmed();
      }
      layout.endLayout();
      SCOPED_TRACE(lines.join(" | ").toStdString());
      for (const QString& l : lines) {
        EXPECT_FALSE(l.endsWith(u'«') || l.endsWith("ouvrez-") || l.endsWith(" /") || l == "/");
        EXPECT_FALSE(l.startsWith(u':') || l.startsWith(u'?') || l.startsWith(u'»'));
        EXPECT_NE(l, "fois.");
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace corvane::app
