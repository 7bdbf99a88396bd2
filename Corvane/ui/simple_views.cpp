#include "Corvane/ui/simple_views.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>

#include "Corvane/core/app_store.h"
#include "Corvane/core/guides.h"
#include "Corvane/core/installer.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "Corvane/core/plainnames.h"
#include "Corvane/ui/app_context.h"
#include "Corvane/ui/plain.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// "Ça n'a pas marché : " and the daemon's or the link's message.
QString failureText(const std::string& message) {
  return tr("Ça n'a pas marché : %1").arg(q(message));
}

}  // namespace

// ---- shared ----

void ServicesElement::componentComplete() {
  if (!services_) attach(viewServices(this));
}

void ServicesElement::attach(ViewServices* services) {
  services_ = services;
  if (services_ && services_->store) attached();
  emit changed();
}

AppStore* ServicesElement::store() const { return services_ ? services_->store : nullptr; }

QString heroTitle(Verdict v) {
  switch (v) {
    case Verdict::normal:
      return tr("Votre Mac est protégé");
    case Verdict::check:
      return tr("Votre Mac va bien");
    case Verdict::danger:
      break;
  }
  return tr("À regarder maintenant");
}

QString keepTitle(const Alert& alert) {
  if (alert.rule == "ID16") return tr("C'est voulu, ne plus le dire");
  if (alert.rule == "ID21") return tr("C'est moi, je le garde");
  return tr("C'est réglé");
}

QString doneMessage(AlertStatus status) {
  switch (status) {
    case AlertStatus::approved:
      return tr("Gardé. Corvane ne vous en reparlera plus.");
    case AlertStatus::watch:
      return tr("Sous surveillance. Vous serez prévenu s'il change.");
    case AlertStatus::stopped:
      return tr("Arrêté et mis de côté. Vous pouvez le remettre depuis « Mon Mac ».");
    case AlertStatus::open:
      break;
  }
  return {};
}

Level alertTone(const Alert& alert) {
  if (alert.level != Level::summary || alert.items.empty()) return alert.level;
  switch (alert.items.front().kind.category()) {
    case Category::rootProcesses:
    case Category::remote:
    case Category::protections:
    case Category::secrets:
      return Level::alert;
    default:
      return Level::summary;
  }
}

// ---- wrong-copy card ----

QString WrongCopyModel::title() const { return tr("Ce n'est pas la bonne copie de Corvane"); }

bool WrongCopyModel::canOpen() const {
  if (services_ && services_->applicationsCopyExists) return services_->applicationsCopyExists();
  return QFileInfo::exists(kApplicationsCopyPath);
}

QString WrongCopyModel::message() const {
  return canOpen() ? tr("Celle-ci n'est pas dans le dossier Applications. Elle ne peut rien "
                        "installer ni mettre à jour.")
                   : tr("Glissez Corvane dans le dossier Applications, puis ouvrez-le depuis là.");
}

void WrongCopyModel::openRightCopy() {
  if (services_ && services_->openApplicationsCopyAndQuit) services_->openApplicationsCopyAndQuit();
}

// ---- simple panel ----

SimpleMenuModel::SimpleMenuModel(QObject* parent) : ServicesElement(parent) {
  ticker_.setInterval(15000);
  connect(&ticker_, &QTimer::timeout, this, &SimpleMenuModel::tick);
  connect(this, &ServicesElement::changed, this, &SimpleMenuModel::subtitleChanged);
  now_ = clock();
}

void SimpleMenuModel::attached() {
  AppStore* s = store();
  for (auto signal :
       {&AppStore::linkChanged, &AppStore::statusChanged, &AppStore::openAlertsChanged,
        &AppStore::countsChanged, &AppStore::scanningChanged, &AppStore::serviceInstalledChanged,
        &AppStore::serviceBusyChanged, &AppStore::serviceErrorChanged,
        &AppStore::everConnectedChanged})
    connect(s, signal, this, &SimpleMenuModel::changed);
  now_ = clock();
  ticker_.start();
}

