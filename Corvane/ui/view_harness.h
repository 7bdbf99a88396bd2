#pragma once

// For view tests: a store on the simulated daemon, a scripted link or the real daemon, the
// window manager and the services installed in one engine, views hosted in real (offscreen)
// windows, and every QML warning collected so the test can fail on it.
#include <QtQuickTest/quicktest.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Corvane/core/app_store.h"
#include "Corvane/ui/app_context.h"
#include "Corvane/ui/look.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app::testing {

inline constexpr int kViewWaitMs = 30000;

// A link whose replies the test sets: method to the result's JSON, or to an error text.
class ScriptedLink : public DaemonTransport {
 public:
  std::map<std::string, std::function<Result<std::string>(const Params&)>> handlers;
  std::vector<std::string> calls;

  std::string endpoint() const override { return "/var/run/corvane/corvaned.sock"; }
  void start() override {}
  void stop() override {}
  void call(const std::string& method, const Params& params, double, Done done) override {
    calls.push_back(method);
    auto it = handlers.find(method);
    Result<std::string> r =
        it == handlers.end() ? Result<std::string>(std::string("{}")) : it->second(params);
    postToMain([done, r] { done(r); });
  }
  void reply(const std::string& method, std::string json) {
    handlers[method] = [json](const Params&) -> Result<std::string> { return json; };
  }
  void report(LinkState s) {
    postToMain([this, s] {
      if (onLink) onLink(s);
    });
  }
};

class ViewHarness {
 public:
  ViewHarness() {
    loadAppFonts();
    std::lock_guard l(lock());
    messages().clear();
    previous_ = qInstallMessageHandler(collect);
  }
  ~ViewHarness() {
    hosts_.clear();
    for (const QString& id : windows.openIDs()) windows.closeWindow(id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    store.reset();
    qInstallMessageHandler(previous_);
  }

  // The warnings so far, without the offscreen platform's own notes.
  static QStringList warnings() {
    std::lock_guard l(lock());
    return messages();
  }

  enum class Mode { mock, scripted, socket };
  // Makes the store (mock, scripted link, or the socket at a path) and installs the services.
  void makeStore(Mode mode, const std::string& socketPath = {}) {
    AppStoreDeps deps;
    deps.defaults = &defaults;
    deps.env.arguments = {};
    if (mode == Mode::mock) deps.env.arguments.push_back("-mock");
    deps.env.getenv = [socketPath](const char* n) -> std::optional<std::string> {
      if (!socketPath.empty() && std::string(n) == "CORVANE_SOCKET") return socketPath;
      return std::nullopt;
    };
    deps.makeSocketLink = [this, mode](const std::string& p) -> std::unique_ptr<DaemonTransport> {
      if (mode == Mode::scripted) {
        auto l = std::make_unique<ScriptedLink>();
        link = l.get();
        if (onLink) onLink(*l);
        return l;
      }
      return nullptr;
    };
    if (mode == Mode::socket) deps.makeSocketLink = nullptr;
    deps.serviceInstalled = [this] { return serviceInstalled; };
    deps.mockLatency = 0.01;
    store = std::make_unique<AppStore>(std::move(deps));
    services.store = store.get();
    services.prefs = &prefs;
    services.windows = &windows;
    services.quit = [this] { ++quits; };
    services.removeDeliveredNotification = [this](const std::string& id) {
      removedNotifications.push_back(id);
    };
    services.inApplicationsFolder = [] { return true; };
    services.shortVersion = QString("0.3.0");
    installContext(engine, &services);
  }

  // A view of the UI module in a window of its own, sized to the view's height.
  QQuickItem* host(const QString& file, const QVariantMap& props = {}, int width = 380,
                   int height = -1) {
    QQmlComponent c(&engine, QUrl("qrc:/Corvane/UI/" + file));
    auto win = std::make_unique<QQuickWindow>();
    win->setColor(windowBackgroundColor());
    QObject* o = c.createWithInitialProperties(props);
    EXPECT_TRUE(o) << file.toStdString() << ": " << c.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(o);
    if (!item) return nullptr;
    item->setParentItem(win->contentItem());
    item->setParent(win.get());
    item->setWidth(width);
    win->resize(width, height > 0 ? height : std::max(200, int(item->implicitHeight())));
    if (height > 0) item->setHeight(height);
    win->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    if (height <= 0) {
      QObject::connect(item, &QQuickItem::implicitHeightChanged, win.get(), [w = win.get(), item] {
        w->resize(w->width(), std::max(200, int(item->implicitHeight())));
      });
    }
    hosts_.push_back(std::move(win));
    return item;
  }

  static QQuickItem* find(QQuickItem* root, const QString& name) {
    auto all = findAll(root, name);
    return all.empty() ? nullptr : all.front();
  }
  // Visible and invisible items of that name, in tree order.
  static std::vector<QQuickItem*> findAll(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
      if (i->objectName() == name) out.push_back(i);
      for (QQuickItem* c : i->childItems()) walk(c);
    };
    if (root) walk(root);
    return out;
  }
  static std::vector<QQuickItem*> visibleNamed(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> out;
    for (QQuickItem* i : findAll(root, name))
      if (i->isVisible()) out.push_back(i);
    return out;
  }
  // Every text element under an item, in tree order.
  static std::vector<QQuickItem*> texts(QQuickItem* root) {
    std::vector<QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
      if (i->inherits("QQuickText") || i->inherits("QQuickTextEdit")) out.push_back(i);
      for (QQuickItem* c : i->childItems()) walk(c);
    };
    if (root) walk(root);
    return out;
  }
  static QStringList visibleTexts(QQuickItem* root) {
    QStringList out;
    for (QQuickItem* t : texts(root))
      if (t->isVisible()) out << textOf(t);
    return out;
  }
  // An element's text as written: the views bind French line breaks with no-break spaces and
  // word joiners (frenchTypography, tested on its own), which expectations leave out.
  static QString textOf(const QObject* o) {
    QString t = o->property("text").toString();
    t.replace(QChar(0x00A0), u' ');
    t.remove(QChar(0x2060));
    return t;
  }
  // A press and release at the item's centre, as the owner's click.
  static void click(QQuickItem* item) {
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->window());
    // Layouts place their items at the next polish, of the whole window when it was just
    // fitted to its view.
    QTest::qWaitFor([&] { return item->width() > 0 && item->height() > 0; }, 5000);
    (void)QQuickTest::qWaitForPolish(item->window(), 5000);
    QPointF p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, p.toPoint());
  }
  static bool save(QQuickItem* view, const QString& name) {
    const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOTS");
    if (dir.isEmpty() || !view || !view->window()) return false;
    QTest::qWait(150);
    return view->window()->grabWindow().save(dir + "/" + name + ".png");
  }

  FakeDefaults defaults;
  Preferences prefs{defaults};
  QQmlEngine engine;
  WindowManager windows{engine, prefs};
  ViewServices services;
  std::unique_ptr<AppStore> store;
  ScriptedLink* link = nullptr;
  std::function<void(ScriptedLink&)> onLink;
  bool serviceInstalled = true;
  int quits = 0;
  std::vector<std::string> removedNotifications;

 private:
  static QMutex& lock() {
    static QMutex m;
    return m;
  }
  static QStringList& messages() {
    static QStringList m;
    return m;
  }
  static void collect(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (msg.contains("This plugin does not support") || msg.startsWith("QStandardPaths")) return;
    std::lock_guard l(lock());
    messages() << msg;
  }

  QtMessageHandler previous_ = nullptr;
  std::vector<std::unique_ptr<QQuickWindow>> hosts_;
};

}  // namespace corvane::app::testing
