// The inventory: the items table, replaced whole at every scan.

#include "internal/store/items.h"

#include <cstdint>
#include <functional>

#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace corvane::store {

using inventory::Item;

namespace {

// Keys to positions, for the few hundred thousand lookups of one Replace: open addressing over
// views of the caller's keys, no allocation per key.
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

// Moves the kept items to the front, in order, and drops the others.
void KeepOnly(std::vector<Item>& items, const std::vector<uint32_t>& kept) {
  if (kept.size() == items.size()) return;
  size_t n = 0;
  for (uint32_t i : kept) {
    if (n != i) items[n] = std::move(items[i]);
    ++n;
  }
  items.resize(n);
}

}  // namespace

// What one Replace call does to the table.
struct ItemTable::Plan {
  // The positions of the kept items, the first of each key; empty and repeated keys are left
  // out. The index finds them by key.
  std::vector<uint32_t> kept;
  KeyIndex index;
  // A key that comes back keeps the first-seen time of its previous row; the others go.
  std::vector<std::string> gone;
  size_t previous = 0;  // rows before the call
  // The items whose rows are written (the others only get the new last_seen), and those whose
  // kept row changes with that.
  std::vector<uint32_t> write, renew;
  bool emptied = false;  // the table was emptied before the writes

  Plan(std::vector<Item>& items, Time scan) : index(items.size()) {
    kept.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      Item& item = items[i];
      if (item.key.empty() || !index.Insert(item.key, static_cast<uint32_t>(i))) continue;
      kept.push_back(static_cast<uint32_t>(i));
      item.first_seen = scan;
    }
  }
};

ItemTable::KeptItem ItemTable::KeptItem::Of(std::string_view text, Time encoded) {
  KeptItem k{ParseTs(text)};
  k.settled = !k.first_seen.IsZero() && k.first_seen == encoded &&
              k.first_seen.Offset() == encoded.Offset();
  return k;
}

Result<Store::Replaced> ItemTable::Replace(const std::unique_ptr<sql::Db>& db,
                                           std::vector<Item> items, const Store::ItemHints& hints,
                                           Time scan) {
  // Whatever happens, the previous call no longer vouches for anything, and the kept rows
  // come back only once this call has committed.
  ++generation_;
  std::optional<KeptItems> known = std::move(items_);
  items_.reset();
  const std::string scan_ts = ts(scan);
  TRY_ASSIGN(auto tx, BeginWrite(db));
  // Read inside the write transaction: no other commit can come between it and the writes.
  TRY_ASSIGN(int64_t version, DataVersion(db));
  if (known && known->version != version) known.reset();
  const bool vouched = known && hints.generation == known->generation;

  Plan plan(items, scan);
  Store::Replaced out;
  if (known) {
    planFromKept(*known, vouched, hints, items, &plan, &out.new_keys);
  } else {
    TRY(planFromTable(db, items, &plan, &out.new_keys));
  }
  TRY(dropGone(db, &plan));
  TRY(writeRows(db, items, plan, scan, scan_ts));
  TRY(tx->Commit());

  items_ = remember(std::move(known), plan, items, scan, scan_ts);
  items_->version = version;
  items_->generation = generation_;
  out.generation = generation_;
  // Items are returned in place: only the skipped ones are dropped.
  KeepOnly(items, plan.kept);
  out.items = std::move(items);
  out.positions = std::move(plan.kept);
  return out;
}

void ItemTable::planFromKept(const KeptItems& known, bool vouched, const Store::ItemHints& hints,
                             std::vector<Item>& items, Plan* plan,
                             std::vector<std::string>* new_keys) {
  plan->previous = known.first_seen.size();
  size_t back = 0;  // kept keys with a row
  for (uint32_t i : plan->kept) {
    Item& item = items[i];
    auto f = known.first_seen.find(item.key);
    if (f == known.first_seen.end()) {
      new_keys->push_back(item.key);
      plan->write.push_back(i);
      plan->renew.push_back(i);
      continue;
    }
    ++back;
    const KeptItem& row = f->second;
    if (!row.first_seen.IsZero()) item.first_seen = row.first_seen;
    const bool unchanged = vouched && i < hints.unchanged.size() && hints.unchanged[i];
    if (!row.settled) {
      plan->write.push_back(i);
      plan->renew.push_back(i);
    } else if (!unchanged) {
      plan->write.push_back(i);
    }
  }
  // Keys are unique on both sides: unless every row came back, some went.
  if (back != plan->previous) {
    for (const auto& [key, row] : known.first_seen) {
      if (plan->index.Find(key) == nullptr) plan->gone.push_back(key);
    }
  }
}

Status ItemTable::planFromTable(const std::unique_ptr<sql::Db>& db, std::vector<Item>& items,
                                Plan* plan, std::vector<std::string>* new_keys) {
  std::vector<bool> had(items.size(), false);
  TRY_ASSIGN(auto q, Prep(db, "SELECT key, first_seen FROM items"));
  for (;;) {
    TRY_ASSIGN(bool row, q->Step());
    if (!row) break;
    ++plan->previous;
    const uint32_t* k = plan->index.Find(q->Text(0));
    if (k == nullptr) {
      plan->gone.push_back(q->String(0));
      continue;
    }
    had[*k] = true;
    Time t = ParseTs(q->Text(1));
    if (!t.IsZero()) items[*k].first_seen = t;
  }
  for (uint32_t i : plan->kept) {
    if (!had[i]) new_keys->push_back(items[i].key);
  }
  plan->write = plan->kept;
  plan->renew = plan->kept;
  return Ok();
}

