#pragma once

// The expert settings window's logic: the link and its socket path, the presentation switch,
// the notification permission, the assistant, a new reference photo, restarting and removing
// the service, quitting.
#include <optional>

#include "Corvane/ui/view_model.h"

namespace corvane::app {

class SettingsModel : public ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString socketPath READ socketPath WRITE setSocketPath NOTIFY changed)
  Q_PROPERTY(QString linkLine READ linkLine NOTIFY changed)
  Q_PROPERTY(QString linkColor READ linkColor NOTIFY changed)          // a palette name
  Q_PROPERTY(QString daemonVersion READ daemonVersion NOTIFY changed)  // empty: no status
  Q_PROPERTY(bool isMock READ isMock NOTIFY changed)
  Q_PROPERTY(bool socketFromEnvironment READ socketFromEnvironment NOTIFY changed)
  Q_PROPERTY(QString socketNote READ socketNote NOTIFY changed)
  Q_PROPERTY(bool expert READ expert WRITE setExpert NOTIFY changed)
  Q_PROPERTY(QString notificationText READ notificationText NOTIFY changed)
  Q_PROPERTY(bool linkConnected READ linkConnected NOTIFY changed)
  Q_PROPERTY(bool serviceInstalled READ serviceInstalled NOTIFY changed)
  Q_PROPERTY(bool serviceBusy READ serviceBusy NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QVariant message READ message NOTIFY changed)
  Q_PROPERTY(QVariant actionError READ actionError NOTIFY changed)
  Q_PROPERTY(bool confirmReset READ confirmReset WRITE setConfirmReset NOTIFY changed)
  Q_PROPERTY(bool confirmUninstall READ confirmUninstall WRITE setConfirmUninstall NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText NOTIFY changed)

 public:
  using ViewModel::ViewModel;

  static QString notificationText(const std::optional<NotificationState>& notif);
  static QString versionText(const std::optional<QString>& shortVersion,
                             const std::optional<QString>& build);

  QString socketPath() const { return socketPath_; }
  void setSocketPath(const QString& p);
  QString linkLine() const;
  QString linkColor() const;
  QString daemonVersion() const;
  bool isMock() const { return store() && store()->isMock(); }
  bool socketFromEnvironment() const;
  QString socketNote() const;
  bool expert() const;
  void setExpert(bool on);
  QString notificationText() const { return notificationText(notif_); }
  bool linkConnected() const { return connected(); }
  bool serviceInstalled() const { return store() && store()->serviceInstalled(); }
  bool serviceBusy() const { return store() && store()->serviceBusy(); }
  bool busy() const { return busy_; }
  QVariant message() const { return optionalText(message_); }
  QVariant actionError() const { return optionalText(actionError_); }
  bool confirmReset() const { return confirmReset_; }
  void setConfirmReset(bool on);
  bool confirmUninstall() const { return confirmUninstall_; }
  void setConfirmUninstall(bool on);
  QString versionText() const;

  Q_INVOKABLE void applySocketPath();
  Q_INVOKABLE void openNotificationSettings();
  Q_INVOKABLE void openOnboarding();
  Q_INVOKABLE void restartService();
  Q_INVOKABLE void uninstallService();
  Q_INVOKABLE void resetReference();
  Q_INVOKABLE void quit();

 protected:
  void shown() override;

 private:
  using Action = std::function<void(std::function<void(corvane::Status)>)>;
  void runAction(Action action);

  QString socketPath_;
  std::optional<NotificationState> notif_;
  bool confirmReset_ = false;
  bool confirmUninstall_ = false;
  bool busy_ = false;
  std::optional<std::string> message_;
  std::optional<std::string> actionError_;
};

}  // namespace corvane::app
