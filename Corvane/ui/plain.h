#pragma once

// The plain-language layer for the views: an alert's remedy, the words of a verdict and the
// application tiles' letter and icon, called from QML on the records the store publishes (maps
// of the daemon's own keys). Verdicts travel as their words ("normal", "check", "danger").
// Nothing here is stored but the application icons the platform gave, kept per path for the
// image provider.
#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>

#include "Corvane/core/models.h"
#include "Corvane/core/remedies.h"

class QQmlEngine;
class QJSEngine;

namespace corvane::app {

// The letter of an application tile without icon: the fallback when there is one, else the
// item's plain name, else "?"; without the account and access prefixes, its first character
// upper-cased, "?" when nothing is left.
QString tileLetter(const Item* item, const std::optional<QString>& fallback);

QString verdictWord(Verdict v);

// appIcon(for:): the platform's Finder icon of the application behind an item; it checks
// that the file exists and keeps what it found. None until the platform sets it.
using AppIconLookup = std::function<std::optional<QImage>(const Item&)>;
void setAppIconLookup(AppIconLookup lookup);

class Plain : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // Also puts the application-icon provider ("image://appicon/…") on the engine.
  static Plain* create(QQmlEngine* qml, QJSEngine* js);

  // {kind: "settings", url, label} | {kind: "reveal", path} | {kind: "stop"}; null for none.
  Q_INVOKABLE QVariant fix(const QVariant& alert) const;
  Q_INVOKABLE QString verdictLabel(const QString& verdict) const;

  Q_INVOKABLE QString tileLetter(const QVariant& item, const QVariant& fallback) const;
  // "image://appicon/…" when the platform has an icon for the item, else empty.
  Q_INVOKABLE QString appIconSource(const QVariant& item) const;
};

}  // namespace corvane::app
