#include "internal/agent/scan_memo.h"

#include <algorithm>

namespace corvane::agent {

namespace {

// The store names, for each item it kept, its place among the lent ones, in their order.
bool PlacesHold(const store::Store::Replaced& r, size_t lent) {
  if (r.positions.size() != r.items.size()) return false;
  for (size_t j = 0; j < r.positions.size(); ++j) {
    if (r.positions[j] >= lent || (j > 0 && r.positions[j] <= r.positions[j - 1])) return false;
  }
  return true;
}

}  // namespace

bool ScanMemo::AddLast(const std::string& collector) {
  auto last = last_.find(collector);
  if (last == last_.end()) return false;
  parts_.push_back(&last->second);
  return true;
}

void ScanMemo::AddNew(const std::string& collector, std::vector<inventory::Item> raw) {
  LastResult& kept = last_[collector];
  if (std::find(parts_.begin(), parts_.end(), &kept) != parts_.end()) lendParts();
  // An item equal to the one collected at the same place last time keeps its redacted form;
  // the others are redacted when lent.
  const size_t n = raw.size();
  const size_t same = std::min(n, kept.raw.size());
  for (size_t i = 0; i < same; ++i) {
    if (kept.ready[i] && !(kept.raw[i] == raw[i])) {
      kept.redacted[i] = inventory::Item();
      kept.ready[i] = false;
      kept.equal[i] = false;
    }
  }
  kept.redacted.resize(n);
  kept.ready.resize(n, false);
  kept.equal.resize(n, false);
  kept.raw = std::move(raw);
  parts_.push_back(&kept);
}

void ScanMemo::lendParts() {
  size_t total = lending_.items.size();
  for (const LastResult* p : parts_) total += p->raw.size();
  lending_.items.reserve(total);
  lending_.loans.reserve(total);
  lending_.unchanged.reserve(total);
  for (LastResult* p : parts_) {
    LastResult& last = *p;
    last.equal.resize(last.raw.size(), false);
    for (size_t i = 0; i < last.raw.size(); ++i) {
      // A held item is the one given back after the last scan, which the store returned.
      lending_.unchanged.push_back(last.ready[i]);
      if (last.ready[i]) {
        lending_.items.push_back(std::move(last.redacted[i]));
      } else {
        lending_.items.push_back(redact_(last.raw[i]));
      }
      last.ready[i] = false;
      lending_.loans.push_back({&last, i});
    }
  }
  parts_.clear();
}

ScanMemo::Lent ScanMemo::Lend() {
  lendParts();
  Lent out = std::move(lending_);
  lending_ = Lent();
  return out;
}

Result<store::Store::Replaced> ScanMemo::Save(store::Store& store, Lent* lent) {
  lent->compared = compared_;
  compared_ = false;  // the store returns other items now
  store::Store::ItemHints hints{generation_, std::move(lent->unchanged)};
  auto r = store.ReplaceItems(std::move(lent->items), hints);
  lent->unchanged = std::move(hints.unchanged);
  // Whatever the outcome, what was given back before no longer matches the store's rows.
  generation_ = r ? r->generation : 0;
  return r;
}

std::vector<baseline::Change> ScanMemo::Diff(const baseline::ItemMap& reference,
                                             uint64_t reference_generation, const Lent& lent,
                                             const store::Store::Replaced& stored) {
  const std::vector<Lent::Loan>& loans = lent.loans;
  const bool mapped = PlacesHold(stored, loans.size());
  // An item the last scan gave back, compared then with this same reference and found equal,
  // is equal still.
  std::vector<bool> settled;
  if (mapped && lent.compared && reference_generation == compared_reference_) {
    settled.resize(stored.items.size());
    for (size_t j = 0; j < stored.items.size(); ++j) {
      const uint32_t at = stored.positions[j];
      settled[j] = lent.unchanged[at] && loans[at].from->equal[loans[at].index];
    }
  }
  std::vector<bool> equal;
  std::vector<baseline::Change> changes = baseline::Diff(reference, stored.items, settled, &equal);
  if (mapped) {
    for (const Lent::Loan& loan : loans) loan.from->equal[loan.index] = false;
    for (size_t j = 0; j < stored.items.size(); ++j) {
      const Lent::Loan& loan = loans[stored.positions[j]];
      loan.from->equal[loan.index] = equal[j];
    }
    compared_ = true;
    compared_reference_ = reference_generation;
  }
  return changes;
}

void ScanMemo::GiveBack(const Lent& lent, store::Store::Replaced* stored) {
  std::vector<inventory::Item>& items = stored->items;
  const std::vector<uint32_t>& positions = stored->positions;
  // The store keeps the items in order; anything else and they stay lent (redacted again).
  if (!PlacesHold(*stored, lent.loans.size())) return;
  for (size_t j = 0; j < positions.size(); ++j) {
    LastResult& last = *lent.loans[positions[j]].from;
    const size_t i = lent.loans[positions[j]].index;
    inventory::Item& item = items[j];
    // The store set the first-seen time; the redacted item is the collector's as it came.
    item.first_seen = last.raw[i].first_seen;
    last.redacted[i] = std::move(item);
    last.ready[i] = true;
  }
  items.clear();
}

}  // namespace corvane::agent
