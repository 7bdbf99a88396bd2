#pragma once

// The app's one dark look: the palette, the font function every text goes through, and the
// status icon (the "cor" wordmark followed by a dot whose colour tells the state).
#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QString>
#include <array>
#include <string_view>

#include "Corvane/core/app_store.h"

namespace corvane::app {

struct PaletteEntry {
  std::string_view name;
  int r, g, b;
};

// The views' palette; the QML singleton Colors carries the same values.
inline constexpr std::array<PaletteEntry, 16> kPalette{{
    {"bgDeepest", 11, 11, 11},
    {"bgWindow", 18, 18, 17},
    {"bgRaised", 22, 22, 21},
    {"bgSunken", 15, 15, 14},
    {"textPrimary", 241, 240, 235},
    {"textSecondary", 201, 200, 194},
    {"textMuted", 143, 142, 136},
    {"green", 47, 191, 113},
    {"red", 229, 72, 77},
    {"redSoft", 255, 122, 125},
    {"orange", 255, 122, 77},
    {"greenSoft", 76, 195, 138},
    {"amber", 251, 179, 21},
    {"amberSoft", 255, 179, 92},
    {"crimson", 220, 60, 61},
    {"stroke", 31, 31, 30},
}};

QColor paletteColor(double r, double g, double b);
QColor paletteColor(std::string_view name);  // black for an unknown name
QColor windowBackgroundColor();
QColor dotColor(IconState state);

// The palette Qt draws its own parts with (tooltips, menus): dark, from the table above.
QPalette darkPalette();

// Loads the fonts shipped with the app ("Inter Tight"); once, before any window.
void loadAppFonts();

// A font of the family at a size in points and a weight on the 100-900 scale; the system
// font of that size when the family is missing. Cached by family, size and weight; safe
// from any thread.
QFont appFont(const QString& family, double size, double weight);
// The cache key, e.g. "Inter Tight|13.0|400.0".
QString appFontKey(const QString& family, double size, double weight);
// medium 500, semibold 600, bold 700, heavy/black 800, light 300, thin/ultraLight 200, else 400.
int numericWeight(std::string_view name);

// The status icon's picture at a scale (1 or 2): 18 points high.
QImage statusIconImage(IconState state, double scale, QColor label = QColor(241, 240, 235));
// The icon for a square system tray slot of that many pixels: the wordmark and a dot readable
// at 22.
QImage trayIconImage(IconState state, int side, QColor label = QColor(241, 240, 235));
// The icon (both scales, and the tray's squares), made once per state. Main thread only.
const QIcon& statusIcon(IconState state);
QString statusIconLabel(IconState state);

// The font function for the views: font: Look.font("Inter Tight", 13, 400).
class Look : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QFont font(const QString& family, double size, double weight) const {
    return appFont(family, size, weight);
  }
  Q_INVOKABLE int weight(const QString& name) const { return numericWeight(name.toStdString()); }
};

}  // namespace corvane::app
