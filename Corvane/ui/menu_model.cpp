#include "Corvane/ui/menu_model.h"

#include "Corvane/core/app_store.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "Corvane/ui/expert.h"
#include "Corvane/ui/look.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

MenuModel::MenuModel(QObject* parent) : ViewModel(parent) {
  ticker_.setInterval(10000);
  connect(&ticker_, &QTimer::timeout, this, &MenuModel::tick);
  connect(this, &ViewModel::changed, this, &MenuModel::statusLineChanged);
  connect(this, &ViewModel::changed, this, &MenuModel::refreshLists);
  now_ = clock();
}

void MenuModel::shown() {
  if (AppStore* s = store()) {
    for (auto signal : {&AppStore::openAlertsChanged, &AppStore::scanningChanged,
                        &AppStore::exportingChanged, &AppStore::serviceErrorChanged})
      connect(s, signal, this, &MenuModel::changed);
  }
  now_ = clock();
  ticker_.start();
}

void MenuModel::tick() {
  now_ = clock();
  emit statusLineChanged();
}

QString MenuModel::linkState() const {
  if (!store()) return "connecting";
  switch (store()->link().state) {
    case LinkState::Case::down:
      return "down";
    case LinkState::Case::connected:
      return "connected";
    case LinkState::Case::connecting:
      break;
  }
  return "connecting";
}

QString MenuModel::statusLine() const {
  const AppStore* s = store();
  const LinkState::Case state = s ? s->link().state : LinkState::Case::connecting;
  if (state == LinkState::Case::connecting) return localized("Connexion au service…");
  if (state == LinkState::Case::down) return localized("Service arrêté · surveillance suspendue");
  if (s->scanning()) return localized("Analyse en cours…");
  if (s->status() && s->status()->lastScan)
    return localized("Surveillance active · relevé %@")
        .replace("%@", q(relativeAge(*s->status()->lastScan, now_)));
  return localized("Surveillance active");
}

bool MenuModel::hubShown() const { return connected() && store()->status().has_value(); }

QString MenuModel::hubText() const {
  const HubState h = store() && store()->status() ? store()->status()->hub : HubState::off;
  return h == HubState::ok ? "hub ✓" : h == HubState::error ? "hub ✕" : "hub —";
}

QColor MenuModel::hubColor() const {
  const HubState h = store() && store()->status() ? store()->status()->hub : HubState::off;
  return paletteColor(h == HubState::ok      ? "greenSoft"
                      : h == HubState::error ? "redSoft"
                                             : "textMuted");
}

QColor MenuModel::hubBorder() const {
  const HubState h = store() && store()->status() ? store()->status()->hub : HubState::off;
  QColor c = paletteColor(h == HubState::ok      ? "greenSoft"
                          : h == HubState::error ? "red"
                                                 : "textPrimary");
  c.setAlphaF(h == HubState::ok ? 0.4f : h == HubState::error ? 0.5f : 0.2f);
  return c;
}

bool MenuModel::showWrongCopy() const { return wrongCopy(); }

bool MenuModel::updateShown() const { return connected() && store()->serviceUpdateAvailable(); }

QString MenuModel::updateText() const {
  const QString app = services_ && services_->shortVersion ? *services_->shortVersion : "";
  const QString daemon = store() && store()->status() ? q(store()->status()->version) : "?";
  return localized("L'app est en %@, le service en %@.").replace("%@", app).replace("%@", daemon);
}

bool MenuModel::serviceBusy() const { return store() && store()->serviceBusy(); }
QVariant MenuModel::serviceError() const {
  return store() ? store()->serviceErrorValue() : QVariant();
}
bool MenuModel::serviceInstalled() const { return store() && store()->serviceInstalled(); }

std::vector<Alert> MenuModel::pending() const {
  if (!store()) return {};
  std::vector<Alert> list = store()->openAlerts();
  sortBySeverity(list);
  std::erase_if(list, [](const Alert& a) { return a.level == Level::summary; });
  return list;
}

