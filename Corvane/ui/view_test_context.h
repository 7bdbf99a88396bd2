#pragma once

// For view tests: one engine carrying every service the views read (see app_context.h), over
// a store in mock mode (the simulated daemon, answering at once), in-memory defaults, a window
// manager, and a workspace that only records what it is asked.
#include <QQmlEngine>
#include <QTest>
#include <string>
#include <vector>

#include "Corvane/core/app_store.h"
#include "Corvane/core/defaults.h"
#include "Corvane/ui/app_context.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {

inline AppStoreDeps mockStoreDeps(UserDefaults& defaults, std::vector<std::string> args = {}) {
  AppStoreDeps d;
  d.defaults = &defaults;
  args.insert(args.begin(), {"Corvane", "-mock"});
  d.env = LaunchEnv{std::move(args), [](const char*) { return std::optional<std::string>(); }};
  d.serviceInstalled = [] { return true; };
  d.mockLatency = 0;
  return d;
}

// Waits until the simulated daemon's late alarm, a new launch daemon, is open in the store.
inline bool waitForTheLateAlarm(AppStore& store, int timeoutMs = 60000) {
  return QTest::qWaitFor(
      [&] {
        return store.firstOpenAlert("launch_daemon:/Library/LaunchDaemons/com.example.helper.plist")
            .has_value();
      },
      timeoutMs);
}

struct ViewTestContext {
  explicit ViewTestContext(std::vector<std::string> args = {})
      : store(mockStoreDeps(defaults, std::move(args))) {
    services.store = &store;
    services.prefs = &preferences;
    services.windows = &windows;
    services.workspace = workspace;
    services.notificationState = [](std::function<void(NotificationState)> done) {
      done(NotificationState{2, 1});
    };
    services.requestNotifications = [](std::function<void()> done) { done(); };
    services.quit = [] {};
    installContext(engine, &services);
  }

  FakeDefaults defaults;
  AppStore store;
  Preferences preferences{defaults};
  std::vector<std::string> openedURLs, revealedPaths;
  Workspace workspace{[this](const std::string& u) { openedURLs.push_back(u); },
                      [this](const std::string& p) { revealedPaths.push_back(p); }};
  ViewServices services;
  QQmlEngine engine;
  WindowManager windows{engine, preferences};
};

}  // namespace corvane::app
