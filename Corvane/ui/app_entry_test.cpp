// The launch wiring on the simulated daemon, with the notifications going to a notification
// service of the test's own on a private bus; the status item's icon, text and panel.
#include "Corvane/ui/app_entry.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QQuickItem>
#include <QScreen>
#include <QTest>

#include "Corvane/platform/fake_notification_server.h"
#include "Corvane/platform/notifier.h"
#include "Corvane/ui/look.h"
#include "Corvane/ui/status_item.h"
#include "Corvane/ui/view_test_context.h"

namespace corvane::app {
namespace {

constexpr int kWaitMs = 60000;
constexpr const char* kPending = "a-helper-0001";  // the simulated daemon's new alarm

std::vector<const testing::Posted*> postedFor(testing::FakeNotificationServer& fake,
                                              const std::string& id) {
  std::vector<const testing::Posted*> out;
  for (const auto& p : fake.posted)
    if (p.hints["x-corvane-alert-id"].toString().toStdString() == id) out.push_back(&p);
  return out;
}

bool closed(testing::FakeNotificationServer& fake, uint id) {
  return std::find(fake.closed.begin(), fake.closed.end(), id) != fake.closed.end();
}

class AppEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(bus_.start(&why)) << why;
  }
  testing::NotificationBus bus_;
};

TEST_F(AppEntryTest, NotificationsAreWiredToTheStoreAndTheWindows) {
  ViewTestContext ctx({"-onboarding"});
  Notifier notifier(ctx.defaults, bus_.client());
  notifier.configure();
  int menuOpened = 0;
  AppEntry entry(
      {&ctx.store, &notifier, &ctx.windows, {"Corvane", "-openMenu"}, [&] { ++menuOpened; }, 1500});
  entry.launchSetup();
  auto& fake = bus_.server();

  // The new alarm: posted once, with the device of the store's status.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !postedFor(fake, kPending).empty(); }, kWaitMs));
  QTest::qWait(50);
  ASSERT_EQ(postedFor(fake, kPending).size(), 1u);
  const testing::Posted alarm = *postedFor(fake, kPending)[0];
  ASSERT_TRUE(ctx.store.status());
  EXPECT_TRUE(alarm.body.startsWith(QString::fromStdString(ctx.store.status()->device) + "\n"))
      << alarm.body.toStdString();
  // The first look at the daemon asked for onboarding ("-onboarding").
  EXPECT_TRUE(ctx.windows.window("onboarding"));
  // "-openMenu": the panel opens by itself later.
  ASSERT_TRUE(QTest::qWaitFor([&] { return menuOpened == 1; }, kWaitMs));

  // A click on the body opens the alert's window.
  fake.emitAction(alarm.id, "default");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return ctx.windows.window(QString("alert:") + kPending) != nullptr; }, kWaitMs));
  ctx.windows.closeWindow(QString("alert:") + kPending);

  // "Arrêter": the daemon stops it and the notification goes.
  fake.emitAction(alarm.id, "CORVANE_STOP");
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed(fake, alarm.id); }, kWaitMs));
  EXPECT_EQ(ctx.store.known().at(kPending).status, AlertStatus::stopped);
  EXPECT_FALSE(ctx.windows.window(QString("alert:") + kPending));

  // An answer the daemon refuses: the alert's window opens and the notification stays.
  Alert ghost;
  ghost.id = "ghost";
  ghost.rule = "ID2";
  ghost.level = Level::alert;
  ghost.title = "t";
  notifier.post(ghost, std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.isShowing("ghost"); }, kWaitMs));
  const uint ghostID = postedFor(fake, "ghost")[0]->id;
  fake.emitAction(ghostID, "CORVANE_APPROVE");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return ctx.windows.window("alert:ghost") != nullptr; }, kWaitMs));
  EXPECT_FALSE(closed(fake, ghostID));
  EXPECT_TRUE(notifier.isShowing("ghost"));
}

// The early steps in mock mode: nothing is asked of other copies, the look is dark and the
// app outlives its last window.
TEST_F(AppEntryTest, EarlyStepsKeepTheAppRunningInTheDark) {
  struct NoCopies : RunningCopies {
    int asked = 0;
    std::vector<RunningCopy> others() override {
      ++asked;
      return {};
    }
    void terminate(const RunningCopy&) override { ++asked; }
    void activate(const RunningCopy&) override { ++asked; }
  } copies;
  QGuiApplication::setQuitOnLastWindowClosed(true);
  EXPECT_EQ(willFinishLaunching({.mock = true, .bundlePath = "/x"}, copies),
            LaunchDecision::proceed);
  EXPECT_EQ(copies.asked, 0);
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(18, 18, 17));
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::WindowText), QColor(241, 240, 235));

  ViewTestContext ctx;
  bool quit = false;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
  ctx.windows.openSettings();
  ctx.windows.window("settings")->close();
  QTest::qWait(50);
  EXPECT_FALSE(quit);
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST(StatusItem, PanelSitsBelowATopIconAndAboveABottomOne) {
  const QRect area(0, 0, 1920, 1080);
  const QSize panel(380, 500);
  struct Case {
    QRect icon;
    QPoint want;
  } cases[] = {
      {QRect(1000, 0, 24, 24), QPoint(1011 - 190, 24)},      // top bar: under the icon
      {QRect(1000, 1056, 24, 24), QPoint(1011 - 190, 556)},  // bottom panel: above it
      {QRect(1900, 0, 20, 24), QPoint(1920 - 380, 24)},      // right edge: kept on screen
      {QRect(0, 0, 20, 24), QPoint(0, 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon.x());
    EXPECT_EQ(StatusItem::panelPosition(c.icon, area, panel), c.want);
  }
}

TEST(StatusItem, WithoutATrayTheChipShowsTheStateAndOpensThePanel) {
  ViewTestContext ctx;
  StatusItem item(ctx.store, ctx.engine, false);
  ASSERT_FALSE(item.tray());
  ASSERT_TRUE(item.chip());
  EXPECT_EQ(item.chip()->title(), statusIconLabel(ctx.store.iconState()));
  EXPECT_TRUE(item.chip()->isVisible());
  item.togglePanel();
  ASSERT_TRUE(item.panel());
  EXPECT_TRUE(item.panel()->isVisible());
  EXPECT_EQ(item.panel()->width(), 380);
  EXPECT_GE(item.panel()->y(), item.chip()->frameGeometry().bottom());
  item.togglePanel();
  EXPECT_FALSE(item.panel()->isVisible());
  // The icon follows the store: connected and calm, then the new alarm.
  ctx.store.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ctx.store.iconState() == IconState::alarm; }, kWaitMs));
  EXPECT_EQ(item.chip()->title(), "Corvane, une alarme ouverte");
}

