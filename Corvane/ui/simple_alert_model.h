#pragma once

// The simple alert window: one alert in everyday words, its three answers or its remedy, and
// the way to the technical detail.
#include <QtQml/qqmlregistration.h>

#include <QString>
#include <QVariant>
#include <optional>

#include "Corvane/core/guides.h"
#include "Corvane/core/models.h"
#include "Corvane/ui/alert_view_model.h"

namespace corvane::app {

class SimpleAlertModel : public AlertViewModel {
  Q_OBJECT
  QML_ELEMENT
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
  using AlertViewModel::AlertViewModel;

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
  // The four texts, built once for each new state of the alert.
  void alertReplaced() override;

 private:
  void decide(AlertAction action);
  void failed(const std::string& message);

  std::optional<Guide> guide_;
  bool busy_ = false;
  std::optional<QString> error_;
};

}  // namespace corvane::app
