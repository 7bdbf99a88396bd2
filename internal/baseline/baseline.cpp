#include "internal/baseline/baseline.h"

#include <algorithm>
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
  while (ia != a.meta.end() || ib != b.meta.end()) {
    if (ib == b.meta.end() || (ia != a.meta.end() && ia->first < ib->first)) {
      // Present only in the reference: counts whatever its value.
      if (!VolatileMeta(ia->first)) meta_keys->push_back(ia->first);
      ++ia;
    } else if (ia == a.meta.end() || ib->first < ia->first) {
      // Present only now: counts when not empty.
      if (!ib->second.empty() && !VolatileMeta(ib->first)) meta_keys->push_back(ib->first);
      ++ib;
    } else {
      if (ia->second != ib->second && !VolatileMeta(ia->first)) meta_keys->push_back(ia->first);
      ++ia;
      ++ib;
    }
  }
  if (!meta_keys->empty()) reasons->push_back("meta");
}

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
  std::vector<Change> out;
  std::unordered_set<std::string_view> seen;
  seen.reserve(current.size());
  // Collectors mostly list their items in key order: try the reference entry after the last one
  // found before searching the whole map.
  auto hint = reference.begin();
  size_t found = 0;  // reference entries met, each once
  for (const auto& item : current) {
    if (item.key.empty()) continue;
    if (!seen.insert(item.key).second) continue;
    auto it = hint != reference.end() && hint->first == item.key ? hint : reference.find(item.key);
    if (it != reference.end()) {
      hint = std::next(it);
      ++found;
    }
    if (it == reference.end()) {
      Change c;
      c.type = std::string(kAdded);
      c.item = item;
      out.push_back(std::move(c));
      continue;
    }
    std::vector<std::string> reasons;
    std::vector<std::string> meta_keys;
    Compare(it->second, item, &reasons, &meta_keys);
    if (reasons.empty()) continue;
    Change c;
    c.type = std::string(kChanged);
    c.item = item;
    c.previous = it->second;
    c.reasons = std::move(reasons);
    c.meta_keys = std::move(meta_keys);
    out.push_back(std::move(c));
  }
  for (auto it = found == reference.size() ? reference.end() : reference.begin();
       it != reference.end(); ++it) {
    const auto& [key, item] = *it;
    if (seen.contains(key)) continue;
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
