#pragma once

// The app's system notifications with three answer buttons ("C'est moi", "Je ne sais pas",
// "Arrêter"). It decides nothing: the store says which alerts to post, and a button or a
// click comes back through onAction or onOpen. Linux speaks to the freedesktop notification
// service over D-Bus; Apple uses UserNotifications.
#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Corvane/core/defaults.h"
#include "Corvane/core/models.h"

namespace corvane::app {

inline constexpr const char* kCategoryID = "CORVANE_ALERT";
inline constexpr const char* kApproveID = "CORVANE_APPROVE";
inline constexpr const char* kWatchID = "CORVANE_WATCH";
inline constexpr const char* kStopID = "CORVANE_STOP";
inline constexpr const char* kNotificationSettingsURL =
    "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=dev.pelmor.corvane."
    "desktop";

// The system's answer on notifications: authorization 0 not determined, 1 denied,
// 2 authorized, 3 provisional, 4 ephemeral; alert style 0 none, 1 banner, 2 alert.
struct NotificationState {
  int authorization = 0;
  int alertStyle = 0;
  bool operator==(const NotificationState&) const = default;
};

// The notification's two texts: the alert's own title and summary in the expert
// presentation, its guide's headline and "what" otherwise.
struct NotificationTexts {
  std::string title;
  std::string subtitle;  // empty: none
  std::string body;
};
NotificationTexts notificationTexts(const Alert& alert,
                                    const std::optional<std::string>& deviceName, bool expertMode);

// The button's action, by its identifier.
std::optional<AlertAction> actionFor(const std::string& identifier);

class Notifier : public QObject {
  Q_OBJECT

 public:
  Notifier(UserDefaults& defaults, QDBusConnection bus = QDBusConnection::sessionBus(),
           QObject* parent = nullptr);

  std::function<void(AlertAction, const std::string&)> onAction;
  std::function<void(const std::string&)> onOpen;

  // Listens for the service's answers; once at launch, before anything is posted.
  void configure();
  // One notification per alert id; posting the same id again replaces it.
  void post(const Alert& alert, const std::optional<std::string>& deviceName);
  // Takes away the notifications of these alerts.
  void remove(const std::set<std::string>& alertIDs);
  void currentState(std::function<void(NotificationState)> done);
  // Asks the system for the permission to post with these options (alert 4, sound 2,
  // badge 1); done with the answer, false also when the request failed.
  void requestAuthorization(int options, std::function<void(bool)> done);
  // The service has shown a notification of this alert that it has not closed since.
  bool isShowing(const std::string& alertID) const { return byAlert_.count(alertID) != 0; }

  // A button, a click or a dismissal, as the service reported it.
  void route(std::optional<AlertAction> action, const std::string& alertID, bool isDefaultTap);

 private slots:
  void actionInvoked(uint id, const QString& actionKey);
  void notificationClosed(uint id, uint reason);

 private:
  UserDefaults& defaults_;
  QDBusConnection bus_;
  std::map<std::string, uint> byAlert_;  // alert id → the server's notification id
  std::map<uint, std::string> byServer_;
  std::optional<bool> bodyMarkup_;  // the server reads markup in bodies
};

}  // namespace corvane::app
