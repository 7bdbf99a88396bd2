#include "Corvane/ui/window_manager.h"

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "Corvane/ui/look.h"
#include "Corvane/ui/view_test_context.h"

namespace corvane::app {
namespace {

class WindowManagerTest : public ::testing::Test {
 protected:
  FakeDefaults defaults;
  Preferences prefs{defaults};
  QQmlEngine engine;
  WindowManager wm{engine, prefs};
};

TEST_F(WindowManagerTest, OneWindowPerIdentifier) {
  wm.openAlert("a1");
  wm.openAlert("a1", 1);  // the simple window is open: it comes forward, unchanged
  wm.openAlert("b2");
  auto ids = wm.openIDs();
  EXPECT_EQ(ids, (std::vector<QString>{"alert:a1", "alert:b2"}));
  QQuickWindow* a = wm.window("alert:a1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width(), 580);
  EXPECT_EQ(a->title(), "Corvane — alarme");
  EXPECT_EQ(a->color(), QColor(18, 18, 17));
  EXPECT_GE(a->height(), 200);
}

TEST_F(WindowManagerTest, SizesFollowTheTable) {
  wm.openPoste();
  wm.openSettings();
  wm.openChannels();
  QQuickWindow* poste = wm.window("poste");
  ASSERT_TRUE(poste);
  EXPECT_EQ(poste->size(), QSize(1080, 660));
  EXPECT_EQ(poste->minimumSize(), QSize(860, 520));
  EXPECT_EQ(wm.window("settings")->width(), 580);
  EXPECT_EQ(wm.window("channels")->width(), 520);
  defaults.bools["expertMode"] = true;
  wm.openMonMac();  // expert: "Mon poste" instead, already open
  EXPECT_FALSE(wm.window("monmac"));
}

TEST_F(WindowManagerTest, ClosedWindowIsForgottenAndMadeAgain) {
  wm.openOnboarding();
  QQuickWindow* first = wm.window("onboarding");
  ASSERT_TRUE(first);
  first->close();
  EXPECT_FALSE(wm.window("onboarding"));
  wm.openOnboarding();
  EXPECT_TRUE(wm.window("onboarding"));
  wm.closeWindow("nothing-open");
}

TEST_F(WindowManagerTest, ExpertSwitchKeepsOnboardingAndReopensSettings) {
  wm.openOnboarding();
  wm.openSettings();
  wm.openAlert("a1");
  ASSERT_EQ(wm.window("settings")->width(), 580);
  prefs.setExpertMode(true);
  bool completed = false;
  wm.scheduleExpertModeChange([&] { completed = true; });
  EXPECT_EQ(wm.openIDs().size(), 3u);  // deferred to the next turn
  QTRY_VERIFY_WITH_TIMEOUT(completed, 60000);
  EXPECT_EQ(wm.openIDs(), (std::vector<QString>{"onboarding", "settings"}));
  EXPECT_EQ(wm.window("settings")->width(), 560);
}

TEST_F(WindowManagerTest, SwitchWithNothingOpenOpensNothing) {
  wm.expertModeChanged({});
  EXPECT_TRUE(wm.openIDs().empty());
}

// No font is loaded by hand here: the window's own text asks for the app's family.
TEST_F(WindowManagerTest, StandInTitleIsSetInTheAppFont) {
  wm.showWindow({"x", "Réglages", 400, std::nullopt, false, false, "NoSuchView.qml", {}});
  QQuickWindow* w = wm.window("x");
  ASSERT_TRUE(w);
  QQuickItem* title = nullptr;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
    if (i->inherits("QQuickText")) title = i;
    for (QQuickItem* c : i->childItems()) walk(c);
  };
  walk(w->contentItem());
  ASSERT_TRUE(title);
  EXPECT_EQ(title->property("text").toString(), "Réglages");
  EXPECT_EQ(QFontInfo(title->property("font").value<QFont>()).family(), "Inter Tight");
}

// Every window inside its screen's free area once its view has its height: a fitted one as high
// as its view, or as the area with its view scrolling when taller, and centred again as its
// view grows from its loading height. CTest runs these
// on a laptop screen and again on a small one, where the alert window must scroll.
TEST(WindowPlacement, EveryWindowLiesInsideTheScreen) {
  ViewTestContext ctx;
  ctx.store.start();
  auto& wm = ctx.windows;
  const char* ids[] = {"alert:a-helper-0001", "settings", "channels",
                       "onboarding",          "monmac",   "poste"};
  wm.openAlert("a-helper-0001", 0);
  wm.openSettings();
  wm.openChannels();
  wm.openOnboarding();
  wm.openMonMac();
  wm.openPoste();
  QQuickWindow* alert = wm.window(ids[0]);
  ASSERT_TRUE(alert);
  // The alert loaded: its view is past the loading height.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return alert->property("contentHeight").toDouble() > 300; }, 60000));
  QTest::qWait(100);
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    QQuickWindow* w = wm.window(id);
    ASSERT_TRUE(w);
    const QRect area = w->screen()->availableGeometry().marginsRemoved(w->frameMargins());
    EXPECT_TRUE(area.contains(w->geometry()))
        << w->x() << "," << w->y() << " " << w->width() << "x" << w->height();
    if (w->property("fitted").toBool()) {
      const int content = int(std::ceil(w->property("contentHeight").toDouble()));
      EXPECT_EQ(w->height(), std::min(content > 100 ? content : 200, area.height()));
      EXPECT_EQ(w->property("scrolls").toBool(), content > area.height());
      EXPECT_EQ(w->minimumSize(), w->size());
    }
  }
  // Centred after its first fit, at the height its view took.
  const QRect area = alert->screen()->availableGeometry().marginsRemoved(alert->frameMargins());
  EXPECT_LE(std::abs(alert->geometry().center().y() - area.center().y()), 1);
  EXPECT_LE(std::abs(alert->geometry().center().x() - area.center().x()), 1);
}

// Not a check: scripts/screenshots.sh sets CORVANE_SCREENSHOTS to a folder and looks at the
// pictures this leaves there, one per window, each on the simulated daemon.
TEST(WindowManagerScreenshots, Screenshots) {
  const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOTS");
  if (dir.isEmpty()) GTEST_SKIP() << "CORVANE_SCREENSHOTS not set";
  ViewTestContext ctx;
  ctx.store.start();
  // Its late alarm is open, for the alert window.
  ASSERT_TRUE(waitForTheLateAlarm(ctx.store));
  auto& wm = ctx.windows;
  wm.openPoste();
  wm.openSettings();
  wm.openChannels();
  wm.openOnboarding();
  wm.openAlert("a-helper-0001");
  QTest::qWait(1500);
  for (const QString& id : wm.openIDs()) {
    QQuickWindow* w = wm.window(id);
    ASSERT_TRUE(w);
    QString name = id;
    name.replace(':', '-');
    EXPECT_TRUE(w->grabWindow().save(dir + "/" + name + ".png")) << name.toStdString();
  }
}

}  // namespace
}  // namespace corvane::app
