#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/inventory/inventory.h"
#include "internal/rules/rules.h"

// The French texts of an alert: detail keys, summary and removal instructions.
namespace corvane::rules {

using Detail = std::map<std::string, std::string>;

// The name, else the last element of the path, else the key.
std::string DisplayName(const inventory::Item& item);
// Meta "installed_at", else "source_installed_at".
std::string InstalledAt(const inventory::Item& item);
// The detail keys "kind" to "parent" of an item.
Detail Describe(const inventory::Item& item);
// Adds "headline" to "remove_howto"; reads "signer" and "source" from the map.
void AppDetail(Detail* detail, int others, std::string_view device, const Finding& first);
std::string SummaryText(const Detail& detail, int others, const Finding& first);
// A shell instruction that removes the item by hand, "" for kinds without one.
std::string RemoveHowto(const inventory::Item& item);
// A value safe to paste into a shell command; empties become "<chemin>" or ''.
std::string QuotePath(std::string_view path);
std::string QuoteWord(std::string_view word);
// First 4 bytes, "…", last 4 bytes for texts longer than 12 bytes.
std::string ShortHash(std::string_view hash);

}  // namespace corvane::rules
