#include "Corvane/ui/window_manager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "Corvane/core/l10n.h"
#include "Corvane/ui/expert.h"
#include "Corvane/ui/look.h"

namespace corvane::app {

namespace {
constexpr const char* kModuleRoot = "qrc:/Corvane/UI/";
// Properties the manager keeps on its windows: the size the table asks for, whether the height
// follows the view, and where the manager last put the window.
constexpr const char* kGivenSize = "corvaneGivenSize";
constexpr const char* kFitted = "corvaneFitted";
constexpr const char* kPlacedAt = "corvanePlacedAt";
constexpr const char* kPlacedOnMap = "corvanePlacedOnMap";
// Qt's own bound for a window without a maximum size.
constexpr int kNoMaximum = (1 << 24) - 1;
}  // namespace

void Preferences::setExpertMode(bool on) {
  if (on == expertMode()) return;
  defaults_.setBoolean("expertMode", on);
  emit expertModeChanged();
}

WindowManager::WindowManager(QQmlEngine& engine, Preferences& prefs, QObject* parent)
    : QObject(parent), engine_(engine), prefs_(prefs) {}

WindowManager::~WindowManager() {
  for (auto& [id, w] : windows_)
    if (w) delete w.data();
}

QUrl WindowManager::viewURL(const QString& view) {
  if (QFile::exists(":/Corvane/UI/" + view)) return QUrl(kModuleRoot + view);
  return QUrl(QString(kModuleRoot) + "TitleOnlyView.qml");
}

void WindowManager::openPoste(const QString& category) {
  if (!category.isEmpty()) PosteSelection::shared().setPending(category);
  showWindow({"poste", localized("Mon poste"), 1080, 660, true, false, "PosteView.qml", {}});
}

void WindowManager::openOnboarding() {
  showWindow({"onboarding",
              localized("Protéger ce Mac"),
              560,
              std::nullopt,
              false,
              false,
              "OnboardingView.qml",
              {}});
}

void WindowManager::openAlert(const QString& id, int expert) {
  const bool e = expert < 0 ? prefs_.expertMode() : expert == 1;
  QVariantMap props{{"alertID", id}};
  if (e)
    showWindow({"alert:" + id, localized("Corvane — alarme"), 880, std::nullopt, false, true,
                "AlertDetailView.qml", props});
  else
    showWindow({"alert:" + id, localized("Corvane — alarme"), 580, std::nullopt, false, false,
                "SimpleAlertView.qml", props});
}

void WindowManager::openSettings() {
  if (prefs_.expertMode())
    showWindow({"settings",
                localized("Réglages"),
                560,
                std::nullopt,
                false,
                true,
                "SettingsView.qml",
                {}});
  else
    showWindow({"settings",
                localized("Réglages"),
                580,
                std::nullopt,
                false,
                false,
                "SimpleSettingsView.qml",
                {}});
}

void WindowManager::openMonMac() {
  if (prefs_.expertMode()) return openPoste();
  showWindow({"monmac",
              localized("Mon Mac"),
              1000,
              760,
              true,
              false,
              "MonMacView.qml",
              {{"scrolls", true}}});
}

void WindowManager::openChannels() {
  showWindow({"channels",
              localized("Canaux d'alerte"),
              520,
              std::nullopt,
              false,
              true,
              "ChannelsView.qml",
              {}});
}

void WindowManager::showWindow(const WindowSpec& spec) {
  if (auto it = windows_.find(spec.id); it != windows_.end() && it->second) {
    it->second->show();
    it->second->raise();
    it->second->requestActivate();
    return;
  }
  QQmlComponent frame(&engine_, QUrl(QString(kModuleRoot) + "WindowFrame.qml"));
  const QUrl view = viewURL(spec.view);
  // The stand-in view shows the title only.
  const QVariantMap props =
      view.fileName() == "TitleOnlyView.qml" ? QVariantMap{{"title", spec.title}} : spec.properties;
  QObject* obj = frame.createWithInitialProperties({{"view", view},
                                                    {"viewProperties", props},
                                                    {"title", spec.title},
                                                    {"width", spec.width},
                                                    {"height", spec.height.value_or(200)},
                                                    {"resizableWindow", spec.resizable},
                                                    {"fitted", !spec.resizable && !spec.height}});
  auto* win = qobject_cast<QQuickWindow*>(obj);
  if (!win) {
    qWarning("window %s: %s", qPrintable(spec.id), qPrintable(frame.errorString()));
    delete obj;
    return;
  }
  win->setObjectName(spec.id);
  win->setColor(windowBackgroundColor());
  win->setProperty(kGivenSize, QSize(spec.width, spec.height.value_or(200)));
  win->setProperty(kFitted, !spec.resizable && !spec.height);
  if (spec.resizable) win->setMinimumSize(QSize(860, 520));
  // The view's height settles once its layouts are placed and its data arrives: follow it.
  if (!spec.resizable && !spec.height)
    QObject::connect(win, SIGNAL(contentHeightChanged()), this, SLOT(fitWindow()));
  placeInScreen(win, true);
  win->installEventFilter(this);
  windows_[spec.id] = win;
  win->show();
  win->raise();
  win->requestActivate();
  emit windowOpened(spec.id);
}

void WindowManager::fitWindow() {
  auto* win = qobject_cast<QQuickWindow*>(sender());
  if (!win || win->property("contentHeight").toDouble() <= 100) return;
  // Centred again as its view grows past its loading height, until the owner moves it; from
  // then on only kept inside the screen.
  placeInScreen(win, win->position() == win->property(kPlacedAt).toPoint());
}

QSize WindowManager::wantedSize(const QQuickWindow* win) {
  const QSize given = win->property(kGivenSize).toSize();
  if (!win->property(kFitted).toBool()) return given;
  // A fitted window is at least 200 high at first, then takes its view's height when that is
  // above 100; its width is fixed.
  const double fitted = win->property("contentHeight").toDouble();
  return QSize(given.width(), fitted > 100 ? int(std::ceil(fitted)) : 200);
}

void WindowManager::placeInScreen(QQuickWindow* win, bool centre) {
  QSize size = wantedSize(win);
  QRect area;
  if (QScreen* screen = win->screen()) {
    // The free area less the window manager's frame: the whole window stays on screen, and a
    // fitted view taller than that scrolls inside its window.
    area = screen->availableGeometry().marginsRemoved(win->frameMargins());
    size = size.boundedTo(area.size());
  }
  if (win->property("resizableWindow").toBool()) {
    win->setMinimumSize(QSize(860, 520).boundedTo(size));
    win->resize(size);
  } else {
    win->setMinimumSize(QSize(0, 0));
    win->setMaximumSize(QSize(kNoMaximum, kNoMaximum));
    win->resize(size);
    win->setMinimumSize(size);
    win->setMaximumSize(size);
  }
  if (area.isEmpty()) return;
  QPoint at =
      centre ? area.center() - QPoint(size.width() / 2, size.height() / 2) : win->position();
  at.setX(std::clamp(at.x(), area.left(), area.right() + 1 - size.width()));
  at.setY(std::clamp(at.y(), area.top(), area.bottom() + 1 - size.height()));
  win->setPosition(at);
  win->setProperty(kPlacedAt, at);
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
  // Once mapped, the window manager's frame is known: centre the framed window again.
  if (event->type() == QEvent::Expose) {
    auto* win = qobject_cast<QQuickWindow*>(watched);
    if (win && win->isExposed() && !win->property(kPlacedOnMap).toBool()) {
      win->setProperty(kPlacedOnMap, true);
      placeInScreen(win, true);
    }
  }
  if (event->type() == QEvent::Close) {
    auto* win = qobject_cast<QQuickWindow*>(watched);
    if (win) {
      const QString id = win->objectName();
      if (auto it = windows_.find(id); it != windows_.end() && it->second == win) {
        windows_.erase(it);
        win->deleteLater();
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

void WindowManager::closeWindow(const QString& id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  QPointer<QQuickWindow> w = it->second;
  if (w) w->close();
  windows_.erase(id);
  if (w) w->deleteLater();
}

void WindowManager::scheduleExpertModeChange(std::function<void()> then) {
  QTimer::singleShot(0, this, [this, then = std::move(then)] { expertModeChanged(then); });
}

void WindowManager::expertModeChanged(const std::function<void()>& then) {
  const bool settingsOpen = windows_.count("settings") != 0;
  const auto copy = windows_;
  for (const auto& [id, w] : copy) {
    if (id == "onboarding") continue;
    windows_.erase(id);
    if (w) {
      w->close();
      w->deleteLater();
    }
  }
  if (settingsOpen) openSettings();
  if (then) then();
}

bool WindowManager::raiseAll() {
  bool any = false;
  for (auto& [id, w] : windows_) {
    if (!w) continue;
    w->show();
    w->raise();
    w->requestActivate();
    any = true;
  }
  return any;
}

QQuickWindow* WindowManager::window(const QString& id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.data();
}

QString WindowManager::pendingPosteCategory() const { return PosteSelection::shared().pending(); }

std::vector<QString> WindowManager::openIDs() const {
  std::vector<QString> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  return ids;
}

}  // namespace corvane::app
