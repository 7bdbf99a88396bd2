#pragma once

// The QML singleton AppOps: the store's asynchronous operations for the views, each with a
// JavaScript completion, a few services of the engine's ViewServices, and the French labels of
// the daemon's records. Records travel as the maps and lists of the daemon's own JSON keys, as
// the store's properties carry them. Without installed services every operation does nothing.
#include <QtQml/qqmlregistration.h>

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>

#include "Corvane/core/app_store.h"
#include "Corvane/ui/app_context.h"

namespace corvane::app {

class AppBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AppOps)
  QML_SINGLETON

 public:
  explicit AppBridge(ViewServices* services, QObject* parent = nullptr)
      : QObject(parent), services_(services) {}
  static AppBridge* create(QQmlEngine* engine, QJSEngine*);

  // The store's operations. done(error, value): error a text (the daemon's or the link's
  // message) or undefined. A completion whose owner was destroyed meanwhile is dropped (the
  // operation itself still finishes).
  // The store's act, and on success the alert's delivered notification is removed (also when
  // the owner is gone by then).
  Q_INVOKABLE void decide(QObject* owner, const QString& alertID, const QString& action,
                          const QJSValue& done);
  Q_INVOKABLE void alert(QObject* owner, const QString& id, const QJSValue& done);
  Q_INVOKABLE void allAlerts(QObject* owner, const QJSValue& done);
  Q_INVOKABLE void inventory(QObject* owner, const QString& category, const QJSValue& done);
  Q_INVOKABLE void restore(QObject* owner, const QString& key, const QJSValue& done);
  Q_INVOKABLE void installService(QObject* owner = nullptr, const QJSValue& done = {});
  Q_INVOKABLE void restartService(QObject* owner = nullptr, const QJSValue& done = {});
  Q_INVOKABLE void scanNow();
  Q_INVOKABLE void exportEvidence();
  Q_INVOKABLE void reconnect();
  // The first open alert naming the item key, or undefined.
  Q_INVOKABLE QVariant firstOpenAlert(const QString& itemKey) const;
  Q_INVOKABLE bool serviceUpdateAvailable() const;
  Q_INVOKABLE QString endpoint() const;
  Q_INVOKABLE QString appVersion() const;
  Q_INVOKABLE bool isInApplicationsFolder() const;
  Q_INVOKABLE void quit() const;

  // Labels of the daemon's words and records.
  Q_INVOKABLE QString levelLabel(const QString& level) const;
  // The category text of a kind ("startup", …).
  Q_INVOKABLE QString kindCategory(const QString& kind) const;
  Q_INVOKABLE QString categoryTitle(const QString& category) const;
  Q_INVOKABLE QString categorySubtitle(const QString& category) const;
  // The ten category texts in display order.
  Q_INVOKABLE QStringList categories() const;
  Q_INVOKABLE QString itemSubtitle(const QVariant& item) const;
  Q_INVOKABLE QString signerLabel(const QVariant& item) const;
  // Dates as the daemon writes them (RFC 3339); now is the moment of the call unless given
  // (milliseconds since the epoch).
  Q_INVOKABLE QString shortDate(const QString& date) const;
  Q_INVOKABLE QString dayLabel(const QString& date) const;
  Q_INVOKABLE QString timeLabel(const QString& date) const;
  Q_INVOKABLE QString relativeAge(const QString& date, double nowMs = -1) const;
  // The local time of day, "HH:mm" (withSeconds false) or "HH:mm:ss".
  Q_INVOKABLE QString timeOfDay(const QString& date, bool withSeconds) const;
  // A text of the app's table (key = the French text), for texts built in QML.
  Q_INVOKABLE QString tr(const QString& french) const;

 private:
  void removeDeliveredNotification(const QString& alertID) const;
  AppStore* store() const { return services_ ? services_->store : nullptr; }
  void finish(QObject* owner, bool hasOwner, QJSValue done, QJSValueList args);
  void runService(void (AppStore::*op)(std::function<void(corvane::Status)>), QObject* owner,
                  const QJSValue& done);
  // The completions of the store's operations: done(error text) on failure, else done() or
  // done(undefined, the record as the views see it).
  template <typename T>
  std::function<void(Result<T>)> valueReply(QObject* owner, const QJSValue& done);
  std::function<void(corvane::Status)> statusReply(QObject* owner, const QJSValue& done);

  ViewServices* services_;
};

// A value from QML as plain maps and lists: a JavaScript object arrives wrapped.
inline QVariant plainVariant(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<QJSValue>()) return v.value<QJSValue>().toVariant();
  return v;
}
// A record from what QML hands back (a map, a JS object); none when it does not decode.
template <typename T>
std::optional<T> recordFromQml(const QVariant& v) {
  return fromVariant<T>(plainVariant(v));
}

}  // namespace corvane::app
