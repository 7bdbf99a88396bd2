#pragma once

// The OS workspace behind the remedies and the applications' tiles: opening a System
// Settings pane, showing a file selected in the file viewer, and the icon of an application.
// Apple asks NSWorkspace; Linux has no System Settings panes and no bundles, so it opens what
// the desktop can and says so in the log for the rest.
#include <QImage>
#include <optional>
#include <string>

#include "Corvane/core/remedies.h"

namespace corvane::app {

// The OS's settings opener and file viewer for the remedies.
Workspace platformWorkspace();

// The icon the OS shows for the application at a path; none when it has none.
std::optional<QImage> platformIconForFile(const std::string& path);

}  // namespace corvane::app
