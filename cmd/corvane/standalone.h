#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "cmd/corvane/cli.h"
#include "internal/base/error.h"
#include "internal/collect/collect.h"

namespace corvane::cli {

// Runs the collectors one after another within 600 seconds, judges the whole snapshot as a
// first reference would be, and prints the counts, problems and verdict (or one JSON object).
// Secrets are redacted in what is printed, items and alerts alike.
Status StandaloneScan(const std::vector<std::shared_ptr<collect::Collector>>& collectors, bool json,
                      std::ostream& out);

}  // namespace corvane::cli
