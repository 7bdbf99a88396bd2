#include "Corvane/core/mock_daemon.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "Corvane/core/l10n.h"

namespace corvane::app {
namespace {

int ms(double seconds) { return static_cast<int>(std::lround(std::max(0.0, seconds) * 1000)); }

Error refusal(std::string text) { return DaemonError::make(std::move(text)); }

// The wire carries whole seconds; the events handed over in-process must carry the same
// dates as a later fetch, or a view that waits for a date to move sees it move twice.
Date wholeSeconds(const Date& d) {
  return QDateTime::fromSecsSinceEpoch(d.toSecsSinceEpoch(), Qt::UTC);
}

const std::string* param(const TextMap& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? nullptr : &it->second;
}

}  // namespace

MockDaemon::MockDaemon(bool fresh, Date givenNow, double latency, QObject* parent)
    : DaemonTransport(parent),
      device_(std::string("MacBook-Air de ") + MockData::sampleFirstName),
      latency_(std::max(0.0, latency)) {
  const Date now = wholeSeconds(givenNow);
  MockData data{now, device_};
  inventory_ = data.inventory();
  channels_.enabled = {{"native", true}, {"email", false}, {"telegram", true}, {"hub", true}};
  status_.device = device_;
  status_.version = "0.1.0";
  status_.approvedMonth = 9;
  status_.hub = HubState::ok;
  status_.permissions.fullDisk = true;
  if (!fresh) {
    alerts_ = data.alerts();
    alerts_.push_back(data.portAlert());
    pendingArrival_ = data.pendingAlert();
    status_.lastScan = now.addSecs(-40);
    status_.baselineAt = data.baselineDate();
    auto& network = inventory_[Category::network];
    network.insert(network.begin(), InventoryEntry{data.portItem(), ItemState::pending});
  } else {
    for (const Alert& a : data.baselineAlerts()) {
      for (const Item& it : a.items) setState(ItemState::baseline, it.key);
    }
    setState(ItemState::baseline, data.remoteServiceItem().key);
  }
  recount();
}

std::string MockDaemon::endpoint() const { return L("démon simulé"); }

void MockDaemon::start() {
  postToMain(
      [this] {
        if (onLink) onLink(LinkState::connecting());
      },
      this);
  QTimer::singleShot(200, this, [this] {
    if (onLink) onLink(LinkState::connected());
  });
  std::optional<Alert> arrival;
  {
    std::lock_guard l(lock_);
    arrival.swap(pendingArrival_);
  }
  if (arrival) {
    QTimer::singleShot(2500, this, [this, a = std::move(*arrival)] { deliverArrival(a); });
  }
}

void MockDaemon::stop() {
  postToMain(
      [this] {
        if (onLink) onLink(LinkState::down(L("Arrêté")));
      },
      this);
}

void MockDaemon::call(const std::string& method, const Params& params, double /*timeout*/,
                      Done done) {
  double delay = method == "baseline" ? 1.6 : method == "scan" ? 1.2 : latency_;
  QPointer<MockDaemon> self(this);
  QTimer::singleShot(ms(delay), QCoreApplication::instance(),
                     [self, method, params = params.value_or(TextMap{}), done] {
                       if (!self) {
                         done(std::unexpected(DaemonError::notResponding()));
                         return;
                       }
                       auto r = self->handle(method, params);
                       if (!r) {
                         done(std::unexpected(r.error()));
                         return;
                       }
                       // The events go first, so a caller resuming on the GUI thread finds
                       // them applied.
                       if (!r->events.empty()) {
                         postToMain([self, events = r->events] {
                           if (self) self->emitEvents(events);
                         });
                       }
                       postToMain([done, result = std::move(r->result)] { done(result); });
                     });
}

void MockDaemon::emitEvents(const std::vector<DaemonEvent>& events) {
  for (const auto& e : events) {
    if (onEvent) onEvent(e);
  }
}

void MockDaemon::deliverArrival(Alert alert) {
  DaemonStatus copy;
  {
    std::lock_guard l(lock_);
    alerts_.push_back(alert);
    for (const Item& it : alert.items) {
      auto& list = inventory_[it.kind.category()];
      list.insert(list.begin(), InventoryEntry{it, ItemState::pending});
    }
    recount();
    copy = status_;
  }
  if (onEvent) onEvent(DaemonEvent{alert});
  if (onEvent) onEvent(DaemonEvent{copy});
}

void MockDaemon::setState(ItemState state, const std::string& key) {
  for (auto& [cat, list] : inventory_) {
    for (auto& e : list) {
      if (e.item.key == key) {
        e.state = state;
        return;
      }
    }
  }
}

void MockDaemon::recount() {
  status_.openAlarms = 0;
  status_.openAlerts = 0;
  for (const Alert& a : alerts_) {
    if (a.status != AlertStatus::open) continue;
    if (a.level == Level::alarm) ++status_.openAlarms;
    if (a.level == Level::alert) ++status_.openAlerts;
  }
  status_.items = 0;
  status_.quarantined = 0;
  for (const auto& [cat, list] : inventory_) {
    status_.items += static_cast<int64_t>(list.size());
    for (const auto& e : list) {
      if (e.state == ItemState::quarantined) ++status_.quarantined;
    }
  }
}

Counts MockDaemon::makeCounts() const {
  Counts c;
  for (Category cat : kAllCategories) {
    CategoryCount cc;
    if (auto it = inventory_.find(cat); it != inventory_.end()) {
      cc.total = static_cast<int64_t>(it->second.size());
      cc.pending = std::count_if(it->second.begin(), it->second.end(),
                                 [](const auto& e) { return e.state == ItemState::pending; });
    }
    c.byCategory[cat] = cc;
  }
  return c;
}

Result<MockDaemon::Handled> MockDaemon::decide(const std::string& method, const TextMap& params) {
  const std::string* id = param(params, "alert_id");
  auto it = alerts_.end();
  if (id != nullptr) {
    it = std::find_if(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == *id; });
  }
  if (it == alerts_.end()) return std::unexpected(refusal("alerte inconnue"));
  if (it->status != AlertStatus::open && method != "stop") {
    return std::unexpected(refusal("alerte déjà traitée"));
  }
  AlertStatus status = AlertStatus::stopped;
  ItemState state = ItemState::quarantined;
  if (method == "approve") {
    status = AlertStatus::approved;
    state = ItemState::approved;
  } else if (method == "watch") {
    status = AlertStatus::watch;
    state = ItemState::watch;
  }
  it->status = status;
  for (const Item& item : it->items) setState(state, item.key);
  if (method == "approve") ++status_.approvedMonth;
  recount();
  return Handled{encodeRecord(*it), {DaemonEvent{status_}}};
}

