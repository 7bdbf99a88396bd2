#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

// The root daemon `corvaned`: reads its flags and configuration, opens the store, builds the
// platform's collectors, actor and channels, and runs the agent behind the control socket
// until a signal asks it to stop.
namespace corvane::daemon {

// The daemon's start-up, run and shutdown; returns the first error. The version line and the
// usage summary go to the given streams.
Status Run(const std::vector<std::string>& args);

}  // namespace corvane::daemon
