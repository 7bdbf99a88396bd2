#include "Corvane/ui/poste_model.h"

#include <QLocale>
#include <QPointer>
#include <algorithm>

#include "Corvane/core/app_store.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "Corvane/ui/expert.h"
#include "Corvane/ui/kit.h"
#include "Corvane/ui/look.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QColor tinted(std::string_view name, double opacity) {
  QColor c = paletteColor(name);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

bool contains(const std::string& text, const std::string& query) {
  return QString::fromStdString(text).toLower().contains(QString::fromStdString(query));
}

QString sinceText(const InventoryEntry& e) {
  if (e.state == ItemState::reference) return "—";
  if (e.state == ItemState::baseline) return localized("photo initiale");
  return e.item.firstSeen ? q(dayLabel(*e.item.firstSeen, QDateTime::currentDateTimeUtc())) : "—";
}

// The state pill's text colour and outline.
std::pair<QColor, QColor> pillColors(ItemState s) {
  switch (s) {
    case ItemState::quarantined:
      return {paletteColor("textSecondary"), tinted("textPrimary", 0.25)};
    case ItemState::watch:
      return {paletteColor("orange"), tinted("orange", 0.45)};
    case ItemState::pending:
      return {paletteColor("redSoft"), tinted("red", 0.5)};
    default:
      break;
  }
  return {paletteColor("greenSoft"), tinted("greenSoft", 0.4)};
}

}  // namespace

std::string filterQuery(std::string_view typed) {
  const auto b = typed.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = typed.find_last_not_of(" \t");
  return QString::fromStdString(std::string(typed.substr(b, e - b + 1))).toLower().toStdString();
}

bool entryMatches(const InventoryEntry& e, const std::string& query) {
  if (query.empty()) return true;
  const Item& i = e.item;
  return contains(i.name, query) || contains(i.key, query) ||
         contains(i.path.value_or(""), query) || contains(signerLabel(i), query) ||
         contains(subtitle(i), query);
}

bool alertMatches(const Alert& a, const std::string& query) {
  if (query.empty()) return true;
  if (contains(a.title, query) || contains(a.summary, query) || contains(a.rule, query))
    return true;
  return std::any_of(a.items.begin(), a.items.end(),
                     [&](const Item& i) { return contains(i.name, query); });
}

PosteModel::PosteModel(QObject* parent) : ViewModel(parent) {
  connect(this, &ViewModel::changed, this, &PosteModel::refreshLists);
}

void PosteModel::refreshLists() {
  if (replaceIfChanged(sidebar_, computeSidebar())) emit sidebarChanged();
  if (replaceIfChanged(inventoryRows_, computeInventoryRows())) emit inventoryRowsChanged();
  if (replaceIfChanged(journalRows_, computeJournalRows())) emit journalRowsChanged();
}

void PosteModel::shown() {
  connect(&PosteSelection::shared(), &PosteSelection::pendingChanged, this, [this] {
    if (!PosteSelection::shared().pending().isEmpty()) takePending();
  });
  if (AppStore* s = store()) {
    connect(s, &AppStore::countsChanged, this, [this] {
      load();
      emit changed();
    });
    connect(s, &AppStore::openAlertsChanged, this, &PosteModel::changed);
  }
  takePending();
  load();
}

void PosteModel::takePending() {
  const QString p = PosteSelection::shared().take();
  if (!p.isEmpty()) setSection(p);
}

void PosteModel::setSection(const QString& section) {
  if (section == section_) return;
  section_ = section;
  showReference_ = false;
  emit sectionChanged();
  load();
  emit changed();
}

void PosteModel::setFilter(const QString& filter) {
  if (filter == filter_) return;
  filter_ = filter;
  emit changed();
}

void PosteModel::unfold() {
  showReference_ = true;
  emit changed();
}

bool PosteModel::current(int ticket, const QString& section) const {
  return loads_.current(ticket) && section == section_;
}

void PosteModel::failed(int ticket, const std::string& message) {
  if (!loads_.current(ticket)) return;
  error_ = q(message);
  loading_ = false;
  emit changed();
}

