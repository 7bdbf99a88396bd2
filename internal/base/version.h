#pragma once

namespace corvane {

// The release of the daemon, the tool and the agent: the project's version in CMake.
extern const char* const kVersion;

}  // namespace corvane
