#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/timeutil.h"
#include "internal/inventory/inventory.h"

namespace corvane::rules {

// What the engine reads of earlier alerts. The daemon's store implements it.
class History {
 public:
  virtual ~History() = default;

  // The stored alerts whose time is at or after `since`, newest first.
  virtual Result<std::vector<inventory::Alert>> AlertsSince(Time since) = 0;

  // Whether a stored alert of `rule` named `item_key` at or after `since`.
  virtual Result<bool> RecentAlertFor(const std::string& rule, const std::string& item_key,
                                      Time since) = 0;
};

}  // namespace corvane::rules
