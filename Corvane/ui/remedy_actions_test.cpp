// The remedies as the views reach them: from the store's records, through the workspace seam
// (a recording fake) and, for "stop", through the store to the simulated daemon.
#include "Corvane/ui/remedy_actions.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Corvane/ui/app_icons.h"
#include "Corvane/ui/plain.h"
#include "Corvane/ui/view_test_context.h"

namespace corvane::app {
namespace {

constexpr int kWaitMs = 60000;

// The simulated daemon's pending alarm: a new root service, open, on a launch daemon.
constexpr const char* kPending = "a-helper-0001";
std::optional<Alert> openAlert(const AppStore& store, const std::string& id) {
  for (const Alert& a : store.openAlerts())
    if (a.id == id) return a;
  return std::nullopt;
}

template <typename T>
QVariant record(const T& v) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(encodeRecord(v))).toVariant();
}

Alert alertOn(std::string kind, std::string key, std::optional<std::string> path,
              AlertStatus status = AlertStatus::open) {
  Alert a;
  a.id = "a1";
  a.rule = "ID1";
  a.level = Level::alarm;
  a.status = status;
  Item i;
  i.kind = Kind{std::move(kind)};
  i.key = std::move(key);
  i.name = i.key;
  i.path = std::move(path);
  a.items = {i};
  return a;
}

TEST(Remedies, SettingsAndRevealGoThroughTheWorkspace) {
  ViewTestContext ctx;
  struct Case {
    Alert alert;
    std::vector<std::string> opened, revealed;
  } cases[] = {
      {alertOn("protection", "protection:firewall", std::nullopt),
       {"x-apple.systempreferences:com.apple.preference.security?Firewall"},
       {}},
      {alertOn("launch_daemon", "launch_daemon:x", "/Library/LaunchDaemons/x.plist",
               AlertStatus::watch),
       {},
       {"/Library/LaunchDaemons/x.plist"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert.items[0].kind.rawValue);
    ctx.openedURLs.clear();
    ctx.revealedPaths.clear();
    QSignalSpy done(&ctx.remedies, &Remedies::performed);
    ctx.remedies.perform(record(c.alert));
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done[0][0].toString(), "a1");
    EXPECT_TRUE(done[0][1].isNull());
    EXPECT_EQ(ctx.openedURLs, c.opened);
    EXPECT_EQ(ctx.revealedPaths, c.revealed);
  }
}

TEST(Remedies, NoRemedyIsSaidAndNothingOpens) {
  ViewTestContext ctx;
  const Alert none = alertOn("software", "software:x", std::nullopt);
  QSignalSpy done(&ctx.remedies, &Remedies::performed);
  ctx.remedies.perform(record(none));
  ctx.remedies.perform(QVariant("not a record"));
  ASSERT_EQ(done.count(), 2);
  EXPECT_FALSE(done[0][1].isNull());
  EXPECT_FALSE(done[1][1].isNull());
  EXPECT_TRUE(ctx.openedURLs.empty() && ctx.revealedPaths.empty());
}

// The simulated daemon's pending alarm, an open alert on a launch daemon, is stopped through
// the store; stopping it again after the daemon refused passes the refusal on.
TEST(Remedies, StopActsThroughTheStoreAndPassesItsErrorOn) {
  ViewTestContext ctx;
  ctx.store.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(openAlert(ctx.store, kPending)); }, kWaitMs));
  const Alert a = *openAlert(ctx.store, kPending);
  QSignalSpy done(&ctx.remedies, &Remedies::performed);
  ctx.remedies.perform(record(a));
  ASSERT_TRUE(done.wait(kWaitMs));
  EXPECT_TRUE(done[0][1].isNull()) << done[0][1].toString().toStdString();
  EXPECT_EQ(ctx.store.known().at(a.id).status, AlertStatus::stopped);

  Alert gone = a;
  gone.id = "no-such-alert";
  ctx.remedies.perform(record(gone));
  ASSERT_TRUE(done.wait(kWaitMs));
  EXPECT_FALSE(done[1][1].toString().isEmpty());
}

TEST(Remedies, ViewsCarryTheStoresRecordsOutFromQml) {
  ViewTestContext ctx;
  ctx.store.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(openAlert(ctx.store, kPending)); }, kWaitMs));
  QQmlComponent c(&ctx.engine);
  c.setData(
      "import QtQuick\nimport Corvane.UI\nQtObject {\n"
      "  property bool done: false\n"
      "  property var error: undefined\n"
      "  property var conn: Connections { target: App.remedies; function onPerformed(id, e) {"
      " error = e; done = true } }\n"
      "  Component.onCompleted: App.remedies.perform(App.store.openAlerts.find("
      "a => a.id === 'a-helper-0001'))\n}",
      QUrl("qrc:/test.qml"));
  std::unique_ptr<QObject> o(c.create());
  ASSERT_TRUE(o) << c.errorString().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return o->property("done").toBool(); }, kWaitMs));
  EXPECT_TRUE(o->property("error").isNull()) << o->property("error").toString().toStdString();
  EXPECT_EQ(ctx.store.known().at(kPending).status, AlertStatus::stopped);
}

TEST(AppIcons, AskedOncePerPathAndOnlyWhileTheFileExists) {
  QTemporaryDir dir;
  const std::string app = dir.filePath("Example.app").toStdString();
  int asked = 0;
  AppIcons icons([&](const std::string&) {
    ++asked;
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::red);
    return std::optional<QImage>(img);
  });
  Item i;
  i.kind = Kind{"launch_agent"};
  i.key = "launch_agent:x";
  i.name = "x";
  i.target = app + "/Contents/MacOS/Example";
  EXPECT_FALSE(icons.icon(i));  // nothing there yet
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app)));
  EXPECT_TRUE(icons.icon(i));
  EXPECT_TRUE(icons.icon(i));
  EXPECT_EQ(asked, 1);
  QDir(QString::fromStdString(app)).removeRecursively();
  EXPECT_FALSE(icons.icon(i));
  Item plain = i;
  plain.target.reset();
  EXPECT_FALSE(icons.icon(plain));  // no application path
}

// The tiles' lookup as the app installs it: the plain layer serves what AppIcons found.
TEST(AppIcons, ServedToTheViewsByPath) {
  QTemporaryDir dir;
  const std::string app = dir.filePath("Mon Appli é.app").toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app)));
  AppIcons icons([](const std::string&) {
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    return std::optional<QImage>(img);
  });
  setAppIconLookup([&icons](const Item& i) { return icons.icon(i); });
  Item i;
  i.kind = Kind{"login_item"};
  i.key = i.name = "x";
  i.path = app;
  Plain plain;
  EXPECT_TRUE(plain.appIconSource(record(i)).startsWith("image://appicon/"));
  i.path = dir.filePath("Absent.app").toStdString();
  EXPECT_EQ(plain.appIconSource(record(i)), "");
  setAppIconLookup({});
}

}  // namespace
}  // namespace corvane::app
