#include "Corvane/ui/monmac_model.h"

#include <QCoreApplication>
#include <QSet>
#include <algorithm>

#include "Corvane/core/guides.h"
#include "Corvane/core/labels.h"
#include "Corvane/core/monmac.h"
#include "Corvane/ui/app_context.h"
#include "Corvane/ui/plain.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The colour of a domain card's second line: the verdict's soft colour, muted when normal.
QString detailColor(Verdict v) {
  return v == Verdict::normal ? QStringLiteral("textMuted") : QString::fromStdString(softColor(v));
}

QVariantMap fixValue(const std::optional<Fix>& fix) {
  if (!fix) return {{"kind", ""}};
  if (const auto* s = std::get_if<Fix::Settings>(&fix->action))
    return {{"kind", "settings"}, {"label", q(s->label)}, {"url", q(s->url)}};
  if (const auto* r = std::get_if<Fix::Reveal>(&fix->action))
    return {{"kind", "reveal"}, {"path", q(r->path)}};
  return {{"kind", "stop"}};
}

}  // namespace

int KeyedListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  if (role == Qt::UserRole + 1) return rows_[index.row()];
  const QString k = key(rows_[index.row()]);
  if (role == Qt::UserRole + 2) return k;
  if (role == Qt::UserRole + 3) return busy(k);
  if (role == Qt::UserRole + 4) return error(k);
  return {};
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  return {{Qt::UserRole + 1, "record"},
          {Qt::UserRole + 2, "key"},
          {Qt::UserRole + 3, "cardBusy"},
          {Qt::UserRole + 4, "cardError"}};
}

void KeyedListModel::setState(const QString& k, bool busy, const QVariant& error) {
  for (int i = 0; i < count(); ++i) {
    if (key(rows_[i]) != k) continue;
    state_[k] = {busy, error};
    emit dataChanged(index(i), index(i), {Qt::UserRole + 3, Qt::UserRole + 4});
    return;
  }
}

void KeyedListModel::setRows(const QVariantList& next) {
  const int before = count();
  QSet<QString> keep;
  for (const auto& r : next) keep.insert(key(r));
  for (int i = count() - 1; i >= 0; --i) {
    if (keep.contains(key(rows_[i]))) continue;
    state_.remove(key(rows_[i]));
    beginRemoveRows({}, i, i);
    rows_.removeAt(i);
    endRemoveRows();
  }
  for (int i = 0; i < next.size(); ++i) {
    const QString k = key(next[i]);
    int at = -1;
    for (int j = i; j < count(); ++j)
      if (key(rows_[j]) == k) at = j;
    if (at < 0) {
      beginInsertRows({}, i, i);
      rows_.insert(i, next[i]);
      endInsertRows();
      continue;
    }
    if (at != i) {
      beginMoveRows({}, at, at, {}, i);
      rows_.move(at, i);
      endMoveRows();
    }
    if (rows_[i] != next[i]) {
      rows_[i] = next[i];
      emit dataChanged(index(i), index(i));
    }
  }
  if (count() != before) emit countChanged();
}

MonMacModel::MonMacModel(QObject* parent) : QObject(parent) {
  domains_ = displayOrder(DomainStatus::all({}, std::nullopt));
  // The age in the freshness line moves on by itself.
  tick_.setInterval(15000);
  connect(&tick_, &QTimer::timeout, this, &MonMacModel::freshnessChanged);
  tick_.start();
}

AppStore* MonMacModel::appStore() const { return qobject_cast<AppStore*>(store_.data()); }

void MonMacModel::setStore(QObject* store) {
  if (store == store_) return;
  if (store_) disconnect(store_, nullptr, this, nullptr);
  store_ = store;
  if (AppStore* s = appStore()) {
    connect(s, &AppStore::openAlertsChanged, this, &MonMacModel::storeMoved);
    connect(s, &AppStore::countsChanged, this, &MonMacModel::storeMoved);
    connect(s, &AppStore::countsChanged, this, &MonMacModel::statusMoved);
    connect(s, &AppStore::scanningChanged, this, &MonMacModel::storeMoved);
    connect(s, &AppStore::linkChanged, this, &MonMacModel::storeMoved);
    connect(s, &AppStore::statusChanged, this, &MonMacModel::statusMoved);
  }
  emit storeChanged();
  storeMoved();
  statusMoved();
}

