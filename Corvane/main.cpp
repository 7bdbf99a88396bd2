// Corvane, the menu-bar app: wires the store, the notifications and the service installer,
// and follows the daemon. The windows come on top of this.
#include <QGuiApplication>

#include "Corvane/core/app_store.h"
#include "Corvane/platform/notifier.h"
#include "Corvane/platform/privileged.h"

using namespace corvane::app;

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName("Corvane");
  QGuiApplication::setOrganizationDomain("dev.pelmor.corvane");
  QGuiApplication::setApplicationVersion(CORVANE_APP_VERSION);
  QGuiApplication::setQuitOnLastWindowClosed(false);

  SettingsDefaults defaults;
  SystemPrivilegedRunner runner;
  ServiceInstaller installer(runner, runningBundlePath());
  AppStoreDeps deps;
  deps.defaults = &defaults;
  deps.installer = &installer;
  deps.appVersion = [] { return std::optional<std::string>(CORVANE_APP_VERSION); };
  deps.revealInFileViewer = revealInFileViewer;
  AppStore store(std::move(deps));

  Notifier notifier(defaults);
  notifier.configure();
  store.onNewAlert = [&](const Alert& a) {
    notifier.post(a, store.status() ? std::optional(store.status()->device) : std::nullopt);
  };
  store.onAlertsClosed = [&](const std::set<std::string>& ids) { notifier.remove(ids); };
  notifier.onAction = [&](AlertAction action, const std::string& id) {
    store.act(id, action, [&notifier, id](corvane::Result<Alert> r) {
      if (r) notifier.remove({id});
    });
  };
  store.start();
  return QGuiApplication::exec();
}
