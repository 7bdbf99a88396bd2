#pragma once

// The daemon's store: one SQLite database and one Ed25519 signing key in the data folder. It
// keeps the inventory, the signed reference, alerts, approvals, quarantine entries, meta values
// and the hash-chained journal.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/timeutil.h"
#include "internal/inventory/inventory.h"
#include "internal/inventory/record.h"
#include "internal/store/history.h"
#include "internal/store/kv.h"

namespace corvane::store {

namespace sql {
class Db;
}
class ItemTable;
class RefDigest;

// Files inside the data folder.
inline constexpr std::string_view kDatabaseFile = "corvane.db";
inline constexpr std::string_view kKeysFolder = "keys";
inline constexpr std::string_view kKeyFile = "baseline.ed25519";

// The prefix of the message that the reference signature covers; the digest follows it.
inline constexpr std::string_view kBaselineMessagePrefix = "corvane-baseline-v1:";
// The previous hash of the first journal entry.
inline constexpr std::string_view kGenesisHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Sources of reference rows.
inline constexpr std::string_view kSourceBaseline = "baseline";
inline constexpr std::string_view kSourceUpdate = "update";
inline constexpr std::string_view kSourceApproved = "approved";

// The store's own error texts.
inline constexpr std::string_view kNotFoundText = "store: not found";
inline constexpr std::string_view kBaselineMismatchText =
    "store: baseline signature does not match";
inline constexpr std::string_view kJournalBrokenText = "store: journal hash chain is broken";

// "store: not found" (code kNotFound): unknown alert, no active quarantine entry.
Error ErrNotFound();
inline bool IsNotFound(const Error& e) { return e.code == ErrorCode::kNotFound; }
// "store: baseline signature does not match" (code kInvalid).
bool IsBaselineMismatch(const Error& e);
// "store: journal hash chain is broken at entry N" (code kInvalid).
bool IsJournalBroken(const Error& e);

// One reference row as read back.
struct BaselineEntry {
  inventory::Item item;
  std::string source;  // "baseline", "update" or "approved"
  Time added_at;

  bool operator==(const BaselineEntry&) const = default;
};

// One recorded decision about an item.
struct Approval {
  std::string item_key;
  std::string alert_id;  // empty for a silent update
  std::string action;    // "approve", "watch", "stop", "restore", "update"
  std::string actor;
  Time at;  // the zero time when recording means "now"

  bool operator==(const Approval&) const = default;
};

// One quarantine row; active while restored_at is unset.
struct QuarantineEntry {
  std::string id;
  std::string alert_id;
  inventory::Record record;
  Time at;
  std::optional<Time> restored_at;

  bool operator==(const QuarantineEntry&) const = default;
};

// A stop or restore under way, written before its file moves so that a crash in between
// leaves a trail to settle at the next start. id is the quarantine entry's (the new one for
// a stop); op is "stop" or "restore"; record is the entry's record as it is or will be.
struct PendingQuarantine {
  std::string id;
  std::string op;
  std::string alert_id;
  std::string actor;
  inventory::Record record;

  bool operator==(const PendingQuarantine&) const = default;
};

// One journal row; data is the stored JSON text of the payload.
struct JournalEntry {
  int64_t seq = 0;
  Time at;
  std::string kind;
  std::string data;
  std::string prev;
  std::string hash;

  bool operator==(const JournalEntry&) const = default;
};

// Open alerts by level.
struct OpenCounts {
  int64_t alarms = 0;
  int64_t alerts = 0;
};

// What the daemon's status shows, read in one transaction.
struct Summary {
  std::string last_scan;  // meta "last_scan"
  Time baseline_at;       // zero when there is no reference
  int64_t items = 0;
  int64_t approved = 0;     // distinct items approved since the given time
  int64_t quarantined = 0;  // active quarantine entries
  OpenCounts open;
};

Json ToJSON(const BaselineEntry& e);
Json ToJSON(const Approval& a);
Json ToJSON(const QuarantineEntry& q);
// data is written as the JSON value itself, not as a string.
Json ToJSON(const JournalEntry& e);

// The time text of every time column: UTC, RFC 3339 with the fraction to the nanosecond,
// trailing zeros dropped, "Z".
std::string ts(Time t);
// The hash of a journal entry: SHA-256 (lowercase hexadecimal) of prev, seq, at, kind and data
// joined by line feeds.
std::string journalHash(std::string_view prev, int64_t seq, std::string_view at,
                        std::string_view kind, std::string_view data);

class Store final : public History, public KV {
 public:
  // Prepares the folder (0700), the signing key, the database (WAL, foreign keys, busy time-out
  // 5000 ms, one connection) and the schema. On failure nothing stays open.
  static Result<std::unique_ptr<Store>> Open(const std::string& data_dir);

  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the database; later calls fail with "store: database is closed".
  Status Close();

