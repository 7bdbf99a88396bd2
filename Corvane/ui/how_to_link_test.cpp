// The popover of "Comment le supprimer ?" in the expert alert window of the simulated daemon's
// alarm (a launch daemon): how it opens, closes and sits.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Corvane/ui/view_harness.h"

namespace corvane::app {
namespace {

using testing::ViewHarness;
constexpr int kWaitMs = 60000;
constexpr const char* kAlarm = "a-helper-0001";

class HowToPopover : public ::testing::Test {
 protected:
  void SetUp() override {
    h.makeStore(ViewHarness::Mode::mock);
    h.store->start();
    h.windows.openAlert(kAlarm, 1);
    win = h.windows.window(QString("alert:") + kAlarm);
    ASSERT_TRUE(win);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    link = ViewHarness::find(win->contentItem(), "howToLink");
    ASSERT_TRUE(link);
    // The alert loaded and the window fitted to it.
    QQuickItem* stop = ViewHarness::find(win->contentItem(), "stopButton");
    ASSERT_TRUE(stop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stop->isVisible() && stop->isEnabled(); }, kWaitMs));
    QTest::qWait(200);
    popover = link->property("popover").value<QObject*>();
    ASSERT_TRUE(popover);
  }
  bool opened() const { return popover->property("opened").toBool(); }
  void open() {
    ViewHarness::click(link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened(); }, 5000));
  }
  bool closes() {
    return QTest::qWaitFor([&] { return !popover->property("visible").toBool(); }, 5000);
  }

  ViewHarness h;
  QQuickWindow* win = nullptr;
  QQuickItem* link = nullptr;
  QObject* popover = nullptr;
};

TEST_F(HowToPopover, ClosesOnEscapeOnAPressElsewhereAndOnTheLink) {
  open();
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_TRUE(closes());
  open();
  QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(closes());
  open();
  ViewHarness::click(link);  // the link toggles it
  EXPECT_TRUE(closes());
  // Closed every way, it opens again at the next click: the window's flag followed it.
  open();
}

TEST_F(HowToPopover, SitsInsideTheWindowWithOneLinePerCommand) {
  open();
  auto* body = popover->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(body);
  QTest::qWait(50);
  const QRectF inScene = body->mapRectToScene(QRectF(0, 0, body->width(), body->height()));
  EXPECT_TRUE(QRectF(0, 0, win->width(), win->height()).contains(inScene))
      << inScene.x() << "," << inScene.y() << " " << inScene.width() << "x" << inScene.height()
      << " in " << win->width() << "x" << win->height();
  // The link sits low in the window: the popover hangs above it when there is no room below.
  const QRectF linkInScene = link->mapRectToScene(QRectF(0, 0, link->width(), link->height()));
  EXPECT_TRUE(inScene.bottom() <= linkInScene.top() || inScene.top() >= linkInScene.bottom());
  const auto commands = ViewHarness::findAll(body, "howToCommand");
  ASSERT_FALSE(commands.empty());
  for (QQuickItem* c : commands) {
    SCOPED_TRACE(c->property("text").toString().toStdString());
    EXPECT_EQ(c->property("lineCount").toInt(), 1);
  }
  // A path longer than the popover scrolls sideways instead of wrapping.
  QQuickItem* block = ViewHarness::find(body, "howToCommands");
  ASSERT_TRUE(block);
  EXPECT_GT(block->property("contentWidth").toDouble(), block->width());
}

TEST_F(HowToPopover, ADecisionClosesItForGood) {
  open();
  QQuickItem* stop = ViewHarness::find(win->contentItem(), "stopButton");
  ASSERT_TRUE(stop);
  ViewHarness::click(stop);
  QQuickItem* decided = ViewHarness::find(win->contentItem(), "howToLinkDecided");
  ASSERT_TRUE(decided);
  ASSERT_TRUE(QTest::qWaitFor([&] { return decided->isVisible(); }, kWaitMs));
  EXPECT_TRUE(closes());
  QTest::qWait(100);
  EXPECT_FALSE(decided->property("popover").value<QObject*>()->property("visible").toBool());
}

}  // namespace
}  // namespace corvane::app