void MonMacModel::setShowAll(bool on) {
  if (on == showAll_) return;
  showAll_ = on;
  emit showAllChanged();
  emit groupsChanged();
}

void MonMacModel::storeMoved() {
  AppStore* s = appStore();
  domains_ = displayOrder(s ? DomainStatus::all(*s) : DomainStatus::all({}, std::nullopt));
  regroup();
  findingCards_.setRows(findings());
  emit changed();
  emit freshnessChanged();
}

void MonMacModel::statusMoved() {
  emit freshnessChanged();
  AppStore* s = appStore();
  if (!s) return;
  // Loads once at first, then when a scan or a decision may have changed the list: the last
  // scan's date, the start-up counts or the quarantine's size moves (a stopped item turns
  // quarantined without a scan).
  LoadKey key;
  if (s->status()) {
    key.lastScan = s->status()->lastScan;
    key.quarantined = s->status()->quarantined;
  }
  if (const auto& counts = s->counts()) {
    if (auto c = counts->byCategory.find(Category::startup); c != counts->byCategory.end())
      key.startup = c->second;
  }
  // Counts learnt after the load describe the list it fetched.
  if (loadedFor_ && !loadedFor_->startup) loadedFor_->startup = key.startup;
  if (loadedFor_ && *loadedFor_ == key) return;
  loadedFor_ = key;
  loadStartup();
}

void MonMacModel::loadStartup() {
  AppStore* s = appStore();
  if (!s) return;
  const int ticket = loads_.next();
  QPointer<MonMacModel> self(this);
  s->inventory(Category::startup, [self, ticket](Result<std::vector<InventoryEntry>> r) {
    // A failed load keeps what the section shows; a superseded one is dropped.
    if (!self || !self->loads_.current(ticket) || !r) return;
    self->startup_ = std::move(*r);
    emit self->startupChanged();
    self->regroup();
  });
}

void MonMacModel::regroup() {
  AppStore* s = appStore();
  groups_ = s ? startupGroups(startup_, *s) : startupGroups(startup_, AlertForKey{});
  emit groupsChanged();
}

int MonMacModel::count(Verdict v) const {
  return static_cast<int>(std::count_if(domains_.begin(), domains_.end(),
                                        [v](const DomainStatus& d) { return d.verdict == v; }));
}

QVariantList MonMacModel::startupValue() const {
  QVariantList out;
  for (const auto& e : startup_) out.push_back(toVariant(e));
  return out;
}

QVariantList MonMacModel::domains() const {
  QVariantList out;
  for (const auto& d : domains_) {
    out.push_back(QVariantMap{{"category", q(std::string(rawValue(d.category)))},
                              {"title", q(plainTitle(d.category))},
                              {"verdict", verdictWord(d.verdict)},
                              {"verdictLabel", q(label(d.verdict))},
                              {"strong", q(strongColor(d.verdict))},
                              {"soft", q(softColor(d.verdict))},
                              {"detail", q(domainDetail(d))},
                              {"detailColor", detailColor(d.verdict)},
                              {"tooltip", q(segmentTooltip(d))},
                              {"total", static_cast<qlonglong>(d.total)},
                              {"open", static_cast<qlonglong>(d.open)}});
  }
  return out;
}

QString MonMacModel::overallWord() const { return verdictWord(overall(domains_)); }
QString MonMacModel::summary() const { return q(summarySentence(checks(), dangers())); }
QString MonMacModel::centreTitle() const { return q(corvane::app::centreTitle(overall(domains_))); }
QString MonMacModel::centreLine() const { return q(corvane::app::centreLine(dangers())); }
QString MonMacModel::accessibleLabel() const {
  return q(donutAccessibleLabel(normals(), checks(), dangers()));
}

QString MonMacModel::freshness() const {
  AppStore* s = appStore();
  std::optional<Date> lastScan;
  if (s && s->status()) lastScan = s->status()->lastScan;
  return q(freshnessLine(domains_, s && s->scanning(), lastScan, clock()));
}

bool MonMacModel::scanning() const {
  AppStore* s = appStore();
  return s && s->scanning();
}

bool MonMacModel::scanEnabled() const {
  AppStore* s = appStore();
  return s && s->link().isConnected() && !s->scanning();
}