// The panel follows the expertMode default while open: simple when it is absent.
TEST(StatusItem, PanelSwitchesPresentationWhileOpen) {
  ViewTestContext ctx;
  StatusItem item(ctx.store, ctx.engine, false);
  item.openPanel();
  QQuickWindow* panel = item.panel();
  ASSERT_TRUE(panel);
  auto shown = [&] {
    QString source;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
      if (i->inherits("QQuickLoader") && source.isEmpty())
        source = i->property("source").toString();
      for (QQuickItem* c : i->childItems()) walk(c);
    };
    walk(panel->contentItem());
    return source;
  };
  EXPECT_TRUE(shown().endsWith("SimpleMenu.qml")) << shown().toStdString();
  ctx.preferences.setExpertMode(true);
  EXPECT_TRUE(shown().endsWith("MenuContent.qml")) << shown().toStdString();
  EXPECT_EQ(item.panel(), panel);
  EXPECT_TRUE(panel->isVisible());
}

}  // namespace
}  // namespace corvane::app

namespace corvane::app {
namespace {

QString screenshotFolder() { return qEnvironmentVariable("CORVANE_SCREENSHOTS"); }

const std::pair<IconState, const char*> kStates[] = {{IconState::calm, "calm"},
                                                     {IconState::alert, "alert"},
                                                     {IconState::alarm, "alarm"},
                                                     {IconState::offline, "offline"}};

// Not a check: scripts/screenshots.sh looks at these pictures. The status icon of each state
// at both sizes (alone, and side by side on a dark bar), the stand-in chip, and the panel in
// both presentations against the simulated daemon.
TEST(StatusItem, Screenshots) {
  const QString dir = screenshotFolder();
  if (dir.isEmpty()) GTEST_SKIP() << "CORVANE_SCREENSHOTS not set";
  QImage bar(QSize(4 * 120, 42) * 2, QImage::Format_ARGB32_Premultiplied);
  bar.setDevicePixelRatio(2);
  bar.fill(paletteColor("bgDeepest"));
  QPainter p(&bar);
  int x = 12;
  for (auto [state, name] : kStates) {
    for (double scale : {1.0, 2.0}) {
      const QImage img = statusIconImage(state, scale);
      EXPECT_TRUE(img.save(dir + QString("/entry-status-icon-%1@%2x.png").arg(name).arg(scale)));
    }
    p.drawImage(QPointF(x, 12), statusIconImage(state, 2));
    x += 120;
  }
  p.end();
  EXPECT_TRUE(bar.save(dir + "/entry-status-icons.png"));

  ViewTestContext ctx;
  ctx.store.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ctx.store.iconState() == IconState::alarm; }, kWaitMs));
  StatusItem item(ctx.store, ctx.engine, false);
  QTest::qWait(100);
  EXPECT_TRUE(
      item.chip()->screen()->grabWindow(item.chip()->winId()).save(dir + "/entry-status-chip.png"));
  for (bool expert : {false, true}) {
    ctx.preferences.setExpertMode(expert);
    item.openPanel();
    QTest::qWait(300);
    const QString name = expert ? "entry-panel-expert.png" : "entry-panel-simple.png";
    EXPECT_TRUE(item.panel()->grabWindow().save(dir + "/" + name)) << name.toStdString();
  }
}

// With a real tray (scripts/screenshots.sh runs it under Xvfb with trayer): the top-right
// corner of the screen, the icon in the tray and the panel open below it.
TEST(StatusItem, TrayScreenshots) {
  const QString dir = screenshotFolder();
  if (dir.isEmpty()) GTEST_SKIP() << "CORVANE_SCREENSHOTS not set";
  if (!QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "no system tray";
  ViewTestContext ctx;
  ctx.store.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ctx.store.iconState() == IconState::alarm; }, kWaitMs));
  StatusItem item(ctx.store, ctx.engine);
  ASSERT_TRUE(item.tray());
  QTest::qWait(1000);  // the tray host embeds the icon in its own time
  item.openPanel();
  QTest::qWait(1000);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  const int h = std::min(area.height(), item.panel()->height() + 60);
  const QPixmap shot = screen->grabWindow(0, area.right() + 1 - 640, 0, 640, h);
  EXPECT_TRUE(shot.save(dir + "/entry-tray-panel.png"));
  EXPECT_TRUE(screen->grabWindow(0, area.right() + 1 - 80, 0, 80, 32)
                  .scaled(320, 128)
                  .save(dir + "/entry-tray-icon.png"));
}

}  // namespace
}  // namespace corvane::app
