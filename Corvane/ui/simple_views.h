#pragma once

// The logic of the simple presentation's views: the wrong-copy card, the simple menu-bar
// panel, the simple alert window and the simple settings window. Each is a QML element that
// finds the store and the services of its engine when made, computes every text the view
// shows and carries out its actions; the QML files only lay them out. Texts from the daemon
// are data: the views show them as plain text.
#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <optional>

#include "Corvane/core/guides.h"
#include "Corvane/core/models.h"
#include "Corvane/core/remedies.h"
#include "Corvane/platform/notifier.h"

namespace corvane::app {

struct ViewServices;
class AppStore;

// Shared by the four: the engine's services, found once the element is made.
class ServicesElement : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)

 public:
  using QObject::QObject;
  void classBegin() override {}
  void componentComplete() override;
  // For C++ callers and tests: the services without an engine.
  void attach(ViewServices* services);

 signals:
  void changed();

 protected:
  virtual void attached() {}
  AppStore* store() const;
  ViewServices* services_ = nullptr;
};

// heroTitle(for:).
QString heroTitle(Verdict v);
// keepTitle(for:) and doneMessage(for:) of the simple alert window.
QString keepTitle(const Alert& alert);
QString doneMessage(AlertStatus status);
// The alert window's tone: the level, but a summary on root processes, remote control,
// protections or secrets reads as an alert.
Level alertTone(const Alert& alert);

class WrongCopyModel : public ServicesElement {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool canOpen READ canOpen NOTIFY changed)

 public:
  using ServicesElement::ServicesElement;
  QString title() const;
  QString message() const;
  bool canOpen() const;
  Q_INVOKABLE void openRightCopy();
};

class SimpleMenuModel : public ServicesElement {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool showWrongCopy READ showWrongCopy NOTIFY changed)
  Q_PROPERTY(bool connected READ connected NOTIFY changed)
  Q_PROPERTY(bool showUpdateCard READ showUpdateCard NOTIFY changed)
  Q_PROPERTY(bool showServiceCard READ showServiceCard NOTIFY changed)
  Q_PROPERTY(QString verdict READ verdict NOTIFY changed)
  Q_PROPERTY(QString verdictLabel READ verdictLabel NOTIFY changed)
  Q_PROPERTY(QString heroTitle READ heroTitleText NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY subtitleChanged)
  Q_PROPERTY(int findingCount READ findingCount NOTIFY changed)
  Q_PROPERTY(QString findingsHeading READ findingsHeading NOTIFY changed)
  Q_PROPERTY(QVariantList findings READ findings NOTIFY changed)
  Q_PROPERTY(QString moreText READ moreText NOTIFY changed)
  Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
  Q_PROPERTY(bool serviceBusy READ serviceBusy NOTIFY changed)
  Q_PROPERTY(QVariant serviceError READ serviceError NOTIFY changed)
  Q_PROPERTY(QString serviceTitle READ serviceTitle NOTIFY changed)
  Q_PROPERTY(QString serviceSubtitle READ serviceSubtitle NOTIFY changed)
  Q_PROPERTY(bool serviceButtonShown READ serviceButtonShown NOTIFY changed)
  Q_PROPERTY(QString serviceButtonLabel READ serviceButtonLabel NOTIFY changed)
  Q_PROPERTY(bool phoneLinked READ phoneLinked NOTIFY changed)
  Q_PROPERTY(QString footerText READ footerText NOTIFY changed)

 public:
  explicit SimpleMenuModel(QObject* parent = nullptr);

  bool showWrongCopy() const;
  bool connected() const;
  bool showUpdateCard() const;
  bool showServiceCard() const;
  Verdict verdictValue() const;
  QString verdict() const;
  QString verdictLabel() const;
  QString heroTitleText() const;
  QString subtitle() const;
  // The open alerts in findings order (the store's list stays as it is).
  std::vector<Alert> sortedFindings() const;
  int findingCount() const;
  QString findingsHeading() const;
  // The first four: {id, alert, item, headline, title, chip, rank}.
  QVariantList findings() const;
  QString moreText() const;
  bool scanning() const;
  bool serviceBusy() const;
  QVariant serviceError() const;
  QString serviceTitle() const;
  QString serviceSubtitle() const;
  bool serviceButtonShown() const;
  QString serviceButtonLabel() const;
  bool phoneLinked() const;
  QString footerText() const;

  Q_INVOKABLE void openMonMac();
  Q_INVOKABLE void scanNow();
  Q_INVOKABLE void installUpdate();
  // Restarts the service when it is installed, else opens the onboarding window.
  Q_INVOKABLE void serviceAction();
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void openAlert(const QString& id);
  Q_INVOKABLE void quit();

  // The subtitle's reference moment, renewed every 15 seconds; tests set the clock and tick.
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
  void tick();

 signals:
  // With every change, and alone on a tick: the rest of the panel stays as it is.
  void subtitleChanged();

 protected:
  void attached() override;

 private:
  QTimer ticker_;
  QDateTime now_;
};