  // Replaces the clock (the system clock by default). Set it before the store is shared.
  void SetNow(std::function<Time()> now);

  // --- meta (the hub client's KV) ---
  Result<std::string> Meta(std::string_view key) override;
  Status SetMeta(std::string_view key, std::string_view value) override;

  // --- signing key ---
  std::string PublicKey() const;  // 32 bytes
  // Pure Ed25519 signature (64 bytes) of the message.
  Result<std::string> Sign(std::string_view message) const;

  // --- inventory and signed reference ---
  // Replaces the whole item table in one transaction: empty and repeated keys are skipped (the
  // first wins), each key keeps its first-seen time. Returns the items as stored.
  Result<std::vector<inventory::Item>> ReplaceItems(std::vector<inventory::Item> items);
  // What a scan tells ReplaceItems about its items.
  struct ItemHints {
    // The generation of the ReplaceItems call the unchanged items come from.
    uint64_t generation = 0;
    // unchanged[i]: items[i] is, first-seen time aside, the very item of its key that call
    // returned. Its row is then left as it is, apart from last_seen, as long as this connection
    // is still the only one to have written the table since.
    std::vector<bool> unchanged;
  };
  struct Replaced {
    std::vector<inventory::Item> items;  // as stored
    std::vector<std::string> new_keys;   // the kept keys that had no row before, in item order
    std::vector<uint32_t> positions;     // of each stored item in the list given
    uint64_t generation = 0;             // of this call, for the next one's hints
  };
  // The same replacement, told which items have not changed since the previous call.
  Result<Replaced> ReplaceItems(std::vector<inventory::Item> items, const ItemHints& hints);
  // Every stored item, in byte order of the key.
  Result<std::vector<inventory::Item>> Items() const;
  // The stored items of those keys, as Items() gives them, in the order asked; a key without an
  // item is left out. Costs what the keys cost, whatever the inventory's size.
  Result<std::vector<inventory::Item>> ItemsWithKeys(const std::vector<std::string>& keys) const;
  Result<bool> HasBaseline() const;
  // The signing time; the zero time when there is no reference.
  Result<Time> BaselineAt() const;
  Result<std::vector<BaselineEntry>> BaselineEntries() const;
  Result<std::map<std::string, inventory::Item>> Baseline() const;
  // The same map, shared and read-only: handed out again, not copied, while it still matches
  // the reference.
  Result<std::shared_ptr<const std::map<std::string, inventory::Item>>> SharedBaseline() const;
  // The same, with a number that stays the same only while the map's content does: two calls
  // that give one number gave maps with the same entries.
  Result<std::shared_ptr<const std::map<std::string, inventory::Item>>> SharedBaseline(
      uint64_t* generation) const;
  // Replaces the whole reference (source "baseline") and re-signs, in one transaction.
  Status SetBaseline(const std::vector<inventory::Item>& items);
  // Inserts or replaces one reference row and re-signs, in one transaction.
  Status AddToBaseline(std::string_view source, const inventory::Item& item);
  // The same for many rows at once: one transaction, one digest, one signature.
  Status AddManyToBaseline(std::string_view source, const std::vector<inventory::Item>& items);
  // An owner's approval whole, in one transaction, all or none: the reference items added
  // (source "approved") under one signature, the approval rows (one refused alone is left out)
  // and the alert saved as given.
  Status ApproveAlert(const std::vector<inventory::Item>& reference,
                      const std::vector<Approval>& approvals, const inventory::Alert& alert);
  // Ok when the reference matches its signature or there is none;
  // "store: baseline signature does not match" otherwise.
  Status VerifyBaseline() const;

