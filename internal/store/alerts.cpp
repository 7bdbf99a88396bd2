// Alerts and the items each one names.

#include <algorithm>

#include "internal/base/strings.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace corvane::store {

namespace {

// Time texts drop trailing zeros of the fraction, so "…:05Z" sorts after "…:05.5Z" as bytes
// although it is earlier. Within one second the texts without their "Z" compare in time order,
// and across seconds the fixed-width prefix decides. Queries therefore narrow with the indexed
// column on the seconds prefix and then compare the exact key.
constexpr std::string_view kAlertsAll = "SELECT at, id, data FROM alerts ORDER BY at DESC, id DESC";
constexpr std::string_view kAlertsByStatus =
    "SELECT at, id, data FROM alerts WHERE status = ?1 ORDER BY at DESC, id DESC";
constexpr std::string_view kAlertsSince =
    "SELECT at, id, data FROM alerts WHERE at >= substr(?1, 1, 19) "
    "AND rtrim(at, 'Z') >= rtrim(?1, 'Z') ORDER BY at DESC, id DESC";

constexpr size_t kSecondPrefix = 19;  // "2006-01-02T15:04:05"

std::string_view TimeKey(std::string_view at) {
  if (!at.empty() && at.back() == 'Z') at.remove_suffix(1);
  return at;
}

std::string_view SecondOf(std::string_view at) { return at.substr(0, kSecondPrefix); }

struct AlertRow {
  std::string at, id, data;
};

}  // namespace

// Rows come from the index in byte order of the time text; only rows of one second can be out
// of time order, so reading stops once the limit is reached and that second is complete.
Result<std::vector<inventory::Alert>> Store::queryAlertsLocked(std::string_view text,
                                                               std::optional<std::string_view> arg1,
                                                               int64_t limit) const {
  TRY_ASSIGN(auto q, Prep(db_, text));
  if (arg1) q->Bind(1, *arg1);
  std::vector<AlertRow> rows;
  const size_t lim = limit > 0 ? static_cast<size_t>(limit) : 0;
  for (;;) {
    TRY_ASSIGN(bool row, q->Step());
    if (!row) break;
    if (lim > 0 && rows.size() >= lim && SecondOf(q->Text(0)) != SecondOf(rows[lim - 1].at)) {
      break;
    }
    rows.push_back(AlertRow{q->String(0), q->String(1), q->String(2)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const AlertRow& a, const AlertRow& b) {
    if (int c = TimeKey(a.at).compare(TimeKey(b.at)); c != 0) return c > 0;
    return a.id > b.id;
  });
  if (lim > 0 && rows.size() > lim) rows.resize(lim);
  std::vector<inventory::Alert> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    TRY_ASSIGN(inventory::Alert a, inventory::ParseAlert(r.data));
    out.push_back(std::move(a));
  }
  return out;
}

Status Store::saveAlertLocked(const inventory::Alert& alert,
                              const std::map<std::string, std::string>& item_rules) {
  TRY_ASSIGN(auto tx, BeginWrite(db_));
  TRY(putAlertLocked(alert, item_rules));
  return tx->Commit();
}

Status Store::putAlertLocked(const inventory::Alert& alert,
                             const std::map<std::string, std::string>& item_rules) {
  if (auto ok = inventory::CheckWords(alert); !ok) return Fail(ok.error().Wrap("store: "));
  const std::string data = inventory::EncodeAlert(alert);
  const std::string at = ts(alert.at);
  // A new alert also gets its item rows; a saved one keeps them.
  bool saved = false;
  {
    TRY_ASSIGN(auto q, Prep(db_, "SELECT 1 FROM alerts WHERE id = ?1"));
    q->Bind(1, alert.id);
    TRY_ASSIGN(saved, q->Step());
  }
  {
    TRY_ASSIGN(auto up, Prep(db_,
                             "INSERT INTO alerts (id, rule, level, status, at, nonce, data) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (id) DO UPDATE SET "
                             "rule = excluded.rule, level = excluded.level, "
                             "status = excluded.status, at = excluded.at, "
                             "nonce = excluded.nonce, data = excluded.data"));
    up->Bind(1, alert.id)
        .Bind(2, alert.rule)
        .Bind(3, alert.level)
        .Bind(4, alert.status)
        .Bind(5, at)
        .Bind(6, alert.nonce)
        .Bind(7, data);
    TRY(up->Run());
  }
  if (!saved && alert.items) {
    TRY_ASSIGN(auto item, Prep(db_,
                               "INSERT INTO alert_items (alert_id, item_key, rule, at) "
                               "VALUES (?1, ?2, ?3, ?4)"));
    for (const auto& it : *alert.items) {
      std::string_view rule = alert.rule;
      if (auto r = item_rules.find(it.key); r != item_rules.end() && !r->second.empty()) {
        rule = r->second;
      }
      item->Bind(1, alert.id).Bind(2, it.key).Bind(3, rule).Bind(4, at);
      TRY(item->Run());
      item->Reset();
    }
  }
  return Ok();
}

