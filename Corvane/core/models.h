#pragma once

// The app's own records of what the daemon sends on its control socket. Decoding is more
// forgiving than the daemon's writer: most members may be missing and an unknown enumeration
// text falls back to a fixed case, so that no screen fails on a newer daemon. Every record
// encodes again (the simulated daemon builds its replies that way).
#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/core/dates.h"
#include "internal/base/error.h"

namespace corvane::app {

// Objects keep their keys sorted, as the app writes and compares them.
using JsonValue = nlohmann::json;
using TextMap = std::map<std::string, std::string>;

// The five lenient enumerations. Case order is part of each type.
enum class SignerStatus { signed_, unsigned_, invalid, package, unknown };
enum class AlertStatus { open, approved, watch, stopped };
enum class ItemState { approved, baseline, watch, quarantined, pending, reference };
enum class Level { alarm, alert, summary };
enum class HubState { ok, off, error };

// The ten inventory categories, in display order. Not lenient: an unknown text fails.
enum class Category {
  startup,
  rootProcesses,
  drivers,
  management,
  remote,
  network,
  accounts,
  protections,
  secrets,
  software
};
inline constexpr std::array<Category, 10> kAllCategories = {
    Category::startup, Category::rootProcesses, Category::drivers,  Category::management,
    Category::remote,  Category::network,       Category::accounts, Category::protections,
    Category::secrets, Category::software};

// The owner's answer to an alert; its text is also the daemon method that applies it.
enum class AlertAction { approve, watch, stop };

// The raw texts, and their lenient reading (an unknown text gives the type's fallback).
std::string_view rawValue(SignerStatus v);
std::string_view rawValue(AlertStatus v);
std::string_view rawValue(ItemState v);
std::string_view rawValue(Level v);
std::string_view rawValue(HubState v);
std::string_view rawValue(Category v);
std::string_view rawValue(AlertAction v);
SignerStatus signerStatusFrom(std::string_view text);
AlertStatus alertStatusFrom(std::string_view text);
ItemState itemStateFrom(std::string_view text);
Level levelFrom(std::string_view text);
HubState hubStateFrom(std::string_view text);
std::optional<Category> categoryFrom(std::string_view text);

// An item kind as the daemon names it; any text is a kind.
struct Kind {
  std::string rawValue;

  // The kind's category by exact text; "av_exclusion" and every unknown kind are software.
  Category category() const;
  bool operator==(const Kind&) const = default;
  auto operator<=>(const Kind&) const = default;
};

struct Signer {
  SignerStatus status = SignerStatus::unknown;
  std::optional<std::string> name;
  std::optional<std::string> teamID;
  bool apple = false;
  bool notarized = false;

  bool operator==(const Signer&) const = default;
};

struct Item {
  Kind kind;
  std::string key;
  std::string name;  // the key when the daemon sent none
  std::optional<std::string> path;
  std::optional<std::string> target;
  std::optional<std::string> owner;
  Signer signer;
  std::optional<std::string> sha256;
  std::optional<std::string> source;
  std::optional<TextMap> meta;
  std::optional<Date> firstSeen;

  bool operator==(const Item&) const = default;
};

struct Alert {
  std::string id;
  std::string rule;
  Level level = Level::alert;
  std::string title;
  std::string summary;
  std::vector<Item> items;
  std::optional<TextMap> detail;
  Date at = earliestDate();
  AlertStatus status = AlertStatus::open;
  std::optional<std::string> nonce;
  std::optional<std::string> device;

  // The detail text for key when it is there and not empty.
  std::optional<std::string> detailValue(std::string_view key) const;
  bool operator==(const Alert&) const = default;
};

struct Permissions {
  bool fullDisk = false;
  bool operator==(const Permissions&) const = default;
};

struct DaemonStatus {
  std::string device;
  std::string version;
  std::optional<Date> lastScan;
  std::optional<Date> baselineAt;
  int64_t items = 0;
  int64_t approvedMonth = 0;
  int64_t quarantined = 0;
  int64_t openAlarms = 0;
  int64_t openAlerts = 0;
  HubState hub = HubState::off;
  Permissions permissions;
  int64_t phones = 0;

