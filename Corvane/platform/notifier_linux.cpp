/*
 * Posts alerts to the desktop's notification service over D-Bus and turns its signals back into
 * callbacks. The first post asks the server whether it reads markup, and the Notify reply then
 * supplies the server's id. Two maps, alert to server id and back, tie everything together: post
 * reads one to replace a notification, and the signal handlers read the other to recognise their
 * own. Both must change together. Calls are asynchronous, so an alert counts as showing only once
 * its reply has arrived.
 */
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include "Corvane/core/l10n.h"
#include "Corvane/platform/notifier.h"

namespace corvane::app {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

QString escapeMarkup(const std::string& text) {
  return QString::fromStdString(text).toHtmlEscaped();
}

}  // namespace

Notifier::Notifier(UserDefaults& defaults, QDBusConnection bus, QObject* parent)
    : QObject(parent), defaults_(defaults), bus_(std::move(bus)) {}

// Without this call posting still works, but clicks go unheard and dismissed notifications stay in
// the maps.
void Notifier::configure() {
  bus_.connect(kService, kPath, kInterface, "ActionInvoked", this,
               SLOT(actionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, "NotificationClosed", this,
               SLOT(notificationClosed(uint, uint)));
}

void Notifier::post(const Alert& alert, const std::optional<std::string>& deviceName) {
  // The texts are fixed now, so a change of expertMode while the capabilities are awaited does not
  // affect this notification.
  NotificationTexts t = notificationTexts(alert, deviceName, defaults_.boolean("expertMode"));
  QPointer<Notifier> self(this);
  auto send = [self, alert, t] {
    if (!self) return;
    // The daemon's texts are data: a server that reads markup gets them escaped.
    bool markup = self->bodyMarkup_.value_or(true);
    std::string bodyText = t.subtitle.empty() ? t.body : t.subtitle + "\n" + t.body;
    // Until the server's capabilities are known the text is escaped: a plain server would then
    // show "&amp;" literally, while raw text on a markup server could be read as tags.
    QString body = markup ? escapeMarkup(bodyText) : QString::fromStdString(bodyText);
    // The list alternates key and label; "default" is the key for a click on the notification
    // itself.
    QStringList actions = {"default",  QString::fromStdString(L("Ouvrir")),
                           kApproveID, QString::fromStdString(L("C'est moi")),
                           kWatchID,   QString::fromStdString(L("Je ne sais pas")),
                           kStopID,    QString::fromStdString(L("Arrêter"))};
    QVariantMap hints;
    hints["category"] = kCategoryID;
    hints["desktop-entry"] = "dev.pelmor.corvane.desktop";
    // The specification wants a byte here, hence uchar: 2 is critical, 1 normal.
    hints["urgency"] = QVariant::fromValue<uchar>(alert.level == Level::alarm ? 2 : 1);
    hints["x-corvane-alert-id"] = QString::fromStdString(alert.id);
    hints["x-corvane-thread"] = QString::fromStdString(alert.rule);
    // Zero asks for a new notification; a known id makes the server replace that one.
    uint replaces = 0;
    if (auto it = self->byAlert_.find(alert.id); it != self->byAlert_.end()) replaces = it->second;
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    m << QString("Corvane") << replaces << QString() << QString::fromStdString(t.title) << body
      << actions << hints << -1;
    auto* w = new QDBusPendingCallWatcher(self->bus_.asyncCall(m), self);
    connect(w, &QDBusPendingCallWatcher::finished, self, [self, w, id = alert.id] {
      w->deleteLater();
      QDBusPendingReply<uint> r = *w;
      if (!self || r.isError()) return;  // like a refused request: the app still shows it
      uint nid = r.value();
      // The old reverse entry goes before the new one is written. A replacement usually keeps its
      // id, so erasing afterwards would drop the fresh entry.
      if (auto old = self->byAlert_.find(id); old != self->byAlert_.end()) {
        self->byServer_.erase(old->second);
      }
      self->byAlert_[id] = nid;
      self->byServer_[nid] = id;
    });
  };
  if (bodyMarkup_) {
    send();
    return;
  }
  QDBusMessage caps =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
  auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(caps), this);
  connect(w, &QDBusPendingCallWatcher::finished, this, [self, w, send] {
    w->deleteLater();
    QDBusPendingReply<QStringList> r = *w;
    // A failed query leaves bodyMarkup_ unset, so this post still goes out escaped and the next
    // one asks again.
    if (self && !r.isError()) self->bodyMarkup_ = r.value().contains("body-markup");
    send();
  });
}

// Entries are dropped without waiting for the server, so its later NotificationClosed finds
// nothing to do. Alerts without a notification are skipped.
void Notifier::remove(const std::set<std::string>& ids) {
  for (const auto& id : ids) {
    auto it = byAlert_.find(id);
    if (it == byAlert_.end()) continue;
    QDBusMessage m =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    m << it->second;
    bus_.asyncCall(m);
    byServer_.erase(it->second);
    byAlert_.erase(it);
  }
}

void Notifier::requestAuthorization(int, std::function<void(bool)> done) {
  // The freedesktop service has no permission to ask for: it shows what it is sent.
  if (done) done(bus_.isConnected() && bus_.interface()->isServiceRegistered(kService));
}

void Notifier::currentState(std::function<void(NotificationState)> done) {
  if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(kService)) {
    // With no service to show anything, the state reads as denied with no alert style. This answer
    // comes before currentState returns; the others come later.
    done(NotificationState{1, 0});
    return;
  }
  QDBusMessage caps =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
  auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(caps), this);
  connect(w, &QDBusPendingCallWatcher::finished, this, [w, done] {
    w->deleteLater();
    QDBusPendingReply<QStringList> r = *w;
    if (r.isError()) {
      done(NotificationState{1, 0});
      return;
    }
    // Without buttons a notification is a banner; with them, an alert the owner answers.
    done(NotificationState{2, r.value().contains("actions") ? 2 : 1});
  });
}

// The maps keep their entry after an action; only a close or remove clears it.
void Notifier::actionInvoked(uint id, const QString& actionKey) {
  auto it = byServer_.find(id);
  if (it == byServer_.end()) return;  // not one of ours
  std::string key = actionKey.toStdString();
  route(actionFor(key), it->second, key == "default");
}

void Notifier::notificationClosed(uint id, uint) {
  auto it = byServer_.find(id);
  if (it == byServer_.end()) return;
  // byAlert_ goes first, because its key is read from the entry erased next.
  byAlert_.erase(it->second);
  byServer_.erase(it);
}

}  // namespace corvane::app
