#include "Corvane/ui/expert.h"

#include <QCollator>
#include <QCoreApplication>
#include <QJSEngine>
#include <QQmlEngine>
#include <algorithm>

#include "Corvane/core/app_store.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "Corvane/ui/bridge.h"

namespace corvane::app {

namespace {

int stateRank(ItemState s) {
  switch (s) {
    case ItemState::pending:
      return 0;
    case ItemState::quarantined:
      return 1;
    case ItemState::watch:
      return 2;
    case ItemState::approved:
      return 3;
    case ItemState::baseline:
      return 4;
    case ItemState::reference:
      break;
  }
  return 5;
}

const QCollator& finderCollator() {
  static const QCollator c = [] {
    QCollator c(QLocale(QLocale::French, QLocale::France));
    c.setNumericMode(true);
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return c;
}

bool isLaunchKind(const Kind& k) {
  return k.rawValue == "launch_daemon" || k.rawValue == "launch_agent" ||
         k.rawValue == "privileged_helper" || k.rawValue == "login_item";
}

template <typename T>
std::vector<T> listOf(const QVariant& v) {
  return recordFromQml<std::vector<T>>(v).value_or(std::vector<T>{});
}

template <typename T>
T recordOf(const QVariant& v) {
  return recordFromQml<T>(v).value_or(T{});
}

template <typename T>
QVariantList variantList(const std::vector<T>& list) {
  return toVariant(list).toList();
}

}  // namespace

void sortBySeverity(std::vector<Alert>& alerts) {
  std::stable_sort(alerts.begin(), alerts.end(), severityPrecedes);
}

void sortByTimeDescending(std::vector<Alert>& alerts) {
  std::stable_sort(alerts.begin(), alerts.end(),
                   [](const Alert& a, const Alert& b) { return a.at > b.at; });
}

bool rowPrecedes(const InventoryEntry& a, const InventoryEntry& b) {
  int ra = stateRank(a.state), rb = stateRank(b.state);
  if (ra != rb) return ra < rb;
  return finderCollator().compare(QString::fromStdString(a.item.name),
                                  QString::fromStdString(b.item.name)) < 0;
}

void sortEntries(std::vector<InventoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), rowPrecedes);
}

std::string doubleQuoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::vector<std::string> removalCommands(const Item& item) {
  const std::string path = doubleQuoted(item.path.value_or(""));
  std::vector<std::string> out;
  if (item.kind.rawValue == "launch_agent")
    out.push_back("launchctl bootout gui/$(id -u) " + path);
  else
    out.push_back("sudo launchctl bootout system " + path);
  out.push_back("sudo rm " + path);
  if (item.target) out.push_back("sudo rm " + doubleQuoted(*item.target));
  return out;
}

std::string shortFingerprint(std::string_view sha256) {
  if (sha256.size() <= 16) return std::string(sha256);
  return std::string(sha256.substr(0, 6)) + "…" + std::string(sha256.substr(sha256.size() - 8));
}

std::string groupNote(const Alert& alert) {
  if (auto g = alert.detailValue("group")) return *g;
  if (alert.items.size() < 2) return {};
  QStringList kinds;
  for (size_t i = 1; i < alert.items.size(); ++i)
    kinds << QString::fromStdString(label(alert.items[i].kind)).toLower();
  QString text =
      localized("Arrivé avec %lld autres changements dans la même minute : %@. Regroupés ici.");
  text.replace("%lld", QString::number(alert.items.size() - 1));
  text.replace("%@", kinds.join(", "));
  return text.toStdString();
}

std::string footerNote(const Alert& alert) {
  const bool launch = std::any_of(alert.items.begin(), alert.items.end(),
                                  [](const Item& i) { return isLaunchKind(i.kind); });
  if (launch)
    return localized(
               "« Arrêter » décharge le service et garde une copie du fichier. Rien n'est "
               "supprimé ; tout se restaure depuis Mon poste.")
        .toStdString();
  return localized(
             "« Arrêter » désactive l'élément et en garde une copie. Rien n'est supprimé ; tout "
             "se restaure depuis Mon poste.")
      .toStdString();
}

std::string referenceSummaryLine(const std::vector<InventoryEntry>& reference) {
  const bool apple = std::all_of(reference.begin(), reference.end(), [](const InventoryEntry& e) {
    return e.item.name.starts_with("com.apple.");
  });
  const QString n = QString::number(reference.size());
  if (apple) return (localized("com.apple.* · ") + n + localized(" éléments")).toStdString();
  return (n + localized(" éléments du système")).toStdString();
}

std::string referenceSummarySigner(const std::vector<InventoryEntry>& reference) {
  const bool apple = std::all_of(reference.begin(), reference.end(),
                                 [](const InventoryEntry& e) { return e.item.signer.apple; });
  return apple ? "Apple" : "—";
}

QVariantList Expert::sortBySeverity(const QVariant& alerts) const {
  auto list = listOf<Alert>(alerts);
  corvane::app::sortBySeverity(list);
  return variantList(list);
}

QVariantList Expert::sortByTimeDescending(const QVariant& alerts) const {
  auto list = listOf<Alert>(alerts);
  corvane::app::sortByTimeDescending(list);
  return variantList(list);
}

QVariantList Expert::sortEntries(const QVariant& entries) const {
  auto list = listOf<InventoryEntry>(entries);
  corvane::app::sortEntries(list);
  return variantList(list);
}

QStringList Expert::removalCommands(const QVariant& item) const {
  QStringList out;
  for (const auto& c : corvane::app::removalCommands(recordOf<Item>(item)))
    out << QString::fromStdString(c);
  return out;
}

QString Expert::shortFingerprint(const QString& sha256) const {
  return QString::fromStdString(corvane::app::shortFingerprint(sha256.toStdString()));
}

QString Expert::groupNote(const QVariant& alert) const {
  return QString::fromStdString(corvane::app::groupNote(recordOf<Alert>(alert)));
}

QString Expert::footerNote(const QVariant& alert) const {
  return QString::fromStdString(corvane::app::footerNote(recordOf<Alert>(alert)));
}

QString Expert::referenceSummaryLine(const QVariant& entries) const {
  return QString::fromStdString(
      corvane::app::referenceSummaryLine(listOf<InventoryEntry>(entries)));
}

QString Expert::referenceSummarySigner(const QVariant& entries) const {
  return QString::fromStdString(
      corvane::app::referenceSummarySigner(listOf<InventoryEntry>(entries)));
}

PosteSelection& PosteSelection::shared() {
  static PosteSelection* s = new PosteSelection();
  return *s;
}

PosteSelection* PosteSelection::create(QQmlEngine*, QJSEngine*) {
  QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
  return &shared();
}

void PosteSelection::setPending(const QString& section) {
  pending_ = section;
  emit pendingChanged();
}

QString PosteSelection::take() {
  QString s = pending_;
  if (!pending_.isEmpty()) {
    pending_.clear();
    emit pendingChanged();
  }
  return s;
}

}  // namespace corvane::app
