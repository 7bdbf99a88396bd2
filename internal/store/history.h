#pragma once

// The alert history that the rules engine asks. The store implements it; the engine and its
// fakes include only this header, so neither side depends on the other's library. Not const:
// fakes count their calls.

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/timeutil.h"
#include "internal/inventory/inventory.h"

namespace corvane::store {

class History {
 public:
  virtual ~History() = default;
  // The alerts whose time is at or after since, newest first (time, then id, descending).
  virtual Result<std::vector<inventory::Alert>> AlertsSince(Time since) = 0;
  // Whether an alert saved with this rule for this item key has a time at or after since and is
  // still open or watched.
  virtual Result<bool> RecentAlertFor(const std::string& rule, const std::string& item_key,
                                      Time since) = 0;
};

}  // namespace corvane::store
