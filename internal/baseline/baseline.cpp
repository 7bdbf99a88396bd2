#include "internal/baseline/baseline.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace corvane::baseline {
namespace {

// Meta keys that change on their own between scans and never count as a difference.
bool VolatileMeta(std::string_view key) {
  static const std::unordered_set<std::string_view> kVolatile = {
      "pid",    "ppid", "start_time",  "started",    "started_at",
      "uptime", "age",  "age_days",    "last_seen",  "cpu",
      "mem",    "rss",  "connections", "scanned_at", "checked_at",
  };
  return kVolatile.contains(key);
}

void Compare(const inventory::Item& a, const inventory::Item& b, std::vector<std::string>* reasons,
             std::vector<std::string>* meta_keys) {
  if (!a.sha256.empty() && !b.sha256.empty() && a.sha256 != b.sha256) reasons->push_back("sha256");
  if (!SameSigner(a.signer, b.signer)) reasons->push_back("signer");
  if (a.target != b.target) reasons->push_back("target");
  if (a.owner != b.owner) reasons->push_back("owner");

  // Both maps are sorted, so one merge walk finds every differing key in order.
  auto ia = a.meta.begin();
  auto ib = b.meta.begin();
  const auto ea = a.meta.end();
  const auto eb = b.meta.end();
  // Present only in the reference: counts whatever its value.
  auto only_before = [&](const std::string& key) {
    if (!VolatileMeta(key)) meta_keys->push_back(key);
  };
  // Present only now: counts when not empty.
  auto only_now = [&](const std::string& key, const std::string& value) {
    if (!value.empty() && !VolatileMeta(key)) meta_keys->push_back(key);
  };
  while (ia != ea && ib != eb) {
    const int order = ia->first.compare(ib->first);
    if (order < 0) {
      only_before(ia->first);
      ++ia;
    } else if (order > 0) {
      only_now(ib->first, ib->second);
      ++ib;
    } else {
      if (ia->second != ib->second && !VolatileMeta(ia->first)) meta_keys->push_back(ia->first);
      ++ia;
      ++ib;
    }
  }
  for (; ia != ea; ++ia) only_before(ia->first);
  for (; ib != eb; ++ib) only_now(ib->first, ib->second);
  if (!meta_keys->empty()) reasons->push_back("meta");
}

// A set of addresses, open addressing in room made once.
class NodeSet {
 public:
  explicit NodeSet(size_t n) {
    size_t cap = 16;
    int bits = 4;
    while (cap < n * 2) {
      cap <<= 1;
      ++bits;
    }
    slots_.assign(cap, nullptr);
    mask_ = cap - 1;
    shift_ = 64 - bits;
  }
  // false when already there.
  bool Insert(const void* p) {
    for (size_t i = slot(p);; i = (i + 1) & mask_) {
      if (slots_[i] == p) return false;
      if (slots_[i] == nullptr) {
        slots_[i] = p;
        ++size_;
        return true;
      }
    }
  }
  bool Contains(const void* p) const {
    for (size_t i = slot(p);; i = (i + 1) & mask_) {
      if (slots_[i] == p) return true;
      if (slots_[i] == nullptr) return false;
    }
  }
  size_t size() const { return size_; }

 private:
  size_t slot(const void* p) const {
    // Fibonacci hashing: the high bits of the product mix every bit of the address.
    return static_cast<size_t>(
        (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::vector<const void*> slots_;
  size_t mask_ = 0;
  int shift_ = 60;
  size_t size_ = 0;
};

}  // namespace

bool Change::Has(std::string_view reason) const {
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

Json ToJSON(const Change& c) {
  Json j = Json::object();
  j["type"] = c.type;
  j["item"] = inventory::ToJSON(c.item);
  if (c.previous) j["previous"] = inventory::ToJSON(*c.previous);
  if (!c.reasons.empty()) j["reasons"] = c.reasons;
  if (!c.meta_keys.empty()) j["meta_keys"] = c.meta_keys;
  return j;
}

std::vector<Change> Diff(const ItemMap& reference, const std::vector<inventory::Item>& current) {
  return Diff(reference, current, {}, nullptr);
}

std::vector<Change> Diff(const ItemMap& reference, const std::vector<inventory::Item>& current,
                         const std::vector<bool>& settled, std::vector<bool>* equal) {
  std::vector<Change> out;
  if (equal != nullptr) equal->assign(current.size(), false);
  // A key met again is met at the same reference entry, so the entries met are told apart by
  // address; only the keys the reference lacks (few) are hashed.
  NodeSet met(current.size());
  std::unordered_set<std::string_view> added;
  // Collectors mostly list their items in key order: try the reference entry after the last one
  // found before searching the whole map.
  auto hint = reference.begin();
  for (size_t i = 0; i < current.size(); ++i) {
    const inventory::Item& item = current[i];
    if (item.key.empty()) continue;
    auto it = hint != reference.end() && hint->first == item.key ? hint : reference.find(item.key);
    if (it == reference.end()) {
      if (!added.insert(item.key).second) continue;
      Change c;
      c.type = std::string(kAdded);
      c.item = item;
      out.push_back(std::move(c));
      continue;
    }
    if (!met.Insert(&*it)) continue;
    hint = std::next(it);
    std::vector<std::string> reasons;
    std::vector<std::string> meta_keys;
    if (i >= settled.size() || !settled[i]) Compare(it->second, item, &reasons, &meta_keys);
    if (reasons.empty()) {
      if (equal != nullptr) (*equal)[i] = true;
      continue;
    }
    Change c;
    c.type = std::string(kChanged);
    c.item = item;
    c.previous = it->second;
    c.reasons = std::move(reasons);
    c.meta_keys = std::move(meta_keys);
    out.push_back(std::move(c));
  }
  for (auto it = met.size() == reference.size() ? reference.end() : reference.begin();
       it != reference.end(); ++it) {
    if (met.Contains(&*it)) continue;
    const auto& [key, item] = *it;
    Change c;
    c.type = std::string(kRemoved);
    c.item = item;
    c.previous = item;
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const Change& x, const Change& y) {
    if (x.type != y.type) return x.type < y.type;
    return x.item.key < y.item.key;
  });
  return out;
}

bool SameSigner(const inventory::Signer& a, const inventory::Signer& b) {
  if (a.status != b.status) return false;
  if (!a.team_id.empty() || !b.team_id.empty()) return a.team_id == b.team_id;
  return a.name == b.name && a.apple == b.apple;
}

ItemMap Index(const std::vector<inventory::Item>& items) {
  ItemMap m;
  for (const auto& item : items) m.insert_or_assign(item.key, item);
  return m;
}

}  // namespace corvane::baseline
