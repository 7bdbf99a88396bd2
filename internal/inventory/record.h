#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/inventory/inventory.h"

namespace corvane::inventory {

// What a stop did to one item, enough to put it back: made by the actor, kept in the
// quarantine table and written to the evidence export.
struct Record {
  Item item;  // meta also holds "killed_pids" when processes were ended
  std::string original_path;
  std::string stored_path;
  uint32_t mode = 0;  // permission bits, 0 to 511
  int64_t uid = 0;
  int64_t gid = 0;
  std::string sha256;
  std::vector<std::string> undo;  // left out of the JSON when empty

  bool operator==(const Record&) const = default;
};

Json ToJSON(const Record& r);
Result<Record> RecordFromJSON(const Json& j);
Result<Record> ParseRecord(std::string_view text);
inline std::string EncodeRecord(const Record& r) { return DumpJSON(ToJSON(r)); }

}  // namespace corvane::inventory
