#pragma once

// The app's launch, in its order. Early: the dark look, the one-copy rule, the notifier's
// answers. Then the wiring of the store, the notifier and the window manager to each other,
// the store's start, the notification permission, and "-openMenu". main builds the parts and
// calls these two; everything here runs on the GUI thread.
#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "Corvane/core/single_instance.h"

namespace corvane::app {

class AppStore;
class Notifier;
class WindowManager;

// The app kept running without windows, the dark look, then the single-instance rule; on a
// hand-over the installed copy is opened and this copy quits once that is done, launching going on
// meanwhile. exitNow: end the process with status 0 at once, before anything else is set up.
LaunchDecision willFinishLaunching(const SingleInstanceInput& in, RunningCopies& copies);

struct EntryParts {
  AppStore* store = nullptr;
  Notifier* notifier = nullptr;
  WindowManager* windows = nullptr;
  std::vector<std::string> arguments;
  // Opens the menu-bar panel as a click on the status icon does.
  std::function<void()> openMenuPanel;
  int openMenuDelayMs = 1500;
};

class AppEntry : public QObject {
  Q_OBJECT

 public:
  explicit AppEntry(EntryParts parts, QObject* parent = nullptr);

  // The callbacks, the store's start, the permission request, the optional panel; once.
  void launchSetup();
  // Asks for the permission to post only while the system has not been asked yet.
  void requestNotificationPermissionIfNeeded();

 private:
  EntryParts parts_;
};

}  // namespace corvane::app
