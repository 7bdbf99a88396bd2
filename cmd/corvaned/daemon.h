#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace corvane::daemon {

// The daemon's start-up, run and shutdown; returns the first error. The version line and the
// usage summary go to the given streams.
Status Run(const std::vector<std::string>& args);

}  // namespace corvane::daemon
