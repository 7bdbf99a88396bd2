#include "Corvane/ui/look.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <cmath>
#include <map>
#include <mutex>

namespace corvane::app {

QColor paletteColor(double r, double g, double b) { return QColor::fromRgbF(r, g, b, 1.0); }

QColor paletteColor(std::string_view name) {
  for (const auto& e : kPalette)
    if (e.name == name) return QColor(e.r, e.g, e.b);
  return QColor(0, 0, 0);
}

QColor windowBackgroundColor() { return QColor(18, 18, 17); }

QColor dotColor(IconState state) {
  switch (state) {
    case IconState::calm:
      return QColor(0x2F, 0xBF, 0x71);
    case IconState::alert:
      return QColor(0xFF, 0x7A, 0x4D);
    case IconState::alarm:
      return QColor(0xE5, 0x48, 0x4D);
    case IconState::offline:
      break;
  }
  return QColor(0x8F, 0x8E, 0x88);
}

QPalette darkPalette() {
  QPalette p;
  const QColor text = paletteColor("textPrimary");
  p.setColor(QPalette::Window, windowBackgroundColor());
  p.setColor(QPalette::Base, paletteColor("bgSunken"));
  p.setColor(QPalette::AlternateBase, paletteColor("bgRaised"));
  p.setColor(QPalette::Button, paletteColor("bgRaised"));
  p.setColor(QPalette::ToolTipBase, paletteColor("bgRaised"));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                    QPalette::ToolTipText, QPalette::BrightText})
    p.setColor(role, text);
  p.setColor(QPalette::PlaceholderText, paletteColor("textMuted"));
  p.setColor(QPalette::Highlight, paletteColor("stroke"));
  p.setColor(QPalette::HighlightedText, text);
  return p;
}

void loadAppFonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    QDirIterator it(":/corvane/fonts", {"*.ttf"});
    while (it.hasNext()) QFontDatabase::addApplicationFont(it.next());
  });
}

namespace {

QString decimal(double v) {
  QString s = QString::number(v, 'g', 12);
  if (!s.contains('.') && !s.contains('e')) s += ".0";
  return s;
}

std::mutex fontCacheLock;
QHash<QString, QFont>& fontCache() {
  static QHash<QString, QFont> cache;
  return cache;
}

}  // namespace

QString appFontKey(const QString& family, double size, double weight) {
  return family + "|" + decimal(size) + "|" + decimal(weight);
}

QFont appFont(const QString& family, double size, double weight) {
  // A font asked for before the shipped families are added would be cached as the fallback
  // for the whole run.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) loadAppFonts();
  const QString key = appFontKey(family, size, weight);
  std::lock_guard lock(fontCacheLock);
  auto& cache = fontCache();
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  QFont f;
  if (QFontDatabase::families().contains(family)) {
    f = QFont(family);
    f.setWeight(static_cast<QFont::Weight>(std::clamp(static_cast<int>(weight), 1, 1000)));
  } else {
    f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  }
  // Sizes are the layout's points, one point to one logical pixel as on the Mac; Qt's point
  // sizes assume 96 dots per inch here.
  f.setPointSizeF(std::max(size, 1.0) * 72.0 / 96.0);  // Qt refuses sizes below one pixel
  f.setHintingPreference(QFont::PreferNoHinting);
  cache.insert(key, f);
  return f;
}

int numericWeight(std::string_view n) {
  if (n == "medium") return 500;
  if (n == "semibold") return 600;
  if (n == "bold") return 700;
  if (n == "heavy" || n == "black") return 800;
  if (n == "light") return 300;
  if (n == "thin" || n == "ultraLight") return 200;
  return 400;
}

QImage statusIconImage(IconState state, double scale, QColor label) {
  QFont font = appFont("Inter Tight", 15, 500);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  const QFontMetricsF fm(font);
  const QString word = "cor";
  const double w = fm.horizontalAdvance(word);
  const double width = std::ceil(w + 1.2 + 3.6 + 1);
  const double height = 18;
  QImage img(QSize(int(std::ceil(width * scale)), int(height * scale)),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scale);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // The layout is measured from the bottom edge: the baseline sits at m, which centres the
  // lower-case letters in the height.
  const double m = (height - fm.xHeight()) * 0.5;
  const double baseline = height - m;
  p.setFont(font);
  p.setPen(label);
  p.drawText(QPointF(0, baseline), word);
  p.setPen(Qt::NoPen);
  p.setBrush(dotColor(state));
  p.drawEllipse(QRectF(w + 1.2, baseline - 3.6, 3.6, 3.6));
  return img;
}

QImage trayIconImage(IconState state, int side, QColor label) {
  QImage img(QSize(side, side), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // A square slot scales the menu bar's wide picture down until its dot is a speck: here the
  // dot takes 0.3 of the side beside a wordmark fitted to the rest.
  const double dot = std::round(side * 0.3), gap = side * 0.04;
  QFont font = appFont("Inter Tight", 15, 500);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  const double room = side - dot - gap;
  const double fit = room / QFontMetricsF(font).horizontalAdvance("cor");
  font.setPointSizeF(font.pointSizeF() * fit);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3 * fit);
  const QFontMetricsF fm(font);
  const double baseline = (side + fm.xHeight()) / 2;
  p.setFont(font);
  p.setPen(label);
  p.drawText(QPointF(0, baseline), "cor");
  p.setPen(Qt::NoPen);
  p.setBrush(dotColor(state));
  p.drawEllipse(QRectF(side - dot, baseline - dot, dot, dot));
  return img;
}

const QIcon& statusIcon(IconState state) {
  static std::map<IconState, QIcon> iconCache;
  auto it = iconCache.find(state);
  if (it != iconCache.end()) return it->second;
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(statusIconImage(state, 1)));
  icon.addPixmap(QPixmap::fromImage(statusIconImage(state, 2)));
  // The square pictures a system tray asks for.
  for (int side : {22, 44}) icon.addPixmap(QPixmap::fromImage(trayIconImage(state, side)));
  return iconCache.emplace(state, icon).first->second;
}

QString statusIconLabel(IconState state) {
  switch (state) {
    case IconState::calm:
      return QStringLiteral("Corvane, tout va bien");
    case IconState::alert:
      return QStringLiteral("Corvane, une alerte ouverte");
    case IconState::alarm:
      return QStringLiteral("Corvane, une alarme ouverte");
    case IconState::offline:
      break;
  }
  return QStringLiteral("Corvane, service arrêté");
}

}  // namespace corvane::app