void PosteModel::load() {
  AppStore* s = store();
  if (!s) return;
  const int ticket = loads_.next();
  const QString section = section_;
  loading_ = true;
  error_.reset();
  QPointer<PosteModel> self(this);
  if (section == "journal") {
    s->allAlerts([self, ticket, section](Result<std::vector<Alert>> r) {
      if (!self || !self->current(ticket, section)) return;
      if (!r) return self->failed(ticket, r.error().text);
      self->journal_ = std::move(*r);
      sortByTimeDescending(self->journal_);
      self->loading_ = false;
      emit self->changed();
    });
  } else if (section == "quarantine") {
    loadQuarantine(ticket, 0, {});
  } else if (auto c = categoryFrom(section.toStdString())) {
    s->inventory(*c, [self, ticket, section](Result<std::vector<InventoryEntry>> r) {
      if (!self || !self->current(ticket, section)) return;
      if (!r) return self->failed(ticket, r.error().text);
      self->entries_ = std::move(*r);
      self->loading_ = false;
      emit self->changed();
    });
  }
}

void PosteModel::loadQuarantine(int ticket, size_t index, std::vector<InventoryEntry> gathered) {
  if (index == kAllCategories.size()) {
    entries_ = std::move(gathered);
    loading_ = false;
    emit changed();
    return;
  }
  QPointer<PosteModel> self(this);
  store()->inventory(kAllCategories[index], [self, ticket, index, gathered = std::move(gathered)](
                                                Result<std::vector<InventoryEntry>> r) mutable {
    if (!self || !self->current(ticket, "quarantine")) return;
    if (!r) return self->failed(ticket, r.error().text);
    for (auto& e : *r)
      if (e.state == ItemState::quarantined) gathered.push_back(std::move(e));
    self->loadQuarantine(ticket, index + 1, std::move(gathered));
  });
}

void PosteModel::restore(const QString& key) {
  AppStore* s = store();
  if (!s) return;
  QPointer<PosteModel> self(this);
  s->restore(key.toStdString(), [self](corvane::Status st) {
    if (!self) return;
    if (!st) {
      self->error_ = q(st.error().text);
      emit self->changed();
      return;
    }
    self->load();
  });
}

void PosteModel::openAlert(const QString& id) {
  if (services_ && services_->windows) services_->windows->openAlert(id, -1);
}

QVariantList PosteModel::computeSidebar() const {
  const AppStore* s = store();
  QVariantList out;
  for (Category c : kAllCategories) {
    CategoryCount n;
    if (s && s->counts()) {
      if (auto it = s->counts()->byCategory.find(c); it != s->counts()->byCategory.end())
        n = it->second;
    }
    QString badge;
    const char* color = "textMuted";
    if (c == Category::protections) {
      badge = QString("%1/%2").arg(n.total - n.pending).arg(n.total);
      color = n.pending != 0 || n.total < 1 ? "orange" : "greenSoft";
    } else if (n.pending < 1) {
      badge = QString::number(n.total);
    } else {
      badge = QString::number(n.pending);
      // Red while an open alarm names an item of the category.
      const bool alarm =
          s && std::any_of(s->openAlerts().begin(), s->openAlerts().end(), [c](const Alert& a) {
            return a.level == Level::alarm &&
                   std::any_of(a.items.begin(), a.items.end(),
                               [c](const Item& i) { return i.kind.category() == c; });
          });
      color = alarm ? "redSoft" : "orange";
    }
    out.push_back(QVariantMap{{"section", q(std::string(rawValue(c)))},
                              {"title", q(title(c))},
                              {"badge", badge},
                              {"badgeColor", color}});
  }
  return out;
}

QString PosteModel::quarantineBadge() const {
  const AppStore* s = store();
  return QString::number(s && s->status() ? s->status()->quarantined : 0);
}

QString PosteModel::sectionTitle() const {
  if (section_ == "startup") return localized("Démarrage automatique");
  if (section_ == "quarantine") return localized("Quarantaine");
  if (section_ == "journal") return localized("Journal");
  auto c = categoryFrom(section_.toStdString());
  return c ? q(title(*c)) : section_;
}

