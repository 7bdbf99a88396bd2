// The signed reference.

#include <cstdint>
#include <functional>

#include "internal/base/strings.h"
#include "internal/store/digest.h"
#include "internal/store/hash.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace corvane::store {

using inventory::Item;

Result<bool> Store::HasBaseline() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "SELECT 1 FROM baseline_signature WHERE id = 1"));
  return q->Step();
}

Result<Time> Store::BaselineAt() const {
  std::lock_guard lock(mu_);
  return baselineAtLocked();
}

Result<Time> Store::baselineAtLocked() const {
  TRY_ASSIGN(auto q, Prep(db_, "SELECT signed_at FROM baseline_signature WHERE id = 1"));
  TRY_ASSIGN(bool row, q->Step());
  if (!row) return Time();
  return ParseTs(q->Text(0));
}

Result<Store::RefRows*> Store::refLocked() const {
  TRY_ASSIGN(const int64_t version, DataVersion(db_));
  if (ref_ && version == ref_version_) return &*ref_;
  dropRefLocked();
  TRY_ASSIGN(auto q, Prep(db_, "SELECT key, data, source, added_at FROM baseline ORDER BY key"));
  RefRows ref;
  ref.items = std::make_shared<ItemMap>();
  ItemMap& items = *ref.items;
  for (;;) {
    TRY_ASSIGN(bool row, q->Step());
    if (!row) break;
    RefRow r;
    TRY_ASSIGN(Item item, inventory::ParseItem(q->Text(1)));
    r.source = q->String(2);
    r.added_at = ParseTs(q->Text(3));
    r.data_hash.resize(64);
    Sha256HexTo(q->Text(1), r.data_hash.data());
    std::string key = q->String(0);
    if (item.key == key) {
      items.insert_or_assign(items.end(), key, std::move(item));
    } else {
      // The map keeps the later row of an item key: a row of that key read before keeps its
      // own item from now on.
      if (auto named = ref.rows.find(item.key); named != ref.rows.end() && !named->second.own) {
        named->second.own = std::make_unique<Item>(std::move(items.at(item.key)));
        ++ref.irregular;
      }
      r.own = std::make_unique<Item>(item);
      ++ref.irregular;
      items.insert_or_assign(item.key, std::move(item));
    }
    ref.rows.emplace_hint(ref.rows.end(), std::move(key), std::move(r));
  }
  ref_ = std::move(ref);
  ref_version_ = version;
  ++ref_generation_;
  return &*ref_;
}

Result<std::vector<BaselineEntry>> Store::BaselineEntries() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(RefRows * ref, refLocked());
  std::vector<BaselineEntry> out;
  out.reserve(ref->rows.size());
  for (const auto& [key, r] : ref->rows) {
    out.push_back(BaselineEntry{ref->ItemOf(key, r), r.source, r.added_at});
  }
  return out;
}

Result<std::map<std::string, Item>> Store::Baseline() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(RefRows * ref, refLocked());
  return *ref->items;
}

Result<std::shared_ptr<const std::map<std::string, Item>>> Store::SharedBaseline() const {
  uint64_t generation;
  return SharedBaseline(&generation);
}

Result<std::shared_ptr<const std::map<std::string, Item>>> Store::SharedBaseline(
    uint64_t* generation) const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(RefRows * ref, refLocked());
  *generation = ref_generation_;
  return std::shared_ptr<const ItemMap>(ref->items);
}

// The digest of the rows as this connection sees them, so that inside a transaction it covers
// the transaction's own writes.
Result<std::string> Store::baselineDigestLocked() const {
  TRY_ASSIGN(auto q, Prep(db_, "SELECT key, data, source FROM baseline ORDER BY key"));
  Sha256Stream outer;
  char data_hash[64];
  for (;;) {
    TRY_ASSIGN(bool row, q->Step());
    if (!row) break;
    Sha256HexTo(q->Text(1), data_hash);
    outer.Update(q->Text(0));
    outer.Update("\t");
    outer.Update(q->Text(2));
    outer.Update("\t");
    outer.Update(std::string_view(data_hash, 64));
    outer.Update("\n");
  }
  return outer.FinishHex();
}

Status Store::signBaselineLocked() {
  TRY_ASSIGN(std::string digest, baselineDigestLocked());
  return putSignatureLocked(digest);
}

Status Store::putSignatureLocked(std::string_view digest) {
  TRY_ASSIGN(std::string sig, Sign(std::string(kBaselineMessagePrefix) + std::string(digest)));
  TRY_ASSIGN(auto q, Prep(db_,
                          "INSERT INTO baseline_signature (id, digest, signature, signed_at) "
                          "VALUES (1, ?1, ?2, ?3) ON CONFLICT (id) DO UPDATE SET "
                          "digest = excluded.digest, signature = excluded.signature, "
                          "signed_at = excluded.signed_at"));
  q->Bind(1, digest).Bind(2, HexEncode(sig)).Bind(3, ts(now()));
  return q->Run();
}

Result<std::string> Store::putBaselineLocked(std::string_view source, std::string_view at,
                                             const Item& item) {
  std::string data = inventory::EncodeItem(item);
  TRY_ASSIGN(auto q, Prep(db_,
                          "INSERT INTO baseline (key, kind, data, source, added_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (key) DO UPDATE SET "
                          "kind = excluded.kind, data = excluded.data, "
                          "source = excluded.source, added_at = excluded.added_at"));
  q->Bind(1, item.key).Bind(2, item.kind).Bind(3, data).Bind(4, source).Bind(5, at);
  TRY(q->Run());
  return data;
}

