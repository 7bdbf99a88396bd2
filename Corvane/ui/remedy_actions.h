#pragma once

// Remedies for the views: the one remedy of an alert and carrying it out, and the icons of
// the applications behind the items (served to QML as "image://appicon/<path>").
#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QVariant>
#include <optional>

#include "Corvane/core/models.h"
#include "Corvane/core/remedies.h"
#include "Corvane/ui/app_icons.h"

namespace corvane::app {

class AppStore;

// A record as the store hands it to the views (the daemon's own keys) back as a model value.
std::optional<Alert> alertFromVariant(const QVariant& v);
std::optional<Item> itemFromVariant(const QVariant& v);

class Remedies : public QObject {
  Q_OBJECT

 public:
  Remedies(AppStore& store, Workspace workspace, AppIcons& icons, QObject* parent = nullptr);

  // The alert's remedy: {} for none; else {"kind": "settings", "url", "label"},
  // {"kind": "reveal", "path"} or {"kind": "stop"}.
  Q_INVOKABLE QVariantMap fix(const QVariant& alert) const;
  // Carries the remedy out; performed(alertID, error) follows, error null on success.
  Q_INVOKABLE void perform(const QVariant& alert);
  // The image source of the item's application icon; empty when there is none.
  Q_INVOKABLE QString appIconSource(const QVariant& item);

  AppIcons& icons() { return icons_; }

 signals:
  void performed(const QString& alertID, const QVariant& error);

 private:
  AppStore& store_;
  Workspace workspace_;
  AppIcons& icons_;
};

// "image://appicon/<percent-encoded path>" → the icon at that path.
class AppIconProvider : public QQuickImageProvider {
 public:
  explicit AppIconProvider(AppIcons& icons)
      : QQuickImageProvider(QQuickImageProvider::Image), icons_(icons) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  AppIcons& icons_;
};

}  // namespace corvane::app
