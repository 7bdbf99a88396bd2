#include "internal/agent/agent.h"
#include "internal/base/version.h"

namespace corvane::agent {

namespace {

// The app asks for the status every 30 seconds; the hub is asked at most every 15.
constexpr Duration kPhonesMaxAge = std::chrono::seconds(15);

}  // namespace

Result<ipc::DaemonStatus> Agent::CurrentStatus(const Ctx& ctx) {
  ipc::DaemonStatus s;
  TRY(fillStatus(ctx, &s));
  return s;
}

Status Agent::fillStatus(const Ctx& ctx, ipc::DaemonStatus* out) {
  ipc::DaemonStatus& s = *out;
  s.permissions = opts_.permissions();
  bool hub_on;
  {
    std::shared_lock lock(cfg_mu_);  // the name alone, not a copy of the whole configuration
    s.device = cfg_.device_name;
    hub_on = cfg_.channels.HubOn();
  }
  s.version = kVersion;
  // A hub turned on but left unbuilt (an address it must not be sent to) is in error, not off.
  s.hub = hub_on ? "error" : "off";
  TRY_ASSIGN(store::Summary sum, store_->Summarize(monthStart(now_())));
  s.last_scan = sum.last_scan;
  if (!sum.baseline_at.IsZero()) s.baseline_at = sum.baseline_at.UTC().TruncateToSecond().RFC3339();
  s.items = sum.items;
  s.approved_month = sum.approved;
  s.quarantined = sum.quarantined;
  s.open_alarms = sum.open.alarms;
  s.open_alerts = sum.open.alerts;
  if (auto hub = channels_->hub()) {
    // The phones request comes first: it updates the state read next.
    s.phones = hub->Phones(ctx, kPhonesMaxAge);
    s.hub = hub->State();
  }
  return Ok();
}

Time Agent::monthStart(Time now) {
  std::lock_guard lock(month_mu_);
  if (month_ && !now.Before(month_->from) && now.Before(month_->until)) return month_->start;
  int y, mo, d, h, mi, sec;
  now.Local().Civil(&y, &mo, &d, &h, &mi, &sec);
  // mktime carries day 32 over into the next month.
  month_ = MonthStart{Time::LocalMidnight(y, mo, d), Time::LocalMidnight(y, mo, d + 1),
                      Time::LocalMidnight(y, mo, 1)};
  return month_->start;
}

void Agent::publishStatus(const Ctx& ctx) {
  if (auto s = CurrentStatus(ctx)) publish("status", ipc::ToJSON(*s));
}

Result<std::vector<inventory::Alert>> Agent::Alerts(const Ctx& ctx, const std::string& status) {
  (void)ctx;
  return store_->Alerts(status, 500);
}

Result<std::map<std::string, std::string>> Agent::states(
    std::map<std::string, inventory::Item>* quarantined) {
  std::map<std::string, std::string> st;
  TRY_ASSIGN(std::vector<store::BaselineEntry> ref, store_->BaselineEntries());
  for (const auto& e : ref) {
    st[e.item.key] = e.source == store::kSourceBaseline ? "baseline" : "approved";
  }
  TRY_ASSIGN(std::vector<inventory::Alert> watched, store_->Alerts(inventory::kWatch, 2000));
  for (const auto& a : watched) {
    if (!a.items) continue;
    for (const auto& it : *a.items) st[it.key] = "watch";
  }
  TRY_ASSIGN(std::vector<inventory::Alert> open, store_->Alerts(inventory::kOpen, 2000));
  for (const auto& a : open) {
    if (!a.items) continue;
    for (const auto& it : *a.items) st.try_emplace(it.key, "pending");
  }
  TRY_ASSIGN(std::vector<store::QuarantineEntry> q, store_->QuarantineEntries(true));
  for (const auto& e : q) {
    st[e.record.item.key] = "quarantined";
    (*quarantined)[e.record.item.key] = e.record.item;
  }
  return st;
}

Result<std::vector<ipc::InventoryEntry>> Agent::Inventory(const Ctx& ctx,
                                                          const std::string& category) {
  (void)ctx;
  TRY_ASSIGN(std::vector<inventory::Item> items, store_->Items());
  std::map<std::string, inventory::Item> quarantined;
  TRY_ASSIGN(auto st, states(&quarantined));
  auto d = disp();
  std::vector<ipc::InventoryEntry> out;
  std::set<std::string> seen;
  for (const auto& it : items) {
    if (!category.empty() && inventory::CategoryOf(it.kind) != category) continue;
    inventory::Alert wrap;
    wrap.items = std::vector<inventory::Item>{it};
    inventory::Alert red = d->Outbound(wrap);
    ipc::InventoryEntry e;
    e.item = red.items && !red.items->empty() ? red.items->front() : it;
    auto s = st.find(it.key);
    e.state = s == st.end() ? "reference" : s->second;
    out.push_back(std::move(e));
    seen.insert(it.key);
  }
  for (const auto& [key, item] : quarantined) {
    if (seen.contains(key)) continue;
    if (!category.empty() && inventory::CategoryOf(item.kind) != category) continue;
    out.push_back({item, "quarantined"});
  }
  return out;
}

Result<std::map<std::string, ipc::Count>> Agent::Counts(const Ctx& ctx) {
  TRY_ASSIGN(std::vector<ipc::InventoryEntry> all, Inventory(ctx, ""));
  std::map<std::string, ipc::Count> counts;
  for (auto c : inventory::kCategories) counts[std::string(c)] = {};
  for (const auto& e : all) {
    auto& c = counts[std::string(inventory::CategoryOf(e.item.kind))];
    ++c.total;
    if (e.state == "pending" || e.state == "watch") ++c.pending;
  }
  return counts;
}

}  // namespace corvane::agent
