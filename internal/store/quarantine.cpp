// Quarantine entries and the stops and restores under way.

#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace corvane::store {

Status Store::SaveQuarantine(std::string_view id, std::string_view alert_id,
                             const inventory::Record& record) {
  std::lock_guard lock(mu_);
  const std::string data = inventory::EncodeRecord(record);
  TRY_ASSIGN(auto tx, sql::Tx::Begin(db_.get(), true));
  {
    TRY_ASSIGN(auto q, Prep(db_,
                            "INSERT INTO quarantine (id, item_key, alert_id, data, at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5)"));
    q->Bind(1, id).Bind(2, record.item.key).Bind(3, alert_id).Bind(4, data).Bind(5, ts(now()));
    TRY(q->Run());
  }
  {
    TRY_ASSIGN(auto q, Prep(db_, "DELETE FROM quarantine_pending WHERE id = ?1"));
    q->Bind(1, id);
    TRY(q->Run());
  }
  return tx->Commit();
}

Status Store::SavePending(const PendingQuarantine& p) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_,
                          "INSERT OR REPLACE INTO quarantine_pending "
                          "(id, op, alert_id, actor, data, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  q->Bind(1, p.id)
      .Bind(2, p.op)
      .Bind(3, p.alert_id)
      .Bind(4, p.actor)
      .Bind(5, inventory::EncodeRecord(p.record))
      .Bind(6, ts(now()));
  return q->Run();
}

Result<std::vector<PendingQuarantine>> Store::Pending() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_,
                          "SELECT id, op, alert_id, actor, data FROM quarantine_pending "
                          "ORDER BY rtrim(at, 'Z'), rowid"));
  std::vector<PendingQuarantine> out;
  for (;;) {
    TRY_ASSIGN(bool row, q->Step());
    if (!row) return out;
    PendingQuarantine p;
    p.id = q->String(0);
    p.op = q->String(1);
    p.alert_id = q->String(2);
    p.actor = q->String(3);
    TRY_ASSIGN(p.record, inventory::ParseRecord(q->Text(4)));
    out.push_back(std::move(p));
  }
}

Status Store::DropPending(std::string_view id) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "DELETE FROM quarantine_pending WHERE id = ?1"));
  q->Bind(1, id);
  return q->Run();
}

Result<std::vector<QuarantineEntry>> Store::quarantineLocked(
    std::string_view text, std::optional<std::string_view> arg) const {
  TRY_ASSIGN(auto q, Prep(db_, text));
  if (arg) q->Bind(1, *arg);
  std::vector<QuarantineEntry> out;
  for (;;) {
    TRY_ASSIGN(bool row, q->Step());
    if (!row) return out;
    QuarantineEntry e;
    e.id = q->String(0);
    e.alert_id = q->String(1);
    TRY_ASSIGN(e.record, inventory::ParseRecord(q->Text(2)));
    e.at = ParseTs(q->Text(3));
    if (!q->IsNull(4)) e.restored_at = ParseTs(q->Text(4));
    out.push_back(std::move(e));
  }
}

Result<QuarantineEntry> Store::ActiveQuarantine(std::string_view item_key) const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto list,
             quarantineLocked("SELECT id, alert_id, data, at, restored_at FROM quarantine "
                              "WHERE item_key = ?1 AND restored_at IS NULL "
                              "ORDER BY rtrim(at, 'Z') DESC, rowid DESC LIMIT 1",
                              item_key));
  if (list.empty()) return Fail(ErrNotFound());
  return std::move(list.front());
}

Result<std::vector<QuarantineEntry>> Store::QuarantineEntries(bool active_only) const {
  std::lock_guard lock(mu_);
  if (active_only) {
    return quarantineLocked(
        "SELECT id, alert_id, data, at, restored_at FROM quarantine "
        "WHERE restored_at IS NULL ORDER BY rtrim(at, 'Z'), rowid",
        std::nullopt);
  }
  return quarantineLocked(
      "SELECT id, alert_id, data, at, restored_at FROM quarantine ORDER BY rtrim(at, 'Z'), rowid",
      std::nullopt);
}

Result<int64_t> Store::countQuarantinedLocked() const {
  TRY_ASSIGN(auto q, Prep(db_, "SELECT COUNT(*) FROM quarantine WHERE restored_at IS NULL"));
  TRY_ASSIGN(bool row, q->Step());
  return row ? q->Int(0) : 0;
}

Status Store::MarkRestored(std::string_view id) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto tx, sql::Tx::Begin(db_.get(), true));
  {
    TRY_ASSIGN(auto q, Prep(db_,
                            "UPDATE quarantine SET restored_at = ?2 "
                            "WHERE id = ?1 AND restored_at IS NULL"));
    q->Bind(1, id).Bind(2, ts(now()));
    TRY(q->Run());
    if (db_->Changes() == 0) return Fail(ErrNotFound());
  }
  {
    TRY_ASSIGN(auto q, Prep(db_, "DELETE FROM quarantine_pending WHERE id = ?1"));
    q->Bind(1, id);
    TRY(q->Run());
  }
  return tx->Commit();
}

}  // namespace corvane::store
