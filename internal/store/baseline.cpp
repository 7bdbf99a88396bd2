// The inventory and the signed reference.

#include <cstdint>
#include <functional>

#include "internal/base/strings.h"
#include "internal/store/digest.h"
#include "internal/store/hash.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace corvane::store {

using inventory::Item;

namespace {

// Keys to positions, for the few hundred thousand lookups of one ReplaceItems: open addressing
// over views of the caller's keys, no allocation per key.
class KeyIndex {
 public:
  // At most three quarters full; slots kept small, so that the index of a few thousand keys
  // stays within the heap instead of being fresh memory at every call.
  explicit KeyIndex(size_t n) {
    size_t cap = 16;
    while (cap * 3 < n * 4) cap <<= 1;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
  }

  // false when the key is already there (its first value stays).
  bool Insert(std::string_view key, uint32_t value) {
    const size_t h = std::hash<std::string_view>{}(key);
    const auto tag = static_cast<uint32_t>(h);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.data == nullptr) {
        s = Slot{key.data(), static_cast<uint32_t>(key.size()), tag, value};
        return true;
      }
      if (s.tag == tag && s.Key() == key) return false;
    }
  }

  const uint32_t* Find(std::string_view key) const {
    const size_t h = std::hash<std::string_view>{}(key);
    const auto tag = static_cast<uint32_t>(h);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.data == nullptr) return nullptr;
      if (s.tag == tag && s.Key() == key) return &s.value;
    }
  }

 private:
  struct Slot {
    const char* data = nullptr;  // null in an empty slot; keys are never empty
    uint32_t size = 0;
    uint32_t tag = 0;  // the low bits of the key's hash
    uint32_t value = 0;
    std::string_view Key() const { return {data, size}; }
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

Result<std::vector<Item>> DecodeItems(sql::Stmt& q) {
  std::vector<Item> out;
  for (;;) {
    TRY_ASSIGN(bool row, q.Step());
    if (!row) return out;
    TRY_ASSIGN(Item item, inventory::ParseItem(q.Text(0)));
    out.push_back(std::move(item));
  }
}

}  // namespace

Result<std::vector<Item>> Store::ReplaceItems(std::vector<Item> items) {
  TRY_ASSIGN(Replaced r, ReplaceItems(std::move(items), ItemHints{}));
  return std::move(r.items);
}

Store::KeptItem Store::KeptItem::Of(std::string_view text, Time encoded) {
  KeptItem k{ParseTs(text)};
  k.settled = !k.first_seen.IsZero() && k.first_seen == encoded &&
              k.first_seen.Offset() == encoded.Offset();
  return k;
}

Result<int64_t> Store::dataVersionLocked() const {
  TRY_ASSIGN(auto v, Prep(db_, "PRAGMA data_version"));
  TRY_ASSIGN(bool row, v->Step());
  return row ? v->Int(0) : -1;
}

