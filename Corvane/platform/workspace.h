#pragma once

#include "Corvane/core/remedies.h"

namespace corvane::app {

// The OS's settings opener and file viewer for the remedies.
Workspace platformWorkspace();

}  // namespace corvane::app