class SimpleAlertModel : public ServicesElement {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString alertID READ alertID WRITE setAlertID NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool present READ present NOTIFY changed)
  Q_PROPERTY(QVariant alert READ alertValue NOTIFY changed)
  Q_PROPERTY(QVariant item READ item NOTIFY changed)
  Q_PROPERTY(QString tone READ tone NOTIFY changed)
  Q_PROPERTY(QString headerText READ headerText NOTIFY changed)
  Q_PROPERTY(QString headline READ headline NOTIFY changed)
  Q_PROPERTY(QString identityLine READ identityLine NOTIFY changed)
  Q_PROPERTY(QString what READ what NOTIFY changed)
  Q_PROPERTY(QString serious READ serious NOTIFY changed)
  Q_PROPERTY(QString todo READ todo NOTIFY changed)
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
  Q_PROPERTY(QString fixKind READ fixKind NOTIFY changed)
  Q_PROPERTY(QString fixLabel READ fixLabel NOTIFY changed)
  Q_PROPERTY(QString keepTitle READ keepTitleText NOTIFY changed)
  Q_PROPERTY(QString doneMessage READ doneMessageText NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QVariant error READ error NOTIFY changed)
  Q_PROPERTY(QString phoneLine READ phoneLine NOTIFY changed)

 public:
  using ServicesElement::ServicesElement;

  QString alertID() const { return alertID_; }
  void setAlertID(const QString& id);
  bool loading() const { return loading_; }
  bool present() const { return alert_.has_value(); }
  const std::optional<Alert>& alert() const { return alert_; }
  QVariant alertValue() const;
  QVariant item() const;
  QString tone() const;
  QString headerText() const;
  QString headline() const;
  QString identityLine() const;
  QString what() const;
  QString serious() const;
  QString todo() const;
  bool isOpen() const;
  // "stop", "settings", "reveal", or empty for no remedy.
  QString fixKind() const;
  QString fixLabel() const;
  QString keepTitleText() const;
  QString doneMessageText() const;
  bool busy() const { return busy_; }
  QVariant error() const { return error_ ? QVariant(*error_) : QVariant(); }
  QString phoneLine() const;

  Q_INVOKABLE void approve() { decide(AlertAction::approve); }
  Q_INVOKABLE void watch() { decide(AlertAction::watch); }
  Q_INVOKABLE void stop() { decide(AlertAction::stop); }
  // The remedy button: the stop decision, or the settings pane or file of the remedy.
  Q_INVOKABLE void remedy();
  // The same alert in the expert window, under the same identifier.
  Q_INVOKABLE void details();

  // The pause between a decision and the window's closing.
  int closeDelayMs = 900;

 protected:
  void attached() override;

 private:
  void load();
  void decide(AlertAction action);
  void failed(const std::string& message);
  // The alert and its four texts, built once for each new state of the alert.
  void setAlert(std::optional<Alert> alert);

  QString alertID_;
  std::optional<Alert> alert_;
  std::optional<Guide> guide_;
  bool loading_ = true;
  bool busy_ = false;
  std::optional<QString> error_;
};

class SimpleSettingsModel : public ServicesElement {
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
  using ServicesElement::ServicesElement;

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
  void attached() override;

 private:
  using Action = std::function<void(std::function<void(corvane::Status)>)>;
  void runAction(Action action, std::optional<QString> successMessage);

  std::optional<NotificationState> notif_;
  bool busy_ = false;
  std::optional<QString> message_;
  std::optional<QString> actionError_;
};

}  // namespace corvane::app