QString PosteModel::sectionSubtitle() const {
  if (section_ == "quarantine")
    return localized(
        "Éléments arrêtés par Corvane, gardés avec leur empreinte et leur emplacement d'origine");
  if (section_ == "journal")
    return localized("Toutes les alertes de ce poste, plus récentes d'abord");
  auto c = categoryFrom(section_.toStdString());
  int64_t n = static_cast<int64_t>(entries_.size());
  if (const AppStore* s = store(); s && s->counts()) {
    n = 0;
    if (c) {
      if (auto it = s->counts()->byCategory.find(*c); it != s->counts()->byCategory.end())
        n = it->second.total;
    }
  }
  return (c ? q(subtitle(*c)) : QString()) + " · " + QString::number(n) + localized(" éléments");
}

QString PosteModel::baselineLine() const {
  const AppStore* s = store();
  if (!s || !s->status() || !s->status()->baselineAt)
    return localized("Pas encore de photo de référence");
  const DaemonStatus& st = *s->status();
  const QString time =
      QLocale(QLocale::French, QLocale::France).toString(st.baselineAt->toLocalTime(), "HH:mm");
  return localized("Photo de référence signée · prise le ") + q(shortDate(*st.baselineAt)) + " " +
         time + " · " + QString::number(st.items) + localized(" éléments");
}

QString PosteModel::versionText() const {
  const AppStore* s = store();
  return "corvaned " + (s && s->status() ? q(s->status()->version) : QString("—"));
}

bool PosteModel::spinnerShown() const { return loading_ && entries_.empty() && journal_.empty(); }

QVariant PosteModel::shownError() const {
  return error_ && !spinnerShown() ? QVariant(*error_) : QVariant();
}

QVariantList PosteModel::computeInventoryRows() const {
  const std::string query = filterQuery(filter_.toStdString());
  std::vector<InventoryEntry> shown;
  for (const auto& e : entries_)
    if (entryMatches(e, query)) shown.push_back(e);
  sortEntries(shown);
  const AppStore* s = store();
  auto row = [s](const InventoryEntry& e) {
    QString alertID;
    if (e.state == ItemState::pending && s)
      if (auto a = s->firstOpenAlert(e.item.key)) alertID = q(a->id);
    const auto [pill, border] = pillColors(e.state);
    return QVariantMap{{"summary", false},
                       {"key", q(e.item.key)},
                       {"name", q(e.item.name)},
                       {"subtitle", q(subtitle(e.item))},
                       {"signer", q(signerLabel(e.item))},
                       {"since", sinceText(e)},
                       {"state", q(std::string(rawValue(e.state)))},
                       {"stateLabel", q(label(e.state))},
                       {"pillColor", pill},
                       {"pillBorder", border},
                       {"pending", e.state == ItemState::pending},
                       {"alertID", alertID}};
  };
  std::vector<InventoryEntry> reference;
  QVariantList out;
  for (const auto& e : shown) {
    if (e.state == ItemState::reference)
      reference.push_back(e);
    else
      out.push_back(row(e));
  }
  if (reference.empty()) return out;
  // Any filter text, even blanks, shows the reference rows themselves.
  if (!filter_.isEmpty() || showReference_) {
    for (const auto& e : reference) out.push_back(row(e));
  } else {
    out.push_back(QVariantMap{{"summary", true},
                              {"line", q(referenceSummaryLine(reference))},
                              {"signer", q(referenceSummarySigner(reference))},
                              {"stateLabel", q(label(ItemState::reference))}});
  }
  return out;
}

QVariantList PosteModel::computeJournalRows() const {
  const std::string query = filterQuery(filter_.toStdString());
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QLocale french(QLocale::French, QLocale::France);
  QVariantList out;
  for (const auto& a : journal_) {
    if (!alertMatches(a, query)) continue;
    QVariantMap row = toVariant(a).toMap();
    row["levelColor"] = paletteColor(levelColor(a.level, false));
    row["levelSoft"] = paletteColor(levelColor(a.level, true));
    row["ruleText"] = q(a.rule) + " · " + q(label(a.level));
    row["when"] = q(dayLabel(a.at, now)) + " " + french.toString(a.at.toLocalTime(), "HH:mm");
    row["statusLabel"] = q(label(a.status));
    row["statusColor"] = paletteColor(statusColor(a.status));
    out.push_back(row);
  }
  return out;
}

}  // namespace corvane::app