QVariantList MonMacModel::findings() const {
  AppStore* s = appStore();
  if (!s) return {};
  std::vector<Alert> alerts = s->openAlerts();
  sortFindings(alerts);
  static const char* tones[] = {"redSoft", "amberSoft", "textSecondary"};
  static const Level chipLevels[] = {Level::alarm, Level::alert, Level::summary};
  QVariantList out;
  for (const auto& a : alerts) {
    const Guide guide(a);
    const int rank = findingRank(a);
    out.push_back(QVariantMap{
        {"id", q(a.id)},
        {"item", a.items.empty() ? QVariant() : toVariant(a.items.front())},
        {"headline", q(guide.headline)},
        {"what", q(guide.what)},
        {"rank", rank},
        {"tone", tones[rank]},
        {"chip", q(plainLabel(chipLevels[rank]))},
        {"fix", fixValue(Fix::forAlert(a))},
    });
  }
  return out;
}

QVariantList MonMacModel::groups() const {
  QVariantList out;
  for (const auto& g : groups_) {
    const StartupChip chip = startupChip(g);
    const bool look = g.alert && g.alert->status == AlertStatus::open;
    const char* tint = g.verdict == Verdict::danger  ? "redSoft"
                       : g.verdict == Verdict::check ? "amberSoft"
                                                     : "#8FB8FF";
    out.push_back(QVariantMap{{"name", q(g.name)},
                              {"verdict", verdictWord(g.verdict)},
                              {"item", toVariant(g.entries.front().item)},
                              {"entries", static_cast<int>(g.entries.size())},
                              {"secondLine", q(startupSecondLine(g))},
                              {"chipText", q(chip.text)},
                              {"chipColor", q(chip.color)},
                              {"tint", tint},
                              {"alertID", look ? q(g.alert->id) : QString()}});
  }
  return out;
}

QVariantList MonMacModel::shownGroups() const {
  QVariantList all = groups();
  if (!showAll_ && all.size() > static_cast<qsizetype>(kStartupGroupsShown))
    all = all.mid(0, kStartupGroupsShown);
  return all;
}

QString MonMacModel::toggleText() const { return q(startupToggleText(groups_.size(), showAll_)); }

QString MonMacModel::segmentAt(double side, double x, double y) const {
  auto i = donutSegmentAt(side, static_cast<int>(domains_.size()), x, y);
  if (!i) return {};
  return q(std::string(rawValue(domains_[*i].category)));
}

std::optional<Alert> MonMacModel::openAlert(const QString& id) const {
  AppStore* s = appStore();
  if (!s) return std::nullopt;
  for (const auto& a : s->openAlerts())
    if (q(a.id) == id) return a;
  return std::nullopt;
}

void MonMacModel::finish(const QString& alertID, const corvane::Status& status) {
  findingCards_.setState(alertID, false,
                         status ? QVariant() : QVariant(q(failureText(status.error().text))));
}

void MonMacModel::act(const QString& alertID, const QString& action) {
  AppStore* s = appStore();
  if (!s) return;
  findingCards_.setState(alertID, true, {});
  const AlertAction a = action == "approve" ? AlertAction::approve
                        : action == "watch" ? AlertAction::watch
                                            : AlertAction::stop;
  QPointer<MonMacModel> self(this);
  s->act(alertID.toStdString(), a, [self, alertID](Result<Alert> r) {
    if (!self) return;
    self->finish(alertID, r ? corvane::Status{} : corvane::Status(std::unexpected(r.error())));
  });
}

void MonMacModel::performFix(const QString& alertID) {
  AppStore* s = appStore();
  auto alert = openAlert(alertID);
  auto fix = alert ? Fix::forAlert(*alert) : std::nullopt;
  if (!s || !fix) return;
  findingCards_.setState(alertID, true, {});
  ViewServices* services = viewServices(this);
  const Workspace workspace = services ? services->workspace : Workspace{};
  QPointer<MonMacModel> self(this);
  fix->perform(*alert, *s, workspace, [self, alertID](corvane::Status st) {
    if (self) self->finish(alertID, st);
  });
}

void MonMacModel::scanNow() {
  if (AppStore* s = appStore()) s->scanNow();
}

void MonMacModel::switchToExpert() {
  ViewServices* services = viewServices(this);
  if (!services) return;
  if (services->prefs) services->prefs->setExpertMode(true);
  QPointer<WindowManager> wm = services->windows;
  if (!wm) return;
  wm->scheduleExpertModeChange([wm] {
    if (wm) wm->openPoste();
  });
}

}  // namespace corvane::app
