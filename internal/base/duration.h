#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corvane {

// A span of time in nanoseconds, like Go's time.Duration.
using Duration = std::chrono::nanoseconds;

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Parses Go's duration text: "90s", "1h30m", "300ms", "0.5s", "-2m". A bare number other
// than "0" is refused, as Go refuses it.
Result<Duration> ParseDuration(std::string_view text);

// Formats like Go's Duration.String(): "10s", "1m0s", "2m30s", "1.5s", "300ms", "0s".
std::string FormatDuration(Duration d);

}  // namespace corvane