  bool operator==(const DaemonStatus&) const = default;
};

struct InventoryEntry {
  Item item;
  ItemState state = ItemState::reference;
  bool operator==(const InventoryEntry&) const = default;
};

struct CategoryCount {
  int64_t total = 0;
  int64_t pending = 0;
  bool operator==(const CategoryCount&) const = default;
};

// On the wire the object itself, keyed by category text; other keys are skipped.
struct Counts {
  std::map<Category, CategoryCount> byCategory;
  bool operator==(const Counts&) const = default;
};

// On the wire the object itself: channel name to whether it is configured.
struct Channels {
  std::map<std::string, bool> enabled;

  // "native", "email", "telegram", "hub", then every other name in code-point order.
  std::vector<std::string> orderedNames() const;
  bool operator==(const Channels&) const = default;
};

struct ScanResult {
  int64_t items = 0;
  int64_t new_ = 0;  // JSON key "new"
  bool operator==(const ScanResult&) const = default;
};

struct PairCode {
  std::string code;  // JSON key "pair_code"
  std::optional<Date> expiresAt;
  std::optional<std::string> hubURL;
  bool operator==(const PairCode&) const = default;
};

// The signed export: relative file name to the file's bytes (Base64 in JSON).
struct EvidenceBundle {
  std::map<std::string, std::string> files;
  bool operator==(const EvidenceBundle&) const = default;
};

// Decoding from a parsed value; the error text is the decoder's own (English).
Status fromJSON(const JsonValue& j, Kind* out);
Status fromJSON(const JsonValue& j, Signer* out);
Status fromJSON(const JsonValue& j, Item* out);
Status fromJSON(const JsonValue& j, Alert* out);
Status fromJSON(const JsonValue& j, Permissions* out);
Status fromJSON(const JsonValue& j, DaemonStatus* out);
Status fromJSON(const JsonValue& j, InventoryEntry* out);
Status fromJSON(const JsonValue& j, CategoryCount* out);
Status fromJSON(const JsonValue& j, Counts* out);
Status fromJSON(const JsonValue& j, Channels* out);
Status fromJSON(const JsonValue& j, ScanResult* out);
Status fromJSON(const JsonValue& j, PairCode* out);
Status fromJSON(const JsonValue& j, EvidenceBundle* out);
template <typename T>
Status fromJSON(const JsonValue& j, std::vector<T>* out) {
  if (!j.is_array()) return Fail(ErrorCode::kInvalid, "json: expected an array");
  out->clear();
  out->reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    T v;
    if (auto st = fromJSON(j[i], &v); !st) {
      return Fail(st.error().Wrap("json: element " + std::to_string(i) + ": "));
    }
    out->push_back(std::move(v));
  }
  return Ok();
}

JsonValue toJSON(const Kind& v);
JsonValue toJSON(const Signer& v);
JsonValue toJSON(const Item& v);
JsonValue toJSON(const Alert& v);
JsonValue toJSON(const Permissions& v);
JsonValue toJSON(const DaemonStatus& v);
JsonValue toJSON(const InventoryEntry& v);
JsonValue toJSON(const CategoryCount& v);
JsonValue toJSON(const Counts& v);
JsonValue toJSON(const Channels& v);
JsonValue toJSON(const ScanResult& v);
JsonValue toJSON(const PairCode& v);
JsonValue toJSON(const EvidenceBundle& v);
template <typename T>
JsonValue toJSON(const std::vector<T>& list) {
  JsonValue a = JsonValue::array();
  for (const auto& v : list) a.push_back(toJSON(v));
  return a;
}

// Reads JSON text, never throwing: invalid JSON (invalid UTF-8 included) is an error.
Result<JsonValue> parseJSON(std::string_view bytes);
// Compact JSON with sorted keys and "/" unescaped; odd bytes are replaced, never thrown.
std::string writeJSON(const JsonValue& j);

// One record from the bytes of a reply's result or an event's data.
template <typename T>
Result<T> decodeRecord(std::string_view bytes) {
  TRY_ASSIGN(JsonValue j, parseJSON(bytes));
  T v;
  TRY(fromJSON(j, &v));
  return v;
}
template <typename T>
std::string encodeRecord(const T& v) {
  return writeJSON(toJSON(v));
}

}  // namespace corvane::app
