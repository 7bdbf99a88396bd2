#include "Corvane/ui/simple_alert_model.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>

#include "Corvane/core/app_store.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "Corvane/core/plainnames.h"
#include "Corvane/core/remedies.h"
#include "Corvane/ui/plain.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QVariant SimpleAlertModel::alertValue() const { return alert_ ? toVariant(*alert_) : QVariant(); }

QVariant SimpleAlertModel::item() const {
  if (!alert_ || alert_->items.empty()) return {};
  return toVariant(alert_->items.front());
}

QString SimpleAlertModel::tone() const {
  return alert_ ? q(std::string(rawValue(alertTone(*alert_)))) : QStringLiteral("summary");
}

QString SimpleAlertModel::headerText() const {
  if (!alert_) return {};
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QString time = q(dayLabel(alert_->at, now)) + " " +
                       QLocale(QLocale::French).toString(alert_->at.toLocalTime(), "HH:mm");
  switch (alertTone(*alert_)) {
    case Level::alarm:
      return tr("Alarme · %1").arg(time);
    case Level::alert:
      return tr("À faire · %1").arg(time);
    case Level::summary:
      break;
  }
  return tr("Conseil · %1").arg(time);
}

void SimpleAlertModel::alertReplaced() {
  guide_.reset();
  if (alert_) guide_.emplace(*alert_);
}

QString SimpleAlertModel::headline() const { return guide_ ? q(guide_->headline) : ""; }
QString SimpleAlertModel::what() const { return guide_ ? q(guide_->what) : ""; }
QString SimpleAlertModel::serious() const { return guide_ ? q(guide_->serious) : ""; }
QString SimpleAlertModel::todo() const { return guide_ ? q(guide_->todo) : ""; }

QString SimpleAlertModel::identityLine() const {
  if (!alert_ || alert_->items.empty()) return {};
  const Item& i = alert_->items.front();
  return "« " + q(displayName(i)) + " » · " + q(signerPhrase(i));
}

bool SimpleAlertModel::isOpen() const { return alert_ && alert_->status == AlertStatus::open; }

QString SimpleAlertModel::fixKind() const {
  if (!alert_) return {};
  const auto fix = Fix::forAlert(*alert_);
  if (!fix) return {};
  if (std::holds_alternative<Fix::Settings>(fix->action)) return "settings";
  if (std::holds_alternative<Fix::Reveal>(fix->action)) return "reveal";
  return "stop";
}

QString SimpleAlertModel::fixLabel() const {
  if (!alert_) return {};
  const auto fix = Fix::forAlert(*alert_);
  if (!fix) return {};
  if (const auto* s = std::get_if<Fix::Settings>(&fix->action)) return q(s->label);
  if (std::holds_alternative<Fix::Reveal>(fix->action)) return tr("Me montrer le fichier");
  return tr("Je ne le connais pas : l'arrêter");
}

QString SimpleAlertModel::keepTitleText() const {
  return alert_ ? q(keepTitle(*alert_)) : QString();
}

QString SimpleAlertModel::doneMessageText() const {
  return alert_ ? q(doneMessage(alert_->status, Presentation::simple)) : QString();
}

QString SimpleAlertModel::phoneLine() const {
  const AppStore* s = store();
  if (s && s->status() && s->status()->phones >= 1)
    return tr("La même alerte est aussi sur votre téléphone.");
  return " ";
}

void SimpleAlertModel::failed(const std::string& message) {
  error_ = q(failureText(message));
  busy_ = false;
  emit changed();
}

void SimpleAlertModel::decide(AlertAction action) {
  if (busy_ || !alert_ || !store()) return;
  busy_ = true;
  error_.reset();
  emit changed();
  QPointer<SimpleAlertModel> self(this);
  ViewServices* services = services_;
  const std::string id = alert_->id;
  const int delay = closeDelayMs;
  // The task finishes even when the window is gone meanwhile: it holds the services, which
  // outlive every window, and reaches the window only through a guarded pointer.
  store()->act(id, action, [self, services, id, delay](Result<Alert> r) {
    if (!r) {
      if (self) self->failed(r.error().message());
      return;
    }
    if (services->removeDeliveredNotification) services->removeDeliveredNotification(id);
    QPointer<WindowManager> windows(services->windows);
    QTimer::singleShot(delay, services->store, [self, windows, id] {
      if (windows) windows->closeWindow("alert:" + q(id));
      if (self) {
        self->busy_ = false;
        emit self->changed();
      }
    });
  });
}

void SimpleAlertModel::remedy() {
  if (busy_ || !alert_ || !store()) return;
  const auto fix = Fix::forAlert(*alert_);
  if (!fix) return;
  if (std::holds_alternative<Fix::Stop>(fix->action)) return decide(AlertAction::stop);
  busy_ = true;
  error_.reset();
  emit changed();
  QPointer<SimpleAlertModel> self(this);
  fix->perform(*alert_, *store(), services_->workspace, [self](corvane::Status st) {
    if (!self) return;
    if (!st) return self->failed(st.error().message());
    self->busy_ = false;
    emit self->changed();
  });
}

void SimpleAlertModel::details() {
  if (!services_ || !services_->windows || alertID().isEmpty()) return;
  QPointer<WindowManager> windows(services_->windows);
  const QString id = alertID();
  windows->closeWindow("alert:" + id);
  windows->openAlert(id, 1);
}

}  // namespace corvane::app
