#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/inventory/inventory.h"

// The approved reference and how an inventory differs from it: items added, changed (and in
// which of their facts) or removed, computed by key without touching anything.
namespace corvane::baseline {

// Item key → item: the approved reference as the store loads it.
using ItemMap = std::map<std::string, inventory::Item>;

// "added", "changed" or "removed".
using ChangeType = std::string;
inline constexpr std::string_view kAdded = "added";
inline constexpr std::string_view kChanged = "changed";
inline constexpr std::string_view kRemoved = "removed";

// One difference between the reference and the inventory.
struct Change {
  ChangeType type;
  // The current item for "added" and "changed"; the reference item for "removed".
  inventory::Item item;
  // The reference item for "changed" and "removed" (an owned copy); absent for "added".
  std::optional<inventory::Item> previous;
  // Which of "sha256", "signer", "target", "owner", "meta" differ, in that order.
  std::vector<std::string> reasons;
  // The differing meta keys, sorted; non-empty exactly when reasons holds "meta".
  std::vector<std::string> meta_keys;

  bool Has(std::string_view reason) const;
  bool operator==(const Change&) const = default;
};

// JSON form: "type", "item", "previous", "reasons", "meta_keys" (the last three left out when
// empty).
Json ToJSON(const Change& c);

// The changes from reference to current, sorted by type, then by item key. Only the first item
// of a key takes part; items with an empty key are skipped. Never fails.
std::vector<Change> Diff(const ItemMap& reference, const std::vector<inventory::Item>& current);
// The same, told that current[i], where settled[i] is set, was found equal to its reference
// entry by an earlier call, and that neither has changed since: it is not compared again. When
// equal is given, equal[i] tells whether current[i] took part and matched its entry.
std::vector<Change> Diff(const ItemMap& reference, const std::vector<inventory::Item>& current,
                         const std::vector<bool>& settled, std::vector<bool>* equal);

// Signer equality of the rules: same status, then the team ids when either side has one, else
// the names and the Apple flags. Notarization is not compared.
bool SameSigner(const inventory::Signer& a, const inventory::Signer& b);

// Every item under its key; the later of two items sharing a key wins.
ItemMap Index(const std::vector<inventory::Item>& items);

}  // namespace corvane::baseline
