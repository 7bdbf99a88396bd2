#pragma once

// The files of packaging/darwin, byte for byte.

#include <string_view>

namespace corvane::packaging {

extern const std::string_view kDaemonPlistTemplate;
extern const std::string_view kAppPlistTemplate;
extern const std::string_view kExampleConfigTemplate;

}  // namespace corvane::packaging
