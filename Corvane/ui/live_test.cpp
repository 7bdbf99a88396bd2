// The app's windows on a real X screen under a window manager (live_test.sh runs this under
// Xvfb with openbox, at the screen sizes owners have): every window, the alert windows opened
// from a tap on their notification, lies inside the screen once the window manager has framed
// it, and the popover of "Comment le supprimer ?" closes on Escape and on a press elsewhere,
// both sent from outside the app with xdotool.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Corvane/platform/fake_notification_server.h"
#include "Corvane/platform/notifier.h"
#include "Corvane/ui/app_entry.h"
#include "Corvane/ui/view_harness.h"
#include "Corvane/ui/view_test_context.h"

Q_IMPORT_QML_PLUGIN(Corvane_UIPlugin)

namespace corvane::app {
namespace {

constexpr int kWaitMs = 30000;

// xdotool's answer, or empty when it failed.
QString xdotool(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The window's content as the X server has it: its place on the root window and its size.
// (xdotool's getwindowgeometry counts a reparenting window manager's frame offset twice.)
QRect serverGeometry(const QQuickWindow* w) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return {};
  xcb_connection_t* c = x11->connection();
  const auto id = static_cast<xcb_window_t>(w->winId());
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
  if (!g) return {};
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, g->root, 0, 0), nullptr),
      &std::free);
  if (!at) return {};
  return QRect(at->dst_x, at->dst_y, g->width, g->height);
}

void shoot(const QString& name) {
  const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOTS");
  if (dir.isEmpty()) return;
  const QSize s = QGuiApplication::primaryScreen()->size();
  QProcess::execute(
      "import",
      {"-window", "root",
       QString("%1/live-%2x%3-%4.png").arg(dir).arg(s.width()).arg(s.height()).arg(name)});
}

class LiveWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb")
      GTEST_SKIP() << "needs an X screen with a window manager (live_test.sh)";
    std::string why;
    ASSERT_TRUE(bus_.start(&why)) << why;
  }

  // Opened, framed by the window manager and settled: then inside the screen's free area,
  // frame included, as Qt and as the X server see it.
  void expectInside(const QString& id, const QString& shot = {}) {
    SCOPED_TRACE(id.toStdString());
    // Which window was on screen, should the run end without a word from the test.
    std::fprintf(stderr, "live: %s\n", qPrintable(id));
    QQuickWindow* w = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (w = ctx.windows.window(id)) != nullptr; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kWaitMs));
    // The view loads its data and the window follows its height.
    QTest::qWait(1500);
    const QRect area = w->screen()->availableGeometry();
    EXPECT_FALSE(w->frameMargins().isNull()) << "no frame: is the window manager running?";
    EXPECT_TRUE(area.contains(w->frameGeometry()))
        << "frame " << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
        << w->frameGeometry().width() << "x" << w->frameGeometry().height() << " in "
        << area.width() << "x" << area.height();
    const QRect server = serverGeometry(w).marginsAdded(w->frameMargins());
    ASSERT_FALSE(server.isEmpty());
    EXPECT_TRUE(area.contains(server)) << "X " << server.x() << "," << server.y() << " "
                                       << server.width() << "x" << server.height();
    QString name = shot.isEmpty() ? id : shot;
    shoot(name.replace(':', '-'));
  }

  testing::NotificationBus bus_;
  ViewTestContext ctx;
};

TEST_F(LiveWindows, EveryWindowLiesInsideTheScreen) {
  Notifier notifier(ctx.defaults, bus_.client());
  notifier.configure();
  AppEntry entry({&ctx.store, &notifier, &ctx.windows, {"Corvane"}, [] {}, 0});
  entry.launchSetup();
  auto& fake = bus_.server();
  // The simulated daemon's alert, then its late alarm.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& p : fake.posted)
          if (p.hints["x-corvane-alert-id"].toString() == "a-helper-0001") return true;
        return false;
      },
      kWaitMs));

  // Each alert window from a tap on its notification, in both presentations.
  for (bool expert : {false, true}) {
    ctx.preferences.setExpertMode(expert);
    for (const auto& posted : fake.posted) {
      const QString id = "alert:" + posted.hints["x-corvane-alert-id"].toString();
      fake.emitAction(posted.id, "default");
      expectInside(id, expert ? id + "-expert" : id);
      ctx.windows.closeWindow(id);
    }
  }
  ctx.preferences.setExpertMode(false);
  ctx.windows.openSettings();
  expectInside("settings");
  ctx.windows.closeWindow("settings");
  ctx.windows.openMonMac();
  expectInside("monmac");
  ctx.windows.openOnboarding();
  expectInside("onboarding");
  ctx.windows.openChannels();
  expectInside("channels");
  ctx.preferences.setExpertMode(true);
  ctx.windows.openSettings();
  expectInside("settings", "settings-expert");
  ctx.windows.openPoste();
  expectInside("poste");
}

TEST_F(LiveWindows, PopoverClosesOnEscapeAndOnAPressElsewhere) {
  ctx.store.start();
  ASSERT_TRUE(waitForTheLateAlarm(ctx.store));
  ctx.windows.openAlert("a-helper-0001", 1);
  expectInside("alert:a-helper-0001", "popover-closed");
  QQuickWindow* w = ctx.windows.window("alert:a-helper-0001");
  QQuickItem* link = testing::ViewHarness::find(w->contentItem(), "howToLink");
  ASSERT_TRUE(link);
  QObject* popover = link->property("popover").value<QObject*>();
  ASSERT_TRUE(popover);
  const QString winID = QString::number(w->winId());
  auto clickAt = [&](QPoint global) {
    xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
    QTest::qWait(100);
    xdotool({"click", "1"});
  };
  auto open = [&] {
    clickAt(link->mapToGlobal(QPointF(link->width() / 2, link->height() / 2)).toPoint());
    return QTest::qWaitFor([&] { return popover->property("opened").toBool(); }, kWaitMs);
  };
  auto closes = [&] {
    return QTest::qWaitFor([&] { return !popover->property("visible").toBool(); }, kWaitMs);
  };

  ASSERT_TRUE(open());
  QTest::qWait(500);
  shoot("popover-open");
  // Inside the window, and so on the screen.
  auto* body = popover->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(body);
  const QRect onScreen(body->mapToGlobal(QPointF(0, 0)).toPoint(),
                       QSize(int(body->width()), int(body->height())));
  EXPECT_TRUE(w->screen()->geometry().contains(onScreen));
  xdotool({"windowactivate", "--sync", winID});
  xdotool({"key", "Escape"});
  EXPECT_TRUE(closes()) << "Escape";
  ASSERT_TRUE(open());
  clickAt(w->mapToGlobal(QPoint(12, w->height() / 3)));
  EXPECT_TRUE(closes()) << "a press elsewhere";
}

}  // namespace
}  // namespace corvane::app
