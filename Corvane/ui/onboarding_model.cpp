/*
 * Drives the first-use window by deriving its state on demand from the store's daemon status, the
 * last notification state read and the results of install and photo requests. shown() starts the
 * timer, and each tick reads the notification settings before asking the store to recheck the
 * service. Getters keep no copies, so a change to the model's own fields reaches the view through
 * changed(). A successful photo fills verdict_, which stops the polling and supplies the result
 * rows. Asynchronous replies hold a QPointer, since the model may be destroyed before they arrive.
 */
#include "Corvane/ui/onboarding_model.h"

#include <QPointer>

#include "Corvane/core/installer.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {

OnboardingModel::OnboardingModel(QObject* parent) : ViewModel(parent) {
  poll_.setInterval(2000);
  // A coarse Qt timer may drift by about 5 percent, or 100 ms on this interval; a precise one
  // keeps to milliseconds.
  poll_.setTimerType(Qt::PreciseTimer);
  connect(&poll_, &QTimer::timeout, this, &OnboardingModel::pollTick);
}

// Points into the store's own optional, so use the result at once and don't keep it across a call
// that may refresh the status. Null covers both a missing store and a status not yet received.
const DaemonStatus* OnboardingModel::status() const {
  return store() && store()->status() ? &*store()->status() : nullptr;
}

// An installed service with an update pending counts as not ready, which also keeps photoEnabled()
// false until the update is in place.
bool OnboardingModel::serviceReady() const {
  return connected() && store()->serviceInstalled() && !store()->serviceUpdateAvailable();
}
bool OnboardingModel::fullDisk() const { return status() && status()->permissions.fullDisk; }
// Stricter than notificationCase(): authorization 2 with alertStyle 1 gives case 2 there, yet is
// not ready here.
bool OnboardingModel::notificationsReady() const {
  return notif_ && (notif_->authorization == 2 || notif_->authorization == 3) &&
         notif_->alertStyle == 2;
}
bool OnboardingModel::phoneLinked() const { return status() && status()->phones > 0; }

QString OnboardingModel::installText() const {
  if (store() && store()->serviceUpdateAvailable())
    return tr(
        "Une nouvelle version du service est dans l'app. Mettez-la en place : macOS "
        "demande le mot de passe d'un administrateur.");
  return tr(
      "Corvane l'installe pour vous. macOS demande le mot de passe d'un administrateur, "
      "une seule fois.");
}
QString OnboardingModel::installLabel() const {
  return store() && store()->serviceUpdateAvailable() ? tr("Mettre à jour le service")
                                                      : tr("Installer le service");
}
bool OnboardingModel::serviceBusy() const { return store() && store()->serviceBusy(); }
// True only between a finished install and the first connection: while serviceBusy() holds, the
// install itself is still under way.
bool OnboardingModel::waitingForService() const {
  return serviceInstalled() && !connected() && !serviceBusy();
}
bool OnboardingModel::serviceInstalled() const { return store() && store()->serviceInstalled(); }

int OnboardingModel::notificationCase() const {
  if (!notif_) return -1;
  if (notif_->authorization == 0) return 0;
  if (notif_->authorization == 1) return 1;
  return 2;
}

QString OnboardingModel::photoText() const {
  if (status() && status()->baselineAt)
    return tr("Une nouvelle photo remplace l'ancienne et ferme les alertes ouvertes.");
  return tr("Rien ne sort du Mac, sauf les alertes.");
}
QString OnboardingModel::photoLabel() const {
  if (taking_) return tr("Photo en cours…");
  if (status() && status()->baselineAt) return tr("Reprendre la photo");
  return tr("Prendre la photo");
}
bool OnboardingModel::photoEnabled() const { return !taking_ && serviceReady() && fullDisk(); }
// Explains only the missing disk access. When the photo is disabled for another reason, such as
// one already being taken, the text is empty.
QString OnboardingModel::photoToolTip() const {
  return fullDisk() ? QString()
                    : tr("Accordez d'abord l'accès complet au disque au service Corvane.");
}

QVariantList OnboardingModel::verdict() const {
  QVariantList rows;
  if (!verdict_) return rows;
  for (const Alert& a : *verdict_) {
    rows.push_back(QVariantMap{
        {"id", QString::fromStdString(a.id)},
        {"title", QString::fromStdString(a.title)},
        {"summary", QString::fromStdString(a.summary)},
        {"level", QString::fromUtf8(rawValue(a.level))},
        {"clickable", a.status == AlertStatus::open && a.level != Level::summary},
    });
  }
  return rows;
}
int OnboardingModel::itemCount() const { return status() ? int(status()->items) : 0; }

// The singular text already contains its "1", so only itemCount is filled in; with 3 alerts over
// 240 items the plural takes 240 first, then 3, in placeholder order.
QString OnboardingModel::summaryText(int alerts, int itemCount) {
  if (alerts == 0)
    return fillNumbers(tr("%lld éléments relevés. Rien ne mérite un regard."), {itemCount});
  if (alerts == 1)
    return fillNumbers(tr("%lld éléments relevés. 1 mérite un regard."), {itemCount});
  return fillNumbers(tr("%lld éléments relevés. %lld méritent un regard."), {itemCount, alerts});
}

