#pragma once

// What every view finds in its engine: the store, the expertMode default, the window manager
// and the few system services that windows call themselves (the notification settings and
// permission, the workspace that opens settings panes and shows files, quitting, the app's
// version). The app's entry installs the real ones once per engine; tests install fakes.
#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <functional>
#include <optional>

#include "Corvane/core/app_store.h"
#include "Corvane/core/remedies.h"
#include "Corvane/platform/notifier.h"

namespace corvane::app {

class Preferences;
class WindowManager;

struct ViewServices {
  AppStore* store = nullptr;
  Preferences* prefs = nullptr;
  WindowManager* windows = nullptr;
  // The system's notification settings, read afresh; done later on the GUI thread.
  std::function<void(std::function<void(NotificationState)>)> notificationState;
  // Asks for the permission to alert, sound and badge; done once answered, refused or failed.
  std::function<void(std::function<void()>)> requestNotifications;
  Workspace workspace;
  std::function<void()> quit;
  // Removes an alert's delivered system notification (posted under the alert's id).
  std::function<void(const std::string& alertID)> removeDeliveredNotification;
  // The running app is its copy in the Applications folder.
  std::function<bool()> inApplicationsFolder;
  // The bundle's short version and build number, none when missing.
  std::optional<QString> shortVersion;
  std::optional<QString> buildNumber;
  // Whether /Applications/Corvane.app exists, and opening it then quitting this copy.
  std::function<bool()> applicationsCopyExists;
  std::function<void()> openApplicationsCopyAndQuit;
};

// The services must outlive every object the engine makes.
void installContext(QQmlEngine& engine, ViewServices* services);
// The services of the engine that made a QML object; none outside an installed engine.
ViewServices* viewServices(const QObject* qmlObject);
ViewServices* viewServices(const QQmlEngine* engine);

// The views' handle on the services: App.store, App.prefs, App.windows (null when the engine
// has none installed).
class App : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QObject* store READ store CONSTANT)
  Q_PROPERTY(QObject* prefs READ prefs CONSTANT)
  Q_PROPERTY(QObject* windows READ windows CONSTANT)

 public:
  explicit App(ViewServices* services, QObject* parent = nullptr)
      : QObject(parent), services_(services) {}
  static App* create(QQmlEngine* engine, QJSEngine*);

  QObject* store() const;
  QObject* prefs() const;
  QObject* windows() const;

 private:
  ViewServices* services_;
};

}  // namespace corvane::app
