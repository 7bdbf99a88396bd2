// The counts the daemon's status shows.

#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace corvane::store {

Result<Summary> Store::Summarize(Time approved_since) const {
  std::lock_guard lock(mu_);
  if (!db_) return Fail("store: database is closed");
  // Every INSERT, UPDATE and DELETE on this connection moves its total change count, and every
  // commit by another moves data_version: while neither has, the tables are those the kept
  // summary was read from. A rolled-back write moves the count too, which only costs a read.
  const int64_t changes = sqlite3_total_changes64(db_->raw());
  std::optional<int64_t> version;
  if (auto v = DataVersion(db_)) version = *v;
  if (version && summary_ && summary_->changes == changes && summary_->version == *version &&
      summary_->approved_since == approved_since) {
    return summary_->summary;
  }
  bool complete = true;
  TRY_ASSIGN(Summary s, summarizeLocked(approved_since, &complete));
  if (version && complete) {
    summary_ = KeptSummary{s, approved_since, changes, *version};
  } else {
    summary_.reset();
  }
  return s;
}

Result<Summary> Store::summarizeLocked(Time approved_since, bool* complete) const {
  // One read transaction: one lock of the log instead of one per statement.
  TRY_ASSIGN(auto tx, sql::Tx::Begin(db_.get(), false));
  Summary s;
  auto part = [complete](bool ok) {
    if (!ok) *complete = false;
    return ok;
  };
  if (auto m = metaLocked("last_scan"); part(bool(m))) s.last_scan = std::move(*m);
  if (auto t = baselineAtLocked(); part(bool(t))) s.baseline_at = *t;
  TRY_ASSIGN(s.items, countItemsLocked());
  if (auto n = approvedSinceLocked(approved_since); part(bool(n))) s.approved = *n;
  if (auto n = countQuarantinedLocked(); part(bool(n))) s.quarantined = *n;
  if (auto c = countOpenLocked(); part(bool(c))) s.open = *c;
  TRY(tx->Commit());
  return s;
}

}  // namespace corvane::store