Status Store::SaveAlertWithRules(const inventory::Alert& alert,
                                 const std::map<std::string, std::string>& item_rules) {
  std::lock_guard lock(mu_);
  return saveAlertLocked(alert, item_rules);
}

Status Store::SaveAlert(const inventory::Alert& alert) { return SaveAlertWithRules(alert, {}); }

Status Store::MarkNotified(std::string_view id) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "UPDATE alerts SET notified = 1 WHERE id = ?1"));
  q->Bind(1, id);
  return q->Run();
}

Result<inventory::Alert> Store::AlertByID(std::string_view id) const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "SELECT data FROM alerts WHERE id = ?1"));
  q->Bind(1, id);
  TRY_ASSIGN(bool row, q->Step());
  if (!row) return Fail(ErrNotFound());
  return inventory::ParseAlert(q->Text(0));
}

Result<std::vector<inventory::Alert>> Store::Alerts(std::string_view status, int64_t limit) const {
  std::lock_guard lock(mu_);
  if (status.empty()) return queryAlertsLocked(kAlertsAll, std::nullopt, limit);
  return queryAlertsLocked(kAlertsByStatus, status, limit);
}

Result<std::vector<inventory::Alert>> Store::AlertsSince(Time since) {
  std::lock_guard lock(mu_);
  const std::string t = ts(since);
  return queryAlertsLocked(kAlertsSince, t, 0);
}

Result<bool> Store::RecentAlertFor(const std::string& rule, const std::string& item_key,
                                   Time since) {
  std::lock_guard lock(mu_);
  // Only an alert still waiting for the owner silences a repeat: once approved or stopped, a
  // new change to the item (an approved daemon retargeted) must be raised again.
  TRY_ASSIGN(auto q, Prep(db_,
                          "SELECT 1 FROM alert_items i JOIN alerts a ON a.id = i.alert_id "
                          "WHERE i.item_key = ?1 AND i.rule = ?2 "
                          "AND i.at >= substr(?3, 1, 19) AND rtrim(i.at, 'Z') >= rtrim(?3, 'Z') "
                          "AND a.status IN ('open', 'watch') LIMIT 1"));
  q->Bind(1, item_key).Bind(2, rule).Bind(3, ts(since));
  return q->Step();
}

// The read and the save run under one hold of the mutex: no other write can fall between them,
// so a concurrent decision cannot be overwritten by a status computed from a stale read.
Result<inventory::Alert> Store::SetAlertStatus(std::string_view id, std::string_view status,
                                               std::string_view only_from) {
  // An empty only_from sets no condition.
  for (std::string_view s : {status, only_from.empty() ? status : only_from}) {
    if (!inventory::IsAlertStatus(s)) {
      return Failf(ErrorCode::kInvalid, "store: unknown alert status %s", Quote(s));
    }
  }
  std::lock_guard lock(mu_);
  inventory::Alert alert;
  {
    TRY_ASSIGN(auto q, Prep(db_, "SELECT data FROM alerts WHERE id = ?1"));
    q->Bind(1, id);
    TRY_ASSIGN(bool row, q->Step());
    if (!row) return Fail(ErrNotFound());
    TRY_ASSIGN(alert, inventory::ParseAlert(q->Text(0)));
  }
  if (!only_from.empty() && alert.status != only_from) {
    return Failf(ErrorCode::kInvalid, "store: alert %s is no longer %s", std::string(id),
                 std::string(only_from));
  }
  alert.status = std::string(status);
  TRY(saveAlertLocked(alert, {}));
  return alert;
}

Result<OpenCounts> Store::CountOpen() const {
  std::lock_guard lock(mu_);
  return countOpenLocked();
}

Result<OpenCounts> Store::countOpenLocked() const {
  TRY_ASSIGN(auto q,
             Prep(db_, "SELECT level, COUNT(*) FROM alerts WHERE status = 'open' GROUP BY level"));
  OpenCounts c;
  for (;;) {
    TRY_ASSIGN(bool row, q->Step());
    if (!row) return c;
    if (q->Text(0) == inventory::kAlarm) c.alarms = q->Int(1);
    if (q->Text(0) == inventory::kAlert) c.alerts = q->Int(1);
  }
}

}  // namespace corvane::store