Result<MockDaemon::Handled> MockDaemon::handle(const std::string& method, const TextMap& params) {
  std::lock_guard l(lock_);
  auto now = wholeSeconds(clock());
  if (method == "status") return Handled{encodeRecord(status_), {}};
  if (method == "alerts") {
    std::vector<Alert> list = alerts_;
    if (const std::string* s = param(params, "status");
        s != nullptr && (*s == "open" || *s == "approved" || *s == "watch" || *s == "stopped")) {
      AlertStatus want = alertStatusFrom(*s);
      std::erase_if(list, [&](const Alert& a) { return a.status != want; });
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Alert& a, const Alert& b) { return a.at > b.at; });
    return Handled{encodeRecord(list), {}};
  }
  if (method == "inventory") {
    const std::string* c = param(params, "category");
    std::optional<Category> cat = c != nullptr ? categoryFrom(*c) : std::nullopt;
    if (!cat) return std::unexpected(refusal("catégorie inconnue"));
    auto it = inventory_.find(*cat);
    return Handled{it == inventory_.end() ? "[]" : encodeRecord(it->second), {}};
  }
  if (method == "counts") return Handled{encodeRecord(makeCounts()), {}};
  if (method == "approve" || method == "watch" || method == "stop") return decide(method, params);
  if (method == "restore") {
    const std::string* key = param(params, "key");
    if (key == nullptr) return std::unexpected(refusal("clé manquante"));
    setState(ItemState::approved, *key);
    recount();
    return Handled{"{}", {DaemonEvent{status_}}};
  }
  if (method == "export") {
    EvidenceBundle b;
    b.files["LISEZMOI.txt"] = "DOSSIER DE PREUVES CORVANE\n";
    b.files["alerts.json"] = encodeRecord(alerts_);
    return Handled{encodeRecord(b), {}};
  }
  if (method == "scan") {
    status_.lastScan = now;
    return Handled{encodeRecord(ScanResult{status_.items, 0}), {DaemonEvent{status_}}};
  }
  if (method == "baseline") {
    status_.baselineAt = now;
    status_.lastScan = now;
    std::vector<Alert> fresh = MockData{now, device_}.baselineAlerts();
    for (const Alert& a : fresh) {
      bool known =
          std::any_of(alerts_.begin(), alerts_.end(), [&](const Alert& b) { return b.id == a.id; });
      if (known) continue;
      alerts_.push_back(a);
      for (const Item& it : a.items) setState(ItemState::pending, it.key);
    }
    recount();
    return Handled{encodeRecord(fresh), {DaemonEvent{status_}}};
  }
  if (method == "pair_code") {
    return Handled{encodeRecord(PairCode{"W3HN9TDZ", now.addSecs(86400), kHubBaseURL}), {}};
  }
  if (method == "channels") return Handled{encodeRecord(channels_), {}};
  if (method == "test_alert") {
    const std::string* ch = param(params, "channel");
    auto it = ch != nullptr ? channels_.enabled.find(*ch) : channels_.enabled.end();
    if (it == channels_.enabled.end() || !it->second) {
      return std::unexpected(refusal("canal non configuré"));
    }
    return Handled{"{}", {}};
  }
  if (method == "subscribe") return Handled{"{}", {}};
  return std::unexpected(refusal("méthode inconnue : " + method));
}

}  // namespace corvane::app