Status ItemTable::dropGone(const std::unique_ptr<sql::Db>& db, Plan* plan) {
  // Rows are rewritten where they are: emptying the table first costs more than the writes
  // themselves, unless most of its keys go.
  plan->emptied = plan->gone.size() * 4 > plan->previous;
  if (plan->emptied) {
    TRY_ASSIGN(auto del, Prep(db, "DELETE FROM items"));
    TRY(del->Run());
    plan->write = plan->kept;
    plan->renew = plan->kept;
  } else if (!plan->gone.empty()) {
    TRY_ASSIGN(auto del, Prep(db, "DELETE FROM items WHERE key = ?1"));
    for (const std::string& key : plan->gone) {
      del->Bind(1, key);
      TRY(del->Run());
      del->Rewind();
    }
  }
  return Ok();
}

Status ItemTable::writeRows(const std::unique_ptr<sql::Db>& db, const std::vector<Item>& items,
                            const Plan& plan, Time scan, const std::string& scan_ts) {
  if (plan.write.size() < plan.kept.size()) {
    // Every remaining row was seen now; the changed and new ones are written in full below.
    // OR FAIL: the bound time is never NULL, and any failure rolls the whole transaction back,
    // so SQLite need not copy every page it touches into a statement journal on disk first.
    TRY_ASSIGN(auto seen, Prep(db, "UPDATE OR FAIL items SET last_seen = ?1"));
    seen->Bind(1, scan_ts);
    TRY(seen->Run());
  }
  TRY_ASSIGN(auto ins, Prep(db,
                            "INSERT INTO items (key, kind, category, data, first_seen, last_seen) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (key) DO UPDATE SET "
                            "kind = excluded.kind, category = excluded.category, "
                            "data = excluded.data, first_seen = excluded.first_seen, "
                            "last_seen = excluded.last_seen"));
  for (uint32_t i : plan.write) {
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
  return Ok();
}

ItemTable::KeptItems ItemTable::remember(std::optional<KeptItems> known, const Plan& plan,
                                         const std::vector<Item>& items, Time scan,
                                         const std::string& scan_ts) {
  KeptItems next;
  if (known && !plan.emptied) {
    next = std::move(*known);
    for (const std::string& key : plan.gone) next.first_seen.erase(key);
  } else {
    next.first_seen.reserve(plan.kept.size());
  }
  const KeptItem at_scan = KeptItem::Of(scan_ts, scan);
  for (uint32_t i : plan.renew) {
    const Item& item = items[i];
    next.first_seen.insert_or_assign(
        item.key,
        item.first_seen == scan ? at_scan : KeptItem::Of(ts(item.first_seen), item.first_seen));
  }
  return next;
}

Result<std::vector<Item>> Store::ReplaceItems(std::vector<Item> items) {
  TRY_ASSIGN(Replaced r, ReplaceItems(std::move(items), ItemHints{}));
  return std::move(r.items);
}

Result<Store::Replaced> Store::ReplaceItems(std::vector<Item> items, const ItemHints& hints) {
  std::lock_guard lock(mu_);
  return items_->Replace(db_, std::move(items), hints, now());
}

Result<std::vector<Item>> Store::Items() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "SELECT data FROM items ORDER BY key"));
  return DecodeItems(*q);
}

Result<std::vector<Item>> Store::ItemsWithKeys(const std::vector<std::string>& keys) const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "SELECT data FROM items WHERE key = ?1"));
  std::vector<Item> out;
  bool odd = false;
  for (const std::string& key : keys) {
    q->Bind(1, key);
    TRY_ASSIGN(bool row, q->Step());
    if (row) {
      TRY_ASSIGN(Item item, inventory::ParseItem(q->Text(0)));
      if (item.key == key) {
        out.push_back(std::move(item));
      } else {
        odd = true;
      }
    } else if (key.find("\uFFFD") != std::string::npos) {
      odd = true;
    }
    q->Rewind();
  }
  if (!odd) return out;
  // A key whose odd bytes its encoding replaced names its item only in the data: read them all.
  TRY_ASSIGN(auto all, Prep(db_, "SELECT data FROM items ORDER BY key"));
  TRY_ASSIGN(std::vector<Item> items, DecodeItems(*all));
  std::map<std::string, Item> by_key;
  for (Item& it : items) by_key.insert_or_assign(it.key, std::move(it));
  out.clear();
  for (const std::string& key : keys) {
    if (auto f = by_key.find(key); f != by_key.end()) out.push_back(f->second);
  }
  return out;
}

Result<int64_t> Store::countItemsLocked() const {
  TRY_ASSIGN(auto q, Prep(db_, "SELECT COUNT(*) FROM items"));
  TRY_ASSIGN(bool row, q->Step());
  return row ? q->Int(0) : 0;
}

}  // namespace corvane::store
