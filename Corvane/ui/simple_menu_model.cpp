#include "Corvane/ui/simple_menu_model.h"

#include "Corvane/core/app_store.h"
#include "Corvane/core/guides.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "Corvane/core/plainnames.h"
#include "Corvane/ui/plain.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SimpleMenuModel::SimpleMenuModel(QObject* parent) : ViewModel(parent) {
  ticker_.setInterval(15000);
  connect(&ticker_, &QTimer::timeout, this, &SimpleMenuModel::tick);
  connect(this, &ViewModel::changed, this, &SimpleMenuModel::subtitleChanged);
  now_ = clock();
}

void SimpleMenuModel::shown() {
  if (!store()) return;
  AppStore* s = store();
  for (auto signal : {&AppStore::openAlertsChanged, &AppStore::countsChanged,
                      &AppStore::scanningChanged, &AppStore::serviceErrorChanged})
    connect(s, signal, this, &SimpleMenuModel::changed);
  now_ = clock();
  ticker_.start();
}

void SimpleMenuModel::tick() {
  now_ = clock();
  emit subtitleChanged();
}

bool SimpleMenuModel::showWrongCopy() const { return wrongCopy(); }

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
QString SimpleMenuModel::heroTitleText() const { return q(heroTitle(verdictValue())); }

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

}  // namespace corvane::app
