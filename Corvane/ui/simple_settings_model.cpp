#include "Corvane/ui/simple_settings_model.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "Corvane/core/app_store.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "Corvane/core/remedies.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {

void SimpleSettingsModel::shown() {
  if (!store()) return;
  AppStore* s = store();
  connect(s, &AppStore::serviceErrorChanged, this, &SimpleSettingsModel::changed);
  if (services_->prefs)
    connect(services_->prefs, &Preferences::expertModeChanged, this, &SimpleSettingsModel::changed);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState st) {
      if (st == Qt::ApplicationActive) refreshNotificationState();
    });
  refreshNotificationState();
}

QString SimpleSettingsModel::monitoringTitle() const {
  const AppStore* s = store();
  if (!s) return {};
  switch (s->link().state) {
    case LinkState::Case::connecting:
      return tr("Connexion…");
    case LinkState::Case::connected:
      return tr("La surveillance est active");
    case LinkState::Case::down:
      break;
  }
  return s->serviceInstalled() ? tr("La surveillance est arrêtée")
                               : tr("La surveillance n'est pas installée");
}

QString SimpleSettingsModel::monitoringDetail() const {
  const AppStore* s = store();
  if (!s) return {};
  switch (s->link().state) {
    case LinkState::Case::connecting:
      return tr("Un instant…");
    case LinkState::Case::connected:
      return tr("Elle continue même quand cette fenêtre est fermée.");
    case LinkState::Case::down:
      break;
  }
  return tr("Tant qu'elle est arrêtée, le Mac n'est pas surveillé.");
}

QString SimpleSettingsModel::monitoringDot() const {
  const AppStore* s = store();
  if (!s) return "red";
  switch (s->link().state) {
    case LinkState::Case::connecting:
      return "amberSoft";
    case LinkState::Case::connected:
      return "greenSoft";
    case LinkState::Case::down:
      break;
  }
  return "red";
}

bool SimpleSettingsModel::offersRestart() const {
  return store() && (store()->serviceInstalled() || store()->isMock());
}

bool SimpleSettingsModel::restartEnabled() const {
  return store() && !store()->serviceBusy() && !store()->isMock();
}

bool SimpleSettingsModel::serviceBusy() const { return store() && store()->serviceBusy(); }

bool SimpleSettingsModel::notificationsAllowed() const {
  return !notif_ || notif_->authorization == 2 || notif_->authorization == 3;
}

namespace {
int64_t phonesOf(const AppStore* s) { return s && s->status() ? s->status()->phones : 0; }
}  // namespace

QString SimpleSettingsModel::phonesTitle() const {
  const int64_t n = phonesOf(store());
  if (n < 1) return tr("Aucun téléphone relié");
  if (n == 1) return tr("Votre téléphone est relié");
  return tr("%1 téléphones sont reliés").arg(n);
}

QString SimpleSettingsModel::phonesDetail() const {
  return phonesOf(store()) < 1
             ? tr("Reliez un téléphone pour recevoir les alarmes même loin du Mac.")
             : tr("Les alarmes arrivent aussi dans Corvane sur le téléphone.");
}

bool SimpleSettingsModel::phonesLinked() const { return phonesOf(store()) >= 1; }

bool SimpleSettingsModel::resetEnabled() const {
  return store() && store()->link().isConnected() && !busy_;
}

QVariant SimpleSettingsModel::errorText() const {
  if (actionError_) return *actionError_;
  return store() ? store()->serviceErrorValue() : QVariant();
}

bool SimpleSettingsModel::expert() const {
  return services_ && services_->prefs && services_->prefs->expertMode();
}

void SimpleSettingsModel::setExpert(bool on) {
  if (!services_ || !services_->prefs || on == expert()) return;
  services_->prefs->setExpertMode(on);
  if (services_->windows) services_->windows->scheduleExpertModeChange();
  emit changed();
}

QString SimpleSettingsModel::versionText() const {
  const QString v = services_ && services_->shortVersion ? *services_->shortVersion : "?";
  return tr("Corvane %1").arg(v);
}

bool SimpleSettingsModel::offersUninstall() const {
  return store() && store()->serviceInstalled() && !store()->isMock();
}

void SimpleSettingsModel::runAction(Action action, std::optional<QString> successMessage) {
  busy_ = true;
  message_.reset();
  actionError_.reset();
  emit changed();
  QPointer<SimpleSettingsModel> self(this);
  action([self, successMessage](corvane::Status st) {
    if (!self) return;
    if (!st) {
      self->actionError_ = QString::fromStdString(failureText(st.error().message()));
    } else if (successMessage) {
      self->message_ = successMessage;
    }
    self->busy_ = false;
    emit self->changed();
  });
}

void SimpleSettingsModel::restart() {
  if (!store()) return;
  AppStore* s = store();
  runAction([s](auto done) { s->restartService(std::move(done)); }, std::nullopt);
}

void SimpleSettingsModel::uninstall() {
  if (!store()) return;
  AppStore* s = store();
  runAction([s](auto done) { s->uninstallService(std::move(done)); }, std::nullopt);
}

void SimpleSettingsModel::resetBaseline() {
  if (!store()) return;
  AppStore* s = store();
  runAction(
      [s](std::function<void(corvane::Status)> done) {
        s->baseline(true, [done = std::move(done)](Result<std::vector<Alert>> r) {
          if (!r) return done(std::unexpected(r.error()));
          done({});
        });
      },
      tr("C'est fait."));
}

void SimpleSettingsModel::install() {
  if (services_ && services_->windows) services_->windows->openOnboarding();
}

void SimpleSettingsModel::openNotificationSettings() {
  if (services_ && services_->workspace.openURL)
    services_->workspace.openURL(kNotificationSettingsURL);
}

void SimpleSettingsModel::allowNotifications() {
  if (!services_ || !services_->notificationState) return;
  QPointer<SimpleSettingsModel> self(this);
  ViewServices* services = services_;
  services->notificationState([self, services](NotificationState state) {
    auto reread = [self] {
      if (self) self->refreshNotificationState();
    };
    if (state.authorization == 0 && services->requestNotifications) {
      services->requestNotifications(reread);
    } else {
      if (services->workspace.openURL) services->workspace.openURL(kNotificationSettingsURL);
      reread();
    }
  });
}

void SimpleSettingsModel::refreshNotificationState() {
  if (!services_ || !services_->notificationState) return;
  QPointer<SimpleSettingsModel> self(this);
  services_->notificationState([self](NotificationState state) {
    if (!self) return;
    self->notif_ = state;
    emit self->changed();
  });
}

void SimpleSettingsModel::addPhone() {
  if (services_ && services_->windows) services_->windows->openChannels();
}

void SimpleSettingsModel::quit() {
  if (services_ && services_->quit) services_->quit();
}

}  // namespace corvane::app
