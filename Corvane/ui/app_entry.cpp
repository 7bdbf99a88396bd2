/*
 * Connects the store, the notifier and the window manager through callbacks, so that none of them
 * calls another directly. Alerts go from the store to the notifier; the owner's answers come back
 * through zero-delay timers to a window or to the store. All callbacks are set before the store
 * starts, so its first events already find a receiver. The parts are held as plain pointers and
 * are not owned here.
 */
#include "Corvane/ui/app_entry.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "Corvane/core/app_store.h"
#include "Corvane/platform/launch.h"
#include "Corvane/platform/notifier.h"
#include "Corvane/ui/look.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {

namespace {
constexpr int kAlertSoundBadge = 4 | 2 | 1;
}  // namespace

LaunchDecision willFinishLaunching(const SingleInstanceInput& in, RunningCopies& copies) {
  // The app lives in the tray: closing its last window never ends it.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  forceDarkAppearance(darkPalette());
  const LaunchDecision d = ensureSingleInstance(in, copies);
  // Only a hand-over needs work here; the caller acts on the returned decision.
  if (d == LaunchDecision::handOver) {
    openInstalledCopy(in.installedPath, [] {
      // A direct quit() has no effect before the event loop runs; the zero timer keeps the request
      // until it does.
      QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    });
  }
  return d;
}

AppEntry::AppEntry(EntryParts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {}

void AppEntry::launchSetup() {
  AppStore* store = parts_.store;
  Notifier* notifier = parts_.notifier;
  WindowManager* windows = parts_.windows;
  QPointer<AppStore> weakStore(store);

  store->onNewAlert = [weakStore, notifier](const Alert& a) {
    std::optional<std::string> device;
    // The status is read when the alert arrives, so the device is the current one; with no status
    // yet, the alert is posted without a device.
    if (weakStore && weakStore->status()) device = weakStore->status()->device;
    notifier->post(a, device);
  };
  store->onAlertsClosed = [notifier](const std::set<std::string>& ids) {
    for (const std::string& id : ids) notifier->remove({id});
  };
  store->onNeedsOnboarding = [windows] { windows->openOnboarding(); };
  // The notifier's answers reach the store and the windows in a task of their own.
  notifier->onOpen = [this, windows](const std::string& id) {
    QTimer::singleShot(0, this, [windows, id] { windows->openAlert(QString::fromStdString(id)); });
  };
  notifier->onAction = [this, weakStore, notifier, windows](AlertAction action,
                                                            const std::string& id) {
    // With this as context, an answer still waiting is dropped if the entry is destroyed. The
    // store is tested again inside because it can go away before the timer fires.
    QTimer::singleShot(0, this, [weakStore, notifier, windows, action, id] {
      if (!weakStore) return;
      // The store may answer much later, so the window manager is guarded for the inner callback.
      QPointer<WindowManager> w(windows);
      weakStore->act(id, action, [notifier, w, id](Result<Alert> r) {
        if (r) {
          notifier->remove({id});
        } else if (w) {
          // The owner answers in the alert's window instead; the notification stays.
          w->openAlert(QString::fromStdString(id));
        }
      });
    });
  };

  store->start();
  QTimer::singleShot(0, this, [this] { requestNotificationPermissionIfNeeded(); });
  const auto& args = parts_.arguments;
  // The argument must match exactly, and an empty openMenuPanel schedules nothing.
  if (std::find(args.begin(), args.end(), "-openMenu") != args.end() && parts_.openMenuPanel)
    QTimer::singleShot(parts_.openMenuDelayMs, this, parts_.openMenuPanel);
}

void AppEntry::requestNotificationPermissionIfNeeded() {
  Notifier* notifier = parts_.notifier;
  QPointer<Notifier> n(notifier);
  notifier->currentState([n](NotificationState s) {
    // Asked only once: later answers are the owner's, changed in the system's settings.
    if (s.authorization == 0 && n) n->requestAuthorization(kAlertSoundBadge, [](bool) {});
  });
}

}  // namespace corvane::app