QString OnboardingModel::explanationText(int alerts) {
  if (alerts > 0)
    return tr(
        "Ils étaient déjà là avant Corvane. Approuvez ce que vous reconnaissez ; le reste "
        "peut être arrêté.");
  return tr("Rien d'inhabituel. Corvane vous préviendra dès que quelque chose change.");
}

QString VerdictTexts::summary(int alerts, int itemCount) const {
  return OnboardingModel::summaryText(alerts, itemCount);
}
QString VerdictTexts::explanation(int alerts) const {
  return OnboardingModel::explanationText(alerts);
}

void OnboardingModel::shown() {
  readNotifications();
  // The pairing view of step 4 tells whether the hub channel is already on.
  if (store() && !store()->channels()) store()->loadChannels();
  poll_.start();
}

// Runs then after the new state is stored and announced, or immediately when no reader is
// available, so a caller's next step doesn't depend on notification support. If the model is gone
// when the reply comes, then is dropped.
void OnboardingModel::readNotifications(std::function<void()> then) {
  if (!services_ || !services_->notificationState) {
    if (then) then();
    return;
  }
  QPointer<OnboardingModel> self(this);
  services_->notificationState([self, then](NotificationState s) {
    if (!self) return;
    self->notif_ = s;
    emit self->changed();
    if (then) then();
  });
}

void OnboardingModel::pollTick() {
  // Once a verdict exists the steps are over, so even a direct call from QML does nothing.
  if (verdict_ || !store()) return;
  QPointer<OnboardingModel> self(this);
  readNotifications([self] {
    if (!self || !self->store()) return;
    self->store()->recheckServiceInstalled();
    self->store()->refreshStatus();
  });
}

void OnboardingModel::startInstall() {
  if (!store()) return;
  // Clearing the old error before the request removes it from the view while the new attempt runs.
  installError_.reset();
  emit changed();
  QPointer<OnboardingModel> self(this);
  store()->installService([self](corvane::Status s) {
    if (!self) return;
    if (!s) self->installError_ = s.error().text;
    emit self->changed();
  });
}

void OnboardingModel::openFullDiskAccess() {
  if (!services_) return;
  if (services_->workspace.openURL) services_->workspace.openURL(kFullDiskAccessURL);
  // Copied so the delayed call doesn't need services_. Passing this as the timer's context cancels
  // the call if the model is destroyed within the 800 ms.
  auto reveal = services_->workspace.reveal;
  // Once System Settings is up, a Finder window shows the service's program, ready to drag.
  QTimer::singleShot(800, this, [reveal] {
    if (reveal) reveal(kInstalledDaemonPath);
  });
}

void OnboardingModel::requestNotifications() {
  if (!services_) return;
  QPointer<OnboardingModel> self(this);
  auto read = [self] {
    if (self) self->readNotifications();
  };
  // Without a way to ask, the current state is still read, so the view gets an answer either way.
  if (services_->requestNotifications)
    services_->requestNotifications(read);
  else
    read();
}

void OnboardingModel::openNotificationSettings() {
  if (services_ && services_->workspace.openURL)
    services_->workspace.openURL(kNotificationSettingsURL);
}

void OnboardingModel::takePhoto() {
  if (!store() || taking_) return;
  error_.reset();
  // Set before the request so a second click returns at the guard above; the reply clears it on
  // success and on failure.
  taking_ = true;
  emit changed();
  // True when a reference photo already exists, the same condition that makes photoLabel() offer a
  // retake.
  const bool reset = status() && status()->baselineAt;
  QPointer<OnboardingModel> self(this);
  store()->baseline(reset, [self](Result<std::vector<Alert>> r) {
    if (!self) return;
    if (r)
      self->verdict_ = std::move(*r);
    else
      self->error_ = r.error().text;
    self->taking_ = false;
    // After a failed first photo verdict_ is still empty, so polling goes on and the user can try
    // again.
    if (self->verdict_) self->poll_.stop();
    emit self->changed();
  });
}

void OnboardingModel::openRow(int index) {
  // The index comes from the view and may no longer fit the rows, so it is checked before use.
  if (!verdict_ || index < 0 || index >= int(verdict_->size())) return;
  const Alert& a = (*verdict_)[index];
  if (a.status != AlertStatus::open || a.level == Level::summary) return;
  if (services_ && services_->windows)
    services_->windows->openAlert(QString::fromStdString(a.id), -1);
}

void OnboardingModel::review() {
  if (!services_ || !services_->windows) return;
  services_->windows->openPoste();
  services_->windows->closeWindow("onboarding");
}

void OnboardingModel::later() {
  if (services_ && services_->windows) services_->windows->closeWindow("onboarding");
}

}  // namespace corvane::app
