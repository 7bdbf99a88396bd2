#pragma once

// WindowManager: makes and keeps every ordinary window of the app under a text identifier
// ("poste", "monmac", "onboarding", "settings", "channels", "alert:<id>"); asking for an open
// identifier brings that window to the front. The alert and settings windows follow the
// expertMode default, read when the window is asked for.
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>

#include "Corvane/core/defaults.h"
#include "Corvane/core/models.h"

namespace corvane::app {

// The expertMode default for the views, with a change signal so bindings follow it.
class Preferences : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool expertMode READ expertMode WRITE setExpertMode NOTIFY expertModeChanged)

 public:
  explicit Preferences(UserDefaults& defaults, QObject* parent = nullptr)
      : QObject(parent), defaults_(defaults) {}
  bool expertMode() const { return defaults_.boolean("expertMode"); }
  void setExpertMode(bool on);

 signals:
  void expertModeChanged();

 private:
  UserDefaults& defaults_;
};

struct WindowSpec {
  QString id;
  QString title;
  int width = 0;
  std::optional<int> height;  // none: fitted to the view
  bool resizable = false;
  bool toolbar = false;
  QString view;  // the QML file of the view, under the UI module
  QVariantMap properties;
};

class WindowManager : public QObject {
  Q_OBJECT

 public:
  // The engine must carry the store and the preferences (see installContext).
  WindowManager(QQmlEngine& engine, Preferences& prefs, QObject* parent = nullptr);
  ~WindowManager() override;

  Q_INVOKABLE void openPoste(const QString& category = {});
  Q_INVOKABLE void openOnboarding();
  // expert: 1 expert, 0 simple, -1 by expertMode.
  Q_INVOKABLE void openAlert(const QString& id, int expert = -1);
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void openMonMac();
  Q_INVOKABLE void openChannels();
  void showWindow(const WindowSpec& spec);
  Q_INVOKABLE void closeWindow(const QString& id);
  void scheduleExpertModeChange(std::function<void()> then);
  Q_INVOKABLE void scheduleExpertModeChange() { scheduleExpertModeChange({}); }
  void expertModeChanged(const std::function<void()>& then);

  QQuickWindow* window(const QString& id) const;
  // Brings every open window to the front; false when none is open.
  bool raiseAll();
  std::vector<QString> openIDs() const;
  // The section "Mon poste" shows next: a category's raw value, or empty.
  QString pendingPosteCategory() const;

  // The QML file hosting a view, or the title-only stand-in while that view does not exist.
  static QUrl viewURL(const QString& view);

 signals:
  void windowOpened(const QString& id);

 private slots:
  void fitWindow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The size the window's row asks for, its height the view's own when fitted.
  static QSize wantedSize(const QQuickWindow* win);
  // Sizes the window to what it asks for within its screen's free area, then centres it there
  // or moves it back inside.
  static void placeInScreen(QQuickWindow* win, bool centre);

  QQmlEngine& engine_;
  Preferences& prefs_;
  std::map<QString, QPointer<QQuickWindow>> windows_;
};

}  // namespace corvane::app