  // --- alerts (the rules engine's History) ---
  // Inserts the alert with one alert_items row per item (rule from item_rules when present and
  // not empty, else the alert's rule), or updates the alert of the same id (alert_items and
  // notified unchanged).
  Status SaveAlertWithRules(const inventory::Alert& alert,
                            const std::map<std::string, std::string>& item_rules);
  Status SaveAlert(const inventory::Alert& alert);
  Status MarkNotified(std::string_view id);
  // "store: not found" for an unknown id.
  Result<inventory::Alert> AlertByID(std::string_view id) const;
  // The alerts of that status (all when empty), newest first (at, then id, descending), at most
  // limit when limit > 0.
  Result<std::vector<inventory::Alert>> Alerts(std::string_view status, int64_t limit) const;
  Result<std::vector<inventory::Alert>> AlertsSince(Time since) override;
  Result<bool> RecentAlertFor(const std::string& rule, const std::string& item_key,
                              Time since) override;
  // Loads the alert, sets its status and saves it, atomically. With only_from set, the change is
  // made only while the stored status is exactly only_from; otherwise nothing is written and the
  // error (code kInvalid) says the alert is no longer in that status.
  Result<inventory::Alert> SetAlertStatus(std::string_view id, std::string_view status,
                                          std::string_view only_from = {});
  Result<OpenCounts> CountOpen() const;

  // Meta("last_scan"), BaselineAt, the number of items, ApprovedSince(approved_since), the number
  // of active quarantine entries and CountOpen under one read lock, the way status needs them.
  // Fails only when the items cannot be counted; the other parts are left at zero when they fail
  // alone. Read again only after a write on any connection: status costs the same whatever the
  // size.
  Result<Summary> Summarize(Time approved_since) const;

  // --- approvals ---
  Status RecordApproval(const Approval& approval);
  // The approvals of that item key (all when empty), in the order recorded.
  Result<std::vector<Approval>> Approvals(std::string_view item_key) const;
  // Distinct item keys with an "approve" approval at or after since.
  Result<int64_t> ApprovedSince(Time since) const;

  // --- quarantine ---
  // Inserts the active entry and, in the same transaction, drops the pending stop of that id.
  Status SaveQuarantine(std::string_view id, std::string_view alert_id,
                        const inventory::Record& record);
  // The newest active entry of the item; "store: not found" when it has none.
  Result<QuarantineEntry> ActiveQuarantine(std::string_view item_key) const;
  // All entries, or only the active ones, oldest first.
  Result<std::vector<QuarantineEntry>> QuarantineEntries(bool active_only) const;
  // "store: not found" when no active entry has that id. Drops the pending restore of that id
  // in the same transaction.
  Status MarkRestored(std::string_view id);
  // Records a stop or restore before its file moves (replacing one of the same id).
  Status SavePending(const PendingQuarantine& pending);
  // Every pending stop and restore, oldest first.
  Result<std::vector<PendingQuarantine>> Pending() const;
  Status DropPending(std::string_view id);

  // --- journal ---
  Status Journal(std::string_view kind, const Json& payload);
  // Every entry in ascending seq order.
  Result<std::vector<JournalEntry>> JournalEntries() const;
  // Ok when the chain is intact or empty; "store: journal hash chain is broken at entry N".
  Status VerifyJournal() const;

 private:
  Store(std::unique_ptr<sql::Db> db, Ed25519Key key);

