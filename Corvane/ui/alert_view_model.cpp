#include "Corvane/ui/alert_view_model.h"

#include <QPointer>

#include "Corvane/core/app_store.h"

namespace corvane::app {

void AlertViewModel::setAlertID(const QString& id) {
  if (id == alertID_) return;
  alertID_ = id;
  if (store()) {
    setAlert(known());
    load();
  }
  emit changed();
}

void AlertViewModel::shown() {
  if (!store()) {
    loading_ = false;
    return;
  }
  connect(store(), &AppStore::knownChanged, this, [this] {
    if (auto k = known()) setAlert(std::move(k));
  });
  // The answer, which comes on a later turn, shows the known entry first: the view is still
  // being made here, and its layouts must not rebuild rows in the middle of that.
  if (!alertID_.isEmpty()) load();
}

std::optional<Alert> AlertViewModel::known() const {
  const auto& all = store()->known();
  auto it = all.find(alertID_.toStdString());
  if (it == all.end()) return std::nullopt;
  return it->second;
}

void AlertViewModel::load() {
  loading_ = true;
  QPointer<AlertViewModel> self(this);
  const QString id = alertID_;
  store()->alert(id.toStdString(), [self, id](std::optional<Alert> a) {
    if (!self || self->alertID_ != id) return;
    self->loading_ = false;
    // A newer entry that the store learnt meanwhile wins over the answer; no answer keeps
    // what is shown.
    if (auto k = self->known()) a = std::move(k);
    if (a)
      self->setAlert(std::move(a));
    else
      emit self->changed();
  });
}

void AlertViewModel::setAlert(std::optional<Alert> alert) {
  if (alert != alert_) {
    alert_ = std::move(alert);
    alertReplaced();
    emit alertChanged();
  }
  emit changed();
}

}  // namespace corvane::app