void SimpleMenuModel::tick() {
  now_ = clock();
  emit subtitleChanged();
}

bool SimpleMenuModel::showWrongCopy() const {
  const AppStore* s = store();
  if (!s || s->isMock()) return false;
  return !(services_->inApplicationsFolder && services_->inApplicationsFolder());
}

bool SimpleMenuModel::connected() const { return store() && store()->link().isConnected(); }

bool SimpleMenuModel::showUpdateCard() const {
  return connected() && store()->serviceUpdateAvailable();
}

bool SimpleMenuModel::showServiceCard() const {
  const AppStore* s = store();
  if (!s || connected()) return false;
  return s->isMock() || (services_->inApplicationsFolder && services_->inApplicationsFolder());
}

Verdict SimpleMenuModel::verdictValue() const {
  return store() ? overall(*store()) : Verdict::normal;
}
QString SimpleMenuModel::verdict() const { return verdictWord(verdictValue()); }
QString SimpleMenuModel::verdictLabel() const { return q(label(verdictValue())); }
QString SimpleMenuModel::heroTitleText() const { return heroTitle(verdictValue()); }

QString SimpleMenuModel::subtitle() const {
  const AppStore* s = store();
  if (s && s->scanning()) return tr("Vérification en cours…");
  if (s && s->status() && s->status()->lastScan)
    return tr("Vérifié %1.").arg(q(relativeAge(*s->status()->lastScan, now_)));
  return tr("La surveillance est active.");
}

std::vector<Alert> SimpleMenuModel::sortedFindings() const {
  if (!store()) return {};
  std::vector<Alert> list = store()->openAlerts();
  sortFindings(list);
  return list;
}

int SimpleMenuModel::findingCount() const {
  return store() ? int(store()->openAlerts().size()) : 0;
}

QString SimpleMenuModel::findingsHeading() const {
  const int n = findingCount();
  if (n == 0) return {};
  if (n == 1) return tr("1 chose à regarder");
  return tr("%1 choses à regarder").arg(n);
}

QVariantList SimpleMenuModel::findings() const {
  QVariantList rows;
  const std::vector<Alert> list = sortedFindings();
  for (size_t i = 0; i < list.size() && i < 4; ++i) {
    const Alert& a = list[i];
    const int rank = findingRank(a);
    static constexpr Level byRank[] = {Level::alarm, Level::alert, Level::summary};
    rows.push_back(QVariantMap{
        {"id", q(a.id)},
        {"alert", toVariant(a)},
        {"item", a.items.empty() ? QVariant() : toVariant(a.items.front())},
        {"headline", q(Guide(a).headline)},
        {"title", q(findingTitle(a))},
        {"chip", q(plainLabel(byRank[rank]))},
        {"rank", rank},
    });
  }
  return rows;
}

QString SimpleMenuModel::moreText() const {
  const int n = findingCount();
  return n >= 5 ? tr("et %1 autres dans « Mon Mac »").arg(n - 4) : QString();
}

bool SimpleMenuModel::scanning() const { return store() && store()->scanning(); }
bool SimpleMenuModel::serviceBusy() const { return store() && store()->serviceBusy(); }
QVariant SimpleMenuModel::serviceError() const {
  return store() ? store()->serviceErrorValue() : QVariant();
}

QString SimpleMenuModel::serviceTitle() const {
  const AppStore* s = store();
  if (!s) return {};
  switch (s->link().state) {
    case LinkState::Case::connecting:
      return tr("Connexion…");
    case LinkState::Case::down:
      return s->serviceInstalled() ? tr("La surveillance est arrêtée")
                                   : tr("Corvane n'est pas encore installé");
    case LinkState::Case::connected:
      break;
  }
  return {};
}

QString SimpleMenuModel::serviceSubtitle() const {
  return store() && store()->serviceInstalled()
             ? tr("Tant qu'elle est arrêtée, le Mac n'est pas surveillé.")
             : tr("Il reste une étape : installer la surveillance.");
}

bool SimpleMenuModel::serviceButtonShown() const {
  return store() && store()->link().state == LinkState::Case::down;
}