Status Store::SetBaseline(const std::vector<Item>& items) {
  std::lock_guard lock(mu_);
  dropRefLocked();  // Read again from the rows written here.
  TRY_ASSIGN(auto tx, BeginWrite(db_));
  {
    TRY_ASSIGN(auto del, Prep(db_, "DELETE FROM baseline"));
    TRY(del->Run());
  }
  const std::string at = ts(now());
  for (const Item& item : items) TRY(putBaselineLocked(kSourceBaseline, at, item));
  TRY(signBaselineLocked());
  return tx->Commit();
}

Status Store::AddToBaseline(std::string_view source, const Item& item) {
  return AddManyToBaseline(source, {item});
}

Status Store::AddManyToBaseline(std::string_view source, const std::vector<Item>& items) {
  std::lock_guard lock(mu_);
  return addToBaselineLocked(source, items, [] { return Ok(); });
}

Status Store::ApproveAlert(const std::vector<Item>& reference,
                           const std::vector<Approval>& approvals, const inventory::Alert& alert) {
  std::lock_guard lock(mu_);
  auto rest = [&]() -> Status {
    const std::string at = ts(now());
    // The history of a decision never stops it: a row refused alone is left out.
    for (const Approval& a : approvals) (void)putApprovalLocked(a, at);
    return putAlertLocked(alert, {});
  };
  if (reference.empty()) {
    TRY_ASSIGN(auto tx, BeginWrite(db_));
    TRY(rest());
    return tx->Commit();
  }
  return addToBaselineLocked(kSourceApproved, reference, rest);
}

Status Store::addToBaselineLocked(std::string_view source, const std::vector<Item>& items,
                                  const std::function<Status()>& also) {
  TRY_ASSIGN(auto tx, BeginWrite(db_));
  // The kept rows change with the transaction; unless it commits they are read again.
  struct DropUnlessKept {
    const Store* store;
    bool kept = false;
    ~DropUnlessKept() {
      if (!kept) store->dropRefLocked();
    }
  } guard{this};
  TRY_ASSIGN(RefRows * ref, refLocked());
  const std::string at = ts(now());
  if (ref->irregular > 0) {
    // Rows edited by hand: written, signed over the file and read again.
    for (const Item& item : items) TRY(putBaselineLocked(source, at, item));
    TRY(signBaselineLocked());
    TRY(also());
    return tx->Commit();  // the guard drops the kept rows
  }
  // A caller still holding the map keeps it as it was.
  if (ref->items.use_count() > 1) ref->items = std::make_shared<ItemMap>(*ref->items);
  ++ref_generation_;
  bool read_again = false;
  for (const Item& item : items) {
    TRY_ASSIGN(std::string data, putBaselineLocked(source, at, item));
    RefRow r;
    TRY_ASSIGN(Item stored, inventory::ParseItem(data));  // as a read would give it back
    r.source = std::string(source);
    r.added_at = ParseTs(at);
    r.data_hash.resize(64);
    Sha256HexTo(data, r.data_hash.data());
    // An item whose key does not survive its encoding lands under another key on reading.
    if (stored.key != item.key) read_again = true;
    ref->rows[item.key] = std::move(r);
    (*ref->items)[item.key] = std::move(stored);
  }
  // A digest text made now is made from the changed rows; a kept one takes the changes.
  const bool kept_text = ref_digest_ != nullptr;
  RefDigest* digest = refDigestLocked(*ref);
  if (kept_text) {
    std::vector<RefDigest::Change> changes;
    changes.reserve(items.size());
    for (const Item& item : items) {
      const auto& [key, r] = *ref->rows.find(item.key);
      changes.push_back({key, r.source, r.data_hash});
    }
    digest->Put(std::move(changes));
  }
  TRY(putSignatureLocked(digest->Digest()));
  TRY(also());
  TRY(tx->Commit());
  guard.kept = !read_again;
  return Ok();
}

RefDigest* Store::refDigestLocked(const RefRows& ref) const {
  if (!ref_digest_) {
    // The rows in key order, as baselineDigestLocked reads them.
    ref_digest_ = std::make_unique<RefDigest>();
    for (const auto& [key, r] : ref.rows) ref_digest_->Append(key, r.source, r.data_hash);
  }
  return ref_digest_.get();
}

void Store::dropRefLocked() const {
  ref_.reset();
  ref_digest_.reset();
}

Status Store::VerifyBaseline() const {
  std::lock_guard lock(mu_);
  if (!db_) return Fail("store: database is closed");
  // One read transaction: the signature row and the rows it covers come from one state, even
  // against another process writing the file.
  TRY_ASSIGN(auto tx, sql::Tx::Begin(db_.get(), false));
  const Error mismatch(ErrorCode::kInvalid, std::string(kBaselineMismatchText));
  std::string digest, signature;
  {
    TRY_ASSIGN(auto q, Prep(db_, "SELECT digest, signature FROM baseline_signature WHERE id = 1"));
    TRY_ASSIGN(bool row, q->Step());
    if (!row) {
      TRY_ASSIGN(auto c, Prep(db_, "SELECT COUNT(*) FROM baseline"));
      TRY_ASSIGN(bool counted, c->Step());
      if (counted && c->Int(0) == 0) return Ok();
      return Fail(mismatch);
    }
    digest = q->String(0);
    signature = q->String(1);
  }
  TRY_ASSIGN(std::string current, baselineDigestLocked());
  std::optional<std::string> sig = HexDecode(signature);
  if (!sig || current != digest) return Fail(mismatch);
  if (!Ed25519Verify(key_, std::string(kBaselineMessagePrefix) + current, *sig)) {
    return Fail(mismatch);
  }
  return Ok();
}

}  // namespace corvane::store
