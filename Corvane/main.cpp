// Corvane, the menu-bar app: builds its parts in one place and hands them to the launch
// steps (Corvane/ui/app_entry.h); the status icon and its panel live in the system tray.
#include <QtQml/qqmlextensionplugin.h>

#include <QApplication>
#include <QFileInfo>
#include <QQmlEngine>
#include <QTimer>
#include <filesystem>

#include "Corvane/core/app_store.h"
#include "Corvane/platform/launch.h"
#include "Corvane/platform/notifier.h"
#include "Corvane/platform/privileged.h"
#include "Corvane/platform/workspace.h"
#include "Corvane/ui/app_context.h"
#include "Corvane/ui/app_entry.h"
#include "Corvane/ui/app_icons.h"
#include "Corvane/ui/look.h"
#include "Corvane/ui/plain.h"
#include "Corvane/ui/status_item.h"
#include "Corvane/ui/window_manager.h"

Q_IMPORT_QML_PLUGIN(Corvane_UIPlugin)

using namespace corvane::app;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Corvane");
  QApplication::setOrganizationDomain("dev.pelmor.corvane");
  QApplication::setApplicationVersion(CORVANE_APP_VERSION);

  const LaunchEnv env = LaunchEnv::process();
  const std::string bundlePath = runningBundlePath();
  std::unique_ptr<RunningCopies> copies = systemRunningCopies(bundlePath);
  std::error_code ec;
  const SingleInstanceInput rule{
      .mock = AppStore::isMockMode(env),
      .bundlePath = bundlePath,
      .installedExists = std::filesystem::exists(kApplicationsCopyPath, ec)};
  if (willFinishLaunching(rule, *copies) == LaunchDecision::exitNow) return 0;

  SettingsDefaults defaults;
  Notifier notifier(defaults);
  notifier.configure();

  SystemPrivilegedRunner runner;
  ServiceInstaller installer(runner, bundlePath);
  AppStoreDeps deps;
  deps.defaults = &defaults;
  deps.env = env;
  deps.installer = &installer;
  deps.appVersion = [] { return std::optional<std::string>(CORVANE_APP_VERSION); };
  deps.revealInFileViewer = revealInFileViewer;
  AppStore store(std::move(deps));

  AppIcons icons(platformIconForFile);
  setAppIconLookup([&icons](const Item& item) { return icons.icon(item); });
  const Workspace workspace = platformWorkspace();
  Preferences preferences(defaults);
  QQmlEngine engine;
  ViewServices services;
  WindowManager windows(engine, preferences);
  services.store = &store;
  services.prefs = &preferences;
  services.windows = &windows;
  services.workspace = workspace;
  services.notificationState = [&notifier](std::function<void(NotificationState)> done) {
    notifier.currentState(std::move(done));
  };
  services.requestNotifications = [&notifier](std::function<void()> done) {
    notifier.requestAuthorization(4 | 2 | 1, [done = std::move(done)](bool) { done(); });
  };
  services.quit = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
  services.removeDeliveredNotification = [&notifier](const std::string& id) {
    notifier.remove({id});
  };
  services.inApplicationsFolder = [&installer] { return installer.inApplicationsFolder(); };
  services.applicationsCopyExists = [] {
    std::error_code ec;
    return std::filesystem::exists(kApplicationsCopyPath, ec);
  };
  // Whatever the opening's outcome, this copy then ends.
  services.openApplicationsCopyAndQuit = [] {
    openInstalledCopy(kApplicationsCopyPath,
                      [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
  };
  services.shortVersion = QString(CORVANE_APP_VERSION);
  installContext(engine, &services);

  StatusItem status(store, engine);
  // Another copy asks this one to end (the installed copy starting) or to come forward.
  copies->onTerminate = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
  copies->onActivate = [&windows, &status] {
    if (!windows.raiseAll()) status.openPanel();
  };

  std::vector<std::string> arguments;
  for (const QString& a : QCoreApplication::arguments()) arguments.push_back(a.toStdString());
  AppEntry entry({&store, &notifier, &windows, arguments, [&status] { status.openPanel(); }});
  entry.launchSetup();
  return QApplication::exec();
}