QString SimpleMenuModel::serviceButtonLabel() const {
  return store() && store()->serviceInstalled() ? tr("Relancer la surveillance") : tr("Installer");
}

bool SimpleMenuModel::phoneLinked() const {
  return store() && store()->status() && store()->status()->phones >= 1;
}

QString SimpleMenuModel::footerText() const {
  if (!connected()) return tr("Surveillance arrêtée");
  return phoneLinked() ? tr("Téléphone relié · alertes actives") : tr("Aucun téléphone relié");
}

void SimpleMenuModel::openMonMac() {
  if (services_ && services_->windows) services_->windows->openMonMac();
}

void SimpleMenuModel::scanNow() {
  if (store()) store()->scanNow();
}

void SimpleMenuModel::installUpdate() {
  // A failure stays in the store's serviceError, which the card shows.
  if (store()) store()->installService([](corvane::Status) {});
}

void SimpleMenuModel::serviceAction() {
  if (!store()) return;
  if (store()->serviceInstalled()) {
    store()->restartService([](corvane::Status) {});
  } else if (services_->windows) {
    services_->windows->openOnboarding();
  }
}

void SimpleMenuModel::openSettings() {
  if (services_ && services_->windows) services_->windows->openSettings();
}

void SimpleMenuModel::openAlert(const QString& id) {
  if (services_ && services_->windows) services_->windows->openAlert(id, -1);
}

void SimpleMenuModel::quit() {
  if (services_ && services_->quit) services_->quit();
}

// ---- simple alert window ----

void SimpleAlertModel::setAlertID(const QString& id) {
  if (id == alertID_) return;
  alertID_ = id;
  if (store()) load();
  emit changed();
}

void SimpleAlertModel::attached() {
  connect(store(), &AppStore::knownChanged, this, [this] {
    const auto& known = store()->known();
    if (auto it = known.find(alertID_.toStdString()); it != known.end()) {
      setAlert(it->second);
      emit changed();
    }
  });
  connect(store(), &AppStore::statusChanged, this, &SimpleAlertModel::changed);
  if (!alertID_.isEmpty()) load();
}

void SimpleAlertModel::load() {
  loading_ = true;
  QPointer<SimpleAlertModel> self(this);
  const QString id = alertID_;
  store()->alert(id.toStdString(), [self, id](std::optional<Alert> a) {
    if (!self || self->alertID_ != id) return;
    // A newer entry that the store learnt meanwhile wins over the answer.
    const auto& known = self->store()->known();
    if (auto it = known.find(id.toStdString()); it != known.end()) a = it->second;
    self->setAlert(std::move(a));
    self->loading_ = false;
    emit self->changed();
  });
}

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

void SimpleAlertModel::setAlert(std::optional<Alert> alert) {
  alert_ = std::move(alert);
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

QString SimpleAlertModel::keepTitleText() const { return alert_ ? keepTitle(*alert_) : QString(); }

QString SimpleAlertModel::doneMessageText() const {
  return alert_ ? doneMessage(alert_->status) : QString();
}

QString SimpleAlertModel::phoneLine() const {
  const AppStore* s = store();
  if (s && s->status() && s->status()->phones >= 1)
    return tr("La même alerte est aussi sur votre téléphone.");
  return " ";
}

void SimpleAlertModel::failed(const std::string& message) {
  error_ = failureText(message);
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
  if (!services_ || !services_->windows || alertID_.isEmpty()) return;
  QPointer<WindowManager> windows(services_->windows);
  const QString id = alertID_;
  windows->closeWindow("alert:" + id);
  windows->openAlert(id, 1);
}

// ---- simple settings window ----

void SimpleSettingsModel::attached() {
  AppStore* s = store();
  for (auto signal :
       {&AppStore::linkChanged, &AppStore::statusChanged, &AppStore::serviceInstalledChanged,
        &AppStore::serviceBusyChanged, &AppStore::serviceErrorChanged})
    connect(s, signal, this, &SimpleSettingsModel::changed);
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
      self->actionError_ = failureText(st.error().message());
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
