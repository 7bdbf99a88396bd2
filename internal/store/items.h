#pragma once

// The items table and what this connection remembers of it between two replacements.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/timeutil.h"
#include "internal/inventory/inventory.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"

namespace corvane::store {

// What this connection last wrote to the items table: each key's first-seen time as a read of
// its row gives it back, so that a scan neither reads every row's time nor rewrites the rows
// that did not change. Only Replace writes the table; its rows are taken as kept while
// data_version (others' commits) has not moved since, and forgotten when a call fails.
// Used under the store's mutex.
class ItemTable {
 public:
  // Replaces the whole table inside one write transaction begun here; scan is the time of the
  // call. See Store::ReplaceItems.
  Result<Store::Replaced> Replace(const std::unique_ptr<sql::Db>& db,
                                  std::vector<inventory::Item> items, const Store::ItemHints& hints,
                                  Time scan);

 private:
  struct KeptItem {
    Time first_seen;  // zero when the text does not read as a time: the next call sets it
    // The text reads back as the time the row's data was encoded with, offset included, so
    // the row need not be written again.
    bool settled = false;
    // The row of a first-seen text as written beside data encoded with that time.
    static KeptItem Of(std::string_view text, Time encoded);
  };
  struct KeptItems {
    std::unordered_map<std::string, KeptItem> first_seen;
    int64_t version = 0;
    uint64_t generation = 0;
  };
  struct Plan;

  // The kept rows set the plan: the first-seen times, the rows to write and those that went.
  static void planFromKept(const KeptItems& known, bool vouched, const Store::ItemHints& hints,
                           std::vector<inventory::Item>& items, Plan* plan,
                           std::vector<std::string>* new_keys);
  // Without kept rows, the table's own keys and times do.
  static Status planFromTable(const std::unique_ptr<sql::Db>& db,
                              std::vector<inventory::Item>& items, Plan* plan,
                              std::vector<std::string>* new_keys);
  // Deletes the rows of the keys that went, emptying the table when most of them did.
  static Status dropGone(const std::unique_ptr<sql::Db>& db, Plan* plan);
  // Writes last_seen on the rows left as they are, then the changed and new rows in full.
  static Status writeRows(const std::unique_ptr<sql::Db>& db,
                          const std::vector<inventory::Item>& items, const Plan& plan, Time scan,
                          const std::string& scan_ts);
  // The rows as a read would now give them back.
  static KeptItems remember(std::optional<KeptItems> known, const Plan& plan,
                            const std::vector<inventory::Item>& items, Time scan,
                            const std::string& scan_ts);

  std::optional<KeptItems> items_;
  uint64_t generation_ = 0;  // Of the last Replace call.
};

}  // namespace corvane::store
