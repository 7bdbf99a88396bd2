#pragma once

// What the app's launch asks of the OS: the dark look for every window, the list of the
// other running copies, opening the installed copy, and notification permission.
#include <QPalette>
#include <functional>
#include <memory>
#include <string>

#include "Corvane/core/single_instance.h"

namespace corvane::app {

// Every window and control of the app is dark, whatever the system setting; the palette is
// the look's, for what Qt draws itself.
void forceDarkAppearance(const QPalette& dark);

// The other copies of this app for this user (Apple: the running-application list; Linux:
// LocalCopies in the per-user folder). bundlePath is this copy's own.
std::unique_ptr<RunningCopies> systemRunningCopies(const std::string& bundlePath);

// Opens the installed copy without making a second instance of it when it already runs;
// done once the opening has completed, whatever its outcome (on the GUI thread).
void openInstalledCopy(const std::string& installedPath, std::function<void()> done);

}  // namespace corvane::app
