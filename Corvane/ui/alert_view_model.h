#pragma once

// The base of the two alert windows' models: the alert of an id, asked for once when the view
// is shown and followed through the store's known alerts, so that a decision taken anywhere
// else shows as soon as the store learns it.
#include <QtQml/qqmlregistration.h>

#include <QString>
#include <optional>

#include "Corvane/core/models.h"
#include "Corvane/ui/view_model.h"

namespace corvane::app {

class AlertViewModel : public ViewModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QString alertID READ alertID WRITE setAlertID NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool present READ present NOTIFY alertChanged)

 public:
  using ViewModel::ViewModel;

  QString alertID() const { return alertID_; }
  void setAlertID(const QString& id);
  // True until the store answers; false without a store.
  bool loading() const { return loading_; }
  bool present() const { return alert_.has_value(); }
  const std::optional<Alert>& alert() const { return alert_; }

 signals:
  // The alert shown is another or has changed; changed() follows.
  void alertChanged();

 protected:
  void shown() override;
  // Shows the alert; an equal one leaves the views' rows be.
  void setAlert(std::optional<Alert> alert);
  // The alert shown was replaced: what is built from it is built again here.
  virtual void alertReplaced() {}
  std::optional<Alert> alert_;

 private:
  void load();
  // The entry of the store's known alerts, when it holds the id.
  std::optional<Alert> known() const;

  QString alertID_;
  bool loading_ = true;
};

}  // namespace corvane::app
