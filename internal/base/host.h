#pragma once

#include <string>

namespace corvane {

// The kernel's host name; empty when it cannot be read.
std::string HostName();

}  // namespace corvane
