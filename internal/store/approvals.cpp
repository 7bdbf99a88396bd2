// The owner's recorded decisions.

#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace corvane::store {

Status Store::RecordApproval(const Approval& approval) {
  std::lock_guard lock(mu_);
  return putApprovalLocked(approval, ts(now()));
}

Status Store::putApprovalLocked(const Approval& approval, std::string_view now_ts) {
  TRY_ASSIGN(auto q, Prep(db_,
                          "INSERT INTO approvals (item_key, alert_id, action, actor, at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)"));
  q->Bind(1, approval.item_key)
      .Bind(2, approval.alert_id)
      .Bind(3, approval.action)
      .Bind(4, approval.actor);
  if (approval.at.IsZero()) {
    q->Bind(5, now_ts);
  } else {
    q->Bind(5, ts(approval.at));
  }
  return q->Run();
}

Result<std::vector<Approval>> Store::Approvals(std::string_view item_key) const {
  std::lock_guard lock(mu_);
  constexpr std::string_view kAll =
      "SELECT item_key, alert_id, action, actor, at FROM approvals ORDER BY id";
  constexpr std::string_view kByKey =
      "SELECT item_key, alert_id, action, actor, at FROM approvals WHERE item_key = ?1 "
      "ORDER BY id";
  TRY_ASSIGN(auto q, Prep(db_, item_key.empty() ? kAll : kByKey));
  if (!item_key.empty()) q->Bind(1, item_key);
  std::vector<Approval> out;
  for (;;) {
    TRY_ASSIGN(bool row, q->Step());
    if (!row) return out;
    out.push_back(
        Approval{q->String(0), q->String(1), q->String(2), q->String(3), ParseTs(q->Text(4))});
  }
}

Result<int64_t> Store::ApprovedSince(Time since) const {
  std::lock_guard lock(mu_);
  return approvedSinceLocked(since);
}

Result<int64_t> Store::approvedSinceLocked(Time since) const {
  TRY_ASSIGN(auto q, Prep(db_,
                          "SELECT COUNT(DISTINCT item_key) FROM approvals "
                          "WHERE action = 'approve' AND at >= substr(?1, 1, 19) "
                          "AND rtrim(at, 'Z') >= rtrim(?1, 'Z')"));
  q->Bind(1, ts(since));
  TRY_ASSIGN(bool row, q->Step());
  return row ? q->Int(0) : 0;
}

}  // namespace corvane::store