  Time now() const;
  Result<std::string> baselineDigestLocked() const;
  Result<std::string> metaLocked(std::string_view key) const;
  Result<Time> baselineAtLocked() const;
  // The number of stored items, without reading them.
  Result<int64_t> countItemsLocked() const;
  // The number of active quarantine entries, without reading them.
  Result<int64_t> countQuarantinedLocked() const;
  Result<int64_t> approvedSinceLocked(Time since) const;
  Result<OpenCounts> countOpenLocked() const;
  using ItemMap = std::map<std::string, inventory::Item>;
  struct RefRow {
    std::string source;
    Time added_at;
    std::string data_hash;  // SHA-256 (hexadecimal) of the row's data text
    // The row's item when the map does not hold it under the row's key: its data names another
    // key, or such a row later in key order took its place. Only a file edited by hand has one.
    std::unique_ptr<inventory::Item> own;
  };
  // The reference as this connection last read or wrote it: the rows by key, and their items
  // by item key (the later row wins), which is the very map SharedBaseline hands out.
  struct RefRows {
    std::map<std::string, RefRow> rows;
    std::shared_ptr<ItemMap> items;
    size_t irregular = 0;  // rows with an own item
    const inventory::Item& ItemOf(const std::string& key, const RefRow& r) const {
      return r.own ? *r.own : items->at(key);
    }
  };
  // The kept reference, read again whenever another connection has committed since.
  Result<RefRows*> refLocked() const;
  // The digest text of the kept rows, made from them when there is none.
  RefDigest* refDigestLocked(const RefRows& rows) const;
  // Forgets the kept rows and their digest text.
  void dropRefLocked() const;
  // Signs the rows as this connection sees them.
  Status signBaselineLocked();
  // Signs the digest and stores it with the signing time.
  Status putSignatureLocked(std::string_view digest);
  // Inserts or replaces one reference row; returns its data text.
  Result<std::string> putBaselineLocked(std::string_view source, std::string_view at,
                                        const inventory::Item& item);
  // Writes the rows of AddManyToBaseline and signs them, then runs also, in one transaction.
  Status addToBaselineLocked(std::string_view source, const std::vector<inventory::Item>& items,
                             const std::function<Status()>& also);
  // One approval row; a zero time is written now_ts.
  Status putApprovalLocked(const Approval& approval, std::string_view now_ts);
  // In a transaction of its own, or inside the caller's.
  Status saveAlertLocked(const inventory::Alert& alert,
                         const std::map<std::string, std::string>& item_rules);
  Status putAlertLocked(const inventory::Alert& alert,
                        const std::map<std::string, std::string>& item_rules);
  Result<std::vector<inventory::Alert>> queryAlertsLocked(std::string_view sql,
                                                          std::optional<std::string_view> arg1,
                                                          int64_t limit) const;
  // The summary as the tables hold it now; complete is false when a part failed alone.
  Result<Summary> summarizeLocked(Time approved_since, bool* complete) const;
  Result<std::vector<QuarantineEntry>> quarantineLocked(std::string_view sql,
                                                        std::optional<std::string_view> arg) const;

  std::function<Time()> now_;  // Set before the store is shared; never changed after.

  // The one connection and every use of it: each statement, each result set and each
  // transaction runs whole under mu_, so a multi-statement write is never interleaved.
  mutable std::mutex mu_;
  std::unique_ptr<sql::Db> db_;  // Guarded by mu_.
  // The agent is the reference's only writer, so its rows and their hashes are kept instead of
  // decoded and hashed again on every scan; VerifyBaseline still reads the file. Its item map
  // is the one SharedBaseline hands out, copied before a change only while a caller still holds
  // it, so the daemon keeps one decoded reference.
  mutable std::optional<RefRows> ref_;  // Guarded by mu_.
  mutable int64_t ref_version_ = 0;     // Guarded by mu_. data_version when ref_ was read.
  // Counts the times ref_'s map was read or changed. Guarded by mu_.
  mutable uint64_t ref_generation_ = 0;
  // The digest text of ref_, kept beside it from its first change on. Guarded by mu_.
  mutable std::unique_ptr<RefDigest> ref_digest_;
  // What this connection last wrote to the items table.
  std::unique_ptr<ItemTable> items_;  // Guarded by mu_.
  // The last complete summary and what it was read at: this connection's total change count
  // (its own writes), data_version (others' commits) and the time approvals were counted from.
  struct KeptSummary {
    Summary summary;
    Time approved_since;
    int64_t changes = 0;
    int64_t version = 0;
  };
  mutable std::optional<KeptSummary> summary_;  // Guarded by mu_.
  const Ed25519Key key_;                        // Immutable after Open.
};

}  // namespace corvane::store