void MenuModel::refreshLists() {
  std::vector<Alert> list = pending();
  if (list.size() > 5) list.resize(5);
  if (replaceIfChanged(rows_, toVariant(list).toList())) emit rowsChanged();
  const auto& st = store() ? store()->status() : std::nullopt;
  auto value = [&](int64_t n) { return st ? QString::number(n) : QStringLiteral("—"); };
  QVariantList counters{
      QVariantMap{{"label", localized("Éléments suivis")}, {"value", value(st ? st->items : 0)}},
      QVariantMap{{"label", localized("Approuvés ce mois")},
                  {"value", value(st ? st->approvedMonth : 0)}},
      QVariantMap{{"label", localized("En quarantaine")},
                  {"value", value(st ? st->quarantined : 0)}},
  };
  if (replaceIfChanged(counters_, std::move(counters))) emit countersChanged();
}

int MenuModel::pendingCount() const { return static_cast<int>(pending().size()); }

QString MenuModel::alertHeading() const {
  return fillNumbers(localized("À traiter · %lld"), {pendingCount()});
}

QString MenuModel::moreText() const {
  const int n = pendingCount();
  return n >= 6 ? fillNumbers(localized("et %lld autres…"), {n - 5}) : QString();
}

QString MenuModel::summaryText() const {
  const int summaries =
      store() ? static_cast<int>(store()->openAlerts().size()) - pendingCount() : 0;
  return summaries >= 1 ? fillNumbers(localized("%lld pour le rapport du jour"), {summaries})
                        : QString();
}

QString MenuModel::serviceCardTitle() const {
  if (linkState() == "connecting") return localized("Connexion au service…");
  return serviceInstalled() ? localized("Le service Corvane ne tourne pas")
                            : localized("Corvane n'est pas encore installé");
}

QString MenuModel::serviceCardText() const {
  return serviceInstalled()
             ? localized(
                   "Tant que le service ne tourne pas, rien n'est relevé et aucune alerte "
                   "ne part.")
             : localized(
                   "Installez le service de surveillance : macOS demande le mot de passe "
                   "d'un administrateur, une seule fois.");
}

QString MenuModel::endpoint() const { return store() ? q(store()->daemon().endpoint()) : ""; }

QString MenuModel::downMessage() const {
  return store() && linkState() == "down" ? q(store()->link().reason) : QString();
}

bool MenuModel::scanEnabled() const { return connected() && !store()->scanning(); }
bool MenuModel::exportEnabled() const { return connected() && !store()->exporting(); }
QString MenuModel::exportTitle() const {
  return store() && store()->exporting() ? localized("Export des preuves…")
                                         : localized("Exporter les preuves…");
}

void MenuModel::openAlert(const QString& id) {
  if (services_ && services_->windows) services_->windows->openAlert(id, -1);
}

void MenuModel::openPoste() {
  if (services_ && services_->windows) services_->windows->openPoste();
}

void MenuModel::openJournal() {
  PosteSelection::shared().setPending("journal");
  openPoste();
}

void MenuModel::scanNow() {
  if (scanEnabled()) store()->scanNow();
}

void MenuModel::exportEvidence() {
  if (exportEnabled()) store()->exportEvidence();
}

// Failures of the service operations stay in the store's serviceError, which the panel shows.
void MenuModel::installUpdate() {
  if (store()) store()->installService([](corvane::Status) {});
}

void MenuModel::restartService() {
  if (store()) store()->restartService([](corvane::Status) {});
}

void MenuModel::reconnect() {
  if (store()) store()->reconnect();
}

void MenuModel::openOnboarding() {
  if (services_ && services_->windows) services_->windows->openOnboarding();
}

void MenuModel::openChannels() {
  if (services_ && services_->windows) services_->windows->openChannels();
}

void MenuModel::openSettings() {
  if (services_ && services_->windows) services_->windows->openSettings();
}

void MenuModel::switchToSimple() {
  if (!services_) return;
  if (services_->prefs) services_->prefs->setExpertMode(false);
  if (services_->windows) services_->windows->scheduleExpertModeChange();
}

void MenuModel::quit() {
  if (services_ && services_->quit) services_->quit();
}

}  // namespace corvane::app