Result<Store::Replaced> Store::ReplaceItems(std::vector<Item> items, const ItemHints& hints) {
  std::lock_guard lock(mu_);
  // Whatever happens, the previous call no longer vouches for anything, and the kept rows
  // come back only once this call has committed.
  ++items_generation_;
  std::optional<KeptItems> known = std::move(items_);
  items_.reset();
  const Time scan = now();
  const std::string scan_ts = ts(scan);
  TRY_ASSIGN(auto tx, BeginWrite(db_));
  // Read inside the write transaction: no other commit can come between it and the writes.
  TRY_ASSIGN(int64_t version, dataVersionLocked());
  if (known && known->version != version) known.reset();
  const bool vouched = known && hints.generation == known->generation;

  // The kept items by key, the first of each key; empty and repeated keys are left out.
  std::vector<uint32_t> kept;
  kept.reserve(items.size());
  KeyIndex index(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.key.empty() || !index.Insert(item.key, static_cast<uint32_t>(i))) continue;
    kept.push_back(static_cast<uint32_t>(i));
    item.first_seen = scan;
  }
  Replaced out;
  // A key that comes back keeps the first-seen time of its previous row; the others go.
  std::vector<std::string> gone;
  size_t previous = 0;
  // The items whose rows are written (the others only get the new last_seen), and those whose
  // kept row changes with that.
  std::vector<uint32_t> write, renew;
  if (known) {
    previous = known->first_seen.size();
    size_t back = 0;  // kept keys with a row
    for (uint32_t i : kept) {
      Item& item = items[i];
      auto f = known->first_seen.find(item.key);
      if (f == known->first_seen.end()) {
        out.new_keys.push_back(item.key);
        write.push_back(i);
        renew.push_back(i);
        continue;
      }
      ++back;
      const KeptItem& row = f->second;
      if (!row.first_seen.IsZero()) item.first_seen = row.first_seen;
      const bool unchanged = vouched && i < hints.unchanged.size() && hints.unchanged[i];
      if (!row.settled) {
        write.push_back(i);
        renew.push_back(i);
      } else if (!unchanged) {
        write.push_back(i);
      }
    }
    // Keys are unique on both sides: unless every row came back, some went.
    if (back != previous) {
      for (const auto& [key, row] : known->first_seen) {
        if (index.Find(key) == nullptr) gone.push_back(key);
      }
    }
  } else {
    std::vector<bool> had(items.size(), false);
    TRY_ASSIGN(auto q, Prep(db_, "SELECT key, first_seen FROM items"));
    for (;;) {
      TRY_ASSIGN(bool row, q->Step());
      if (!row) break;
      ++previous;
      const uint32_t* k = index.Find(q->Text(0));
      if (k == nullptr) {
        gone.push_back(q->String(0));
        continue;
      }
      had[*k] = true;
      Time t = ParseTs(q->Text(1));
      if (!t.IsZero()) items[*k].first_seen = t;
    }
    for (uint32_t i : kept) {
      if (!had[i]) out.new_keys.push_back(items[i].key);
    }
    write = kept;
    renew = kept;
  }
  // Rows are rewritten where they are: emptying the table first costs more than the writes
  // themselves, unless most of its keys go.
  const bool emptied = gone.size() * 4 > previous;
  if (emptied) {
    TRY_ASSIGN(auto del, Prep(db_, "DELETE FROM items"));
    TRY(del->Run());
    write = kept;
    renew = kept;
  } else if (!gone.empty()) {
    TRY_ASSIGN(auto del, Prep(db_, "DELETE FROM items WHERE key = ?1"));
    for (const std::string& key : gone) {
      del->Bind(1, key);
      TRY(del->Run());
      del->Rewind();
    }
  }
  if (write.size() < kept.size()) {
    // Every remaining row was seen now; the changed and new ones are written in full below.
    // OR FAIL: the bound time is never NULL, and any failure rolls the whole transaction back,
    // so SQLite need not copy every page it touches into a statement journal on disk first.
    TRY_ASSIGN(auto seen, Prep(db_, "UPDATE OR FAIL items SET last_seen = ?1"));
    seen->Bind(1, scan_ts);
    TRY(seen->Run());
  }

  TRY_ASSIGN(auto ins, Prep(db_,
                            "INSERT INTO items (key, kind, category, data, first_seen, last_seen) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (key) DO UPDATE SET "
                            "kind = excluded.kind, category = excluded.category, "
                            "data = excluded.data, first_seen = excluded.first_seen, "
                            "last_seen = excluded.last_seen"));
  for (uint32_t i : write) {
    const Item& item = items[i];
    std::string data = inventory::EncodeItem(item);
    ins->Bind(1, item.key)
        .Bind(2, item.kind)
        .Bind(3, inventory::CategoryOf(item.kind))
        .Bind(4, data)
        .Bind(6, scan_ts);
    if (item.first_seen == scan) {
      ins->Bind(5, scan_ts);
    } else {
      ins->Bind(5, ts(item.first_seen));
    }
    TRY(ins->Run());
    ins->Rewind();
  }
  TRY(tx->Commit());

  // The rows as a read would give them back.
  KeptItems next;
  if (known && !emptied) {
    next = std::move(*known);
    for (const std::string& key : gone) next.first_seen.erase(key);
  } else {
    next.first_seen.reserve(kept.size());
  }
  const KeptItem at_scan = KeptItem::Of(scan_ts, scan);
  for (uint32_t i : renew) {
    const Item& item = items[i];
    next.first_seen.insert_or_assign(
        item.key,
        item.first_seen == scan ? at_scan : KeptItem::Of(ts(item.first_seen), item.first_seen));
  }
  next.version = version;
  next.generation = items_generation_;
  items_ = std::move(next);
  out.generation = items_generation_;

  // Items are returned in place: only the skipped ones are dropped.
  if (kept.size() != items.size()) {
    size_t n = 0;
    for (uint32_t i : kept) {
      if (n != i) items[n] = std::move(items[i]);
      ++n;
    }
    items.resize(n);
  }
  out.items = std::move(items);
  out.positions = std::move(kept);
  return out;
}

Result<std::vector<Item>> Store::Items() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "SELECT data FROM items ORDER BY key"));
  return DecodeItems(*q);
}

Result<int64_t> Store::countItemsLocked() const {
  TRY_ASSIGN(auto q, Prep(db_, "SELECT COUNT(*) FROM items"));
  TRY_ASSIGN(bool row, q->Step());
  return row ? q->Int(0) : 0;
}

Result<bool> Store::HasBaseline() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "SELECT 1 FROM baseline_signature WHERE id = 1"));
  return q->Step();
}

Result<Time> Store::BaselineAt() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "SELECT signed_at FROM baseline_signature WHERE id = 1"));
  TRY_ASSIGN(bool row, q->Step());
  if (!row) return Time();
  return ParseTs(q->Text(0));
}

Result<Store::RefRows*> Store::refLocked() const {
  TRY_ASSIGN(const int64_t version, dataVersionLocked());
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
  if (!VerifyEd25519(*key_, std::string(kBaselineMessagePrefix) + current, *sig)) {
    return Fail(mismatch);
  }
  return Ok();
}

}  // namespace corvane::store
