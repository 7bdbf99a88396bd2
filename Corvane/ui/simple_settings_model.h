#pragma once

// The simple settings window: the monitoring, the notifications, the phones, a new reference,
// the expert switch and the uninstall.
#include <QtQml/qqmlregistration.h>

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

#include "Corvane/core/models.h"
#include "Corvane/platform/notifier.h"
#include "Corvane/ui/view_model.h"

namespace corvane::app {

class SimpleSettingsModel : public ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString monitoringTitle READ monitoringTitle NOTIFY changed)
  Q_PROPERTY(QString monitoringDetail READ monitoringDetail NOTIFY changed)
  Q_PROPERTY(QString monitoringDot READ monitoringDot NOTIFY changed)
  Q_PROPERTY(bool offersRestart READ offersRestart NOTIFY changed)
  Q_PROPERTY(bool restartEnabled READ restartEnabled NOTIFY changed)
  Q_PROPERTY(bool serviceBusy READ serviceBusy NOTIFY changed)
  Q_PROPERTY(bool notificationsAllowed READ notificationsAllowed NOTIFY changed)
  Q_PROPERTY(QString phonesTitle READ phonesTitle NOTIFY changed)
  Q_PROPERTY(QString phonesDetail READ phonesDetail NOTIFY changed)
  Q_PROPERTY(bool phonesLinked READ phonesLinked NOTIFY changed)
  Q_PROPERTY(bool resetEnabled READ resetEnabled NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QVariant message READ message NOTIFY changed)
  Q_PROPERTY(QVariant errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool expert READ expert WRITE setExpert NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
  Q_PROPERTY(bool offersUninstall READ offersUninstall NOTIFY changed)

 public:
  using ViewModel::ViewModel;

  QString monitoringTitle() const;
  QString monitoringDetail() const;
  // The dot's palette colour: "amberSoft", "greenSoft" or "red".
  QString monitoringDot() const;
  bool offersRestart() const;
  bool restartEnabled() const;
  bool serviceBusy() const;
  bool notificationsAllowed() const;
  std::optional<NotificationState> notificationState() const { return notif_; }
  QString phonesTitle() const;
  QString phonesDetail() const;
  bool phonesLinked() const;
  bool resetEnabled() const;
  bool busy() const { return busy_; }
  QVariant message() const { return message_ ? QVariant(*message_) : QVariant(); }
  // This window's last failure, else the store's service error.
  QVariant errorText() const;
  bool expert() const;
  void setExpert(bool on);
  QString versionText() const;
  bool offersUninstall() const;

  Q_INVOKABLE void restart();
  Q_INVOKABLE void install();
  Q_INVOKABLE void openNotificationSettings();
  Q_INVOKABLE void allowNotifications();
  Q_INVOKABLE void addPhone();
  Q_INVOKABLE void resetBaseline();
  Q_INVOKABLE void uninstall();
  Q_INVOKABLE void quit();
  Q_INVOKABLE void refreshNotificationState();

 protected:
  void shown() override;

 private:
  using Action = std::function<void(std::function<void(corvane::Status)>)>;
  void runAction(Action action, std::optional<QString> successMessage);

  std::optional<NotificationState> notif_;
  bool busy_ = false;
  std::optional<QString> message_;
  std::optional<QString> actionError_;
};

}  // namespace corvane::app
