#include "Corvane/ui/settings_model.h"

#include <QPointer>

#include "Corvane/ui/window_manager.h"

namespace corvane::app {

QString SettingsModel::notificationText(const std::optional<NotificationState>& notif) {
  if (!notif) return "…";
  switch (notif->authorization) {
    case 2:
    case 3:
      if (notif->alertStyle == 2) return tr("Autorisées, style « Alertes ».");
      break;
    case 1:
      return tr("Refusées.");
    case 0:
      return tr("Pas encore demandées.");
    default:
      break;
  }
  return tr("Autorisées, style « Bannières » : passez en « Alertes ».");
}

QString SettingsModel::versionText(const std::optional<QString>& shortVersion,
                                   const std::optional<QString>& build) {
  return shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

void SettingsModel::shown() {
  // The field starts from the saved default as stored, read once.
  if (auto saved = store() ? store()->savedSocketPath() : std::nullopt)
    socketPath_ = QString::fromStdString(*saved);
  if (services_->prefs)
    connect(services_->prefs, &Preferences::expertModeChanged, this, &ViewModel::changed);
  if (!services_->notificationState) return;
  QPointer<SettingsModel> self(this);
  services_->notificationState([self](NotificationState s) {
    if (!self) return;
    self->notif_ = s;
    emit self->changed();
  });
}

void SettingsModel::setSocketPath(const QString& p) {
  if (p == socketPath_) return;
  socketPath_ = p;
  emit changed();
}

QString SettingsModel::linkLine() const {
  if (!store()) return tr("Connexion…");
  switch (store()->link().state) {
    case LinkState::Case::connecting:
      return tr("Connexion…");
    case LinkState::Case::connected:
      return tr("Connecté à ") + QString::fromStdString(store()->daemon().endpoint());
    case LinkState::Case::down:
      break;
  }
  return tr("Le service ne répond pas");
}

QString SettingsModel::linkColor() const {
  if (!store()) return "orange";
  switch (store()->link().state) {
    case LinkState::Case::connecting:
      return "orange";
    case LinkState::Case::connected:
      return "greenSoft";
    case LinkState::Case::down:
      break;
  }
  return "red";
}

QString SettingsModel::daemonVersion() const {
  if (!store() || !store()->status()) return QString();
  return "corvaned " + QString::fromStdString(store()->status()->version);
}

bool SettingsModel::socketFromEnvironment() const {
  return store() && store()->socketPathImposed();
}

QString SettingsModel::socketNote() const {
  if (socketFromEnvironment())
    return tr("Imposé par la variable CORVANE_SOCKET : ") +
           QString::fromStdString(store()->daemon().endpoint());
  return tr("Vide = ") + AppStore::kDefaultSocketPath +
         tr(". Pour le développement : corvaned --dev --socket $TMPDIR/corvaned.sock");
}

bool SettingsModel::expert() const {
  return services_ && services_->prefs && services_->prefs->expertMode();
}

void SettingsModel::setExpert(bool on) {
  if (!services_ || !services_->prefs || on == expert()) return;
  services_->prefs->setExpertMode(on);
  if (services_->windows) services_->windows->scheduleExpertModeChange({});
}

void SettingsModel::setConfirmReset(bool on) {
  if (on == confirmReset_) return;
  confirmReset_ = on;
  emit changed();
}

void SettingsModel::setConfirmUninstall(bool on) {
  if (on == confirmUninstall_) return;
  confirmUninstall_ = on;
  emit changed();
}

QString SettingsModel::versionText() const {
  if (!services_) return versionText(std::nullopt, std::nullopt);
  return versionText(services_->shortVersion, services_->buildNumber);
}

void SettingsModel::applySocketPath() {
  if (store()) store()->reconnect(socketPath_.toStdString());
}

void SettingsModel::openNotificationSettings() {
  if (services_ && services_->workspace.openURL)
    services_->workspace.openURL(kNotificationSettingsURL);
}

void SettingsModel::openOnboarding() {
  if (services_ && services_->windows) services_->windows->openOnboarding();
}

void SettingsModel::runAction(Action action) {
  busy_ = true;
  message_.reset();
  actionError_.reset();
  emit changed();
  QPointer<SettingsModel> self(this);
  action([self](corvane::Status s) {
    if (!self) return;
    if (!s) self->actionError_ = s.error().text;
    self->busy_ = false;
    emit self->changed();
  });
}

void SettingsModel::restartService() {
  if (!store()) return;
  QPointer<AppStore> s(store());
  runAction([s](auto done) { s->restartService(done); });
}

void SettingsModel::uninstallService() {
  if (!store()) return;
  QPointer<AppStore> s(store());
  runAction([s](auto done) { s->uninstallService(done); });
}

void SettingsModel::resetReference() {
  if (!store()) return;
  QPointer<SettingsModel> self(this);
  runAction([self](auto done) {
    self->store()->baseline(true, [self, done](Result<std::vector<Alert>> r) {
      if (!r) return done(corvane::Status(std::unexpected(r.error())));
      if (self)
        self->message_ =
            fillNumbers(tr("Nouvelle photo prise, %lld constat(s)."), {(long long)r->size()})
                .toStdString();
      done({});
    });
  });
}

void SettingsModel::quit() {
  if (services_ && services_->quit) services_->quit();
}

}  // namespace corvane::app
