#pragma once

#include "internal/store/history.h"

namespace corvane::rules {

// What the engine reads of earlier alerts: the daemon's store, or a fake in tests. The
// interface lives beside the store, header only, so neither library depends on the other.
using History = store::History;

}  // namespace corvane::rules
