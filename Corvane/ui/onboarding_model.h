#pragma once

// The first-use window's logic: the four steps (service, Full Disk Access, notifications,
// phone) read from the store and the system's notification settings every two seconds, the
// reference photo, and the first verdict it returns.
#include <QTimer>
#include <optional>
#include <vector>

#include "Corvane/ui/view_model.h"

namespace corvane::app {

inline constexpr const char* kFullDiskAccessURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// The verdict's two texts for the view, from the number of alerts and of items.
class VerdictTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString summary(int alerts, int itemCount) const;
  Q_INVOKABLE QString explanation(int alerts) const;
};

class OnboardingModel : public ViewModel {
  Q_OBJECT
  QML_ELEMENT
  // Steps.
  Q_PROPERTY(bool serviceReady READ serviceReady NOTIFY changed)
  Q_PROPERTY(bool fullDisk READ fullDisk NOTIFY changed)
  Q_PROPERTY(bool notificationsReady READ notificationsReady NOTIFY changed)
  Q_PROPERTY(bool phoneLinked READ phoneLinked NOTIFY changed)
  // Step 1.
  Q_PROPERTY(QString installText READ installText NOTIFY changed)
  Q_PROPERTY(QString installLabel READ installLabel NOTIFY changed)
  Q_PROPERTY(bool serviceBusy READ serviceBusy NOTIFY changed)
  Q_PROPERTY(bool waitingForService READ waitingForService NOTIFY changed)
  Q_PROPERTY(QVariant installError READ installError NOTIFY changed)
  // Step 2.
  Q_PROPERTY(bool serviceInstalled READ serviceInstalled NOTIFY changed)
  Q_PROPERTY(bool linkConnected READ linkConnected NOTIFY changed)
  // Step 3: -1 nothing read yet, 0 not asked, 1 refused, 2 banners (or ephemeral).
  Q_PROPERTY(int notificationCase READ notificationCase NOTIFY changed)
  // Photo.
  Q_PROPERTY(QString photoText READ photoText NOTIFY changed)
  Q_PROPERTY(QString photoLabel READ photoLabel NOTIFY changed)
  Q_PROPERTY(bool taking READ taking NOTIFY changed)
  Q_PROPERTY(bool photoEnabled READ photoEnabled NOTIFY changed)
  Q_PROPERTY(QString photoToolTip READ photoToolTip NOTIFY changed)
  Q_PROPERTY(QVariant error READ error NOTIFY changed)
  // Verdict: rows of {id, title, summary, level, clickable}.
  Q_PROPERTY(bool hasVerdict READ hasVerdict NOTIFY changed)
  Q_PROPERTY(QVariantList verdict READ verdict NOTIFY changed)
  Q_PROPERTY(int itemCount READ itemCount NOTIFY changed)

 public:
  explicit OnboardingModel(QObject* parent = nullptr);

  bool serviceReady() const;
  bool fullDisk() const;
  bool notificationsReady() const;
  bool phoneLinked() const;
  QString installText() const;
  QString installLabel() const;
  bool serviceBusy() const;
  bool waitingForService() const;
  QVariant installError() const { return optionalText(installError_); }
  bool serviceInstalled() const;
  bool linkConnected() const { return connected(); }
  int notificationCase() const;
  QString photoText() const;
  QString photoLabel() const;
  bool taking() const { return taking_; }
  bool photoEnabled() const;
  QString photoToolTip() const;
  QVariant error() const { return optionalText(error_); }
  bool hasVerdict() const { return verdict_.has_value(); }
  QVariantList verdict() const;
  int itemCount() const;

  // The verdict's headline and explanation for c alerts over n items.
  static QString summaryText(int alerts, int itemCount);
  static QString explanationText(int alerts);

  Q_INVOKABLE void startInstall();
  Q_INVOKABLE void openFullDiskAccess();
  Q_INVOKABLE void requestNotifications();
  Q_INVOKABLE void openNotificationSettings();
  Q_INVOKABLE void takePhoto();
  Q_INVOKABLE void pollTick();
  Q_INVOKABLE void openRow(int index);
  Q_INVOKABLE void review();
  Q_INVOKABLE void later();

  const QTimer& poll() const { return poll_; }

 protected:
  void shown() override;

 private:
  void readNotifications(std::function<void()> then = {});
  const DaemonStatus* status() const;

  std::optional<NotificationState> notif_;
  std::optional<std::vector<Alert>> verdict_;
  bool taking_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> installError_;
  QTimer poll_;
};

}  // namespace corvane::app
