#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/inventory/inventory.h"

// What the rules read off a single item: its signer, whether it belongs to the system or to
// Corvane, where it listens, whether it puts traffic at risk. Pure functions of the item; the
// traits that depend on the options are methods of Engine.
namespace corvane::rules {

// "team:<id>" or "name:<name>" for a signed program, "" otherwise.
std::string SignerIdentity(const inventory::Signer& s);
// The non-empty identities of the items.
std::set<std::string> KnownSigners(const std::vector<inventory::Item>& items);
std::set<std::string> KnownSigners(const std::map<std::string, inventory::Item>& items);
// The French text of a signer, e.g. "Example Corp (équipe ABCDE12345), notarisé".
std::string SignerText(const inventory::Signer& s);

// Signed by the maker's team and `text` names the product.
bool OwnComponent(std::string_view text, const inventory::Item& item);
// A launch item of the product itself.
bool OwnLaunch(const inventory::Item& item);

bool SealedSystem(std::string_view path);
bool SystemBinary(std::string_view path);
bool AppleSystem(const inventory::Item& item);
bool IsOrphan(const inventory::Item& item);
std::string AppPath(const inventory::Item& item);

// The address and port of a listening item, from its meta, else from its key.
std::pair<std::string, int64_t> ListenAddress(const inventory::Item& item);
bool AllInterfaces(std::string_view address);

bool WritableLocation(std::string_view path);
// Whether a protection item is on.
bool Enabled(const inventory::Item& item);

bool SafeResolver(std::string_view address);
bool ListHas(std::string_view list, std::string_view value);
// Whether a DNS, proxy or hosts item puts traffic at risk, and why. `prev` may be null.
struct NetworkRisk {
  std::string reason;
  bool risky = false;
};
NetworkRisk NetworkRiskOf(const inventory::Item* prev, const inventory::Item& item);

}  // namespace corvane::rules
