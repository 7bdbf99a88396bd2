#include "Corvane/ui/look.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace corvane::app
