#include "Corvane/ui/bridge.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include "Corvane/ui/window_manager.h"

namespace corvane::app {
namespace {

constexpr int kWaitMs = 20000;

// The store on the simulated daemon, installed for the views.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppStoreDeps deps;
    deps.defaults = &defaults_;
    deps.env.arguments = {"-mock"};
    deps.env.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    deps.serviceInstalled = [] { return true; };
    deps.mockLatency = 0.01;
    store_ = std::make_unique<AppStore>(std::move(deps));
    services_.store = store_.get();
    services_.prefs = &prefs_;
    services_.windows = &wm_;
    services_.quit = [this] { ++quits_; };
    installContext(engine_, &services_);
    store_->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store_->counts().has_value(); }, kWaitMs));
  }

  std::unique_ptr<QObject> make(const QByteArray& qml) {
    QQmlComponent c(&engine_);
    c.setData("import QtQuick\nimport Corvane.UI\n" + qml, QUrl("qrc:/test.qml"));
    std::unique_ptr<QObject> o(c.create());
    EXPECT_TRUE(o) << c.errorString().toStdString();
    return o;
  }

  FakeDefaults defaults_;
  ViewServices services_;
  int quits_ = 0;
  QQmlEngine engine_;
  Preferences prefs_{defaults_};
  WindowManager wm_{engine_, prefs_};
  std::unique_ptr<AppStore> store_;
};

TEST_F(BridgeTest, ViewsReachTheStoreAndItsOperations) {
  auto o = make(R"(
    QtObject {
      property int alerts: App.store ? App.store.openAlerts.length : -1
      property var entries: null
      property string refused: ""
      Component.onCompleted: {
        AppOps.inventory(this, "startup", function(error, list) { entries = list })
        AppOps.restore(this, "nothing:here", function(error) { refused = error || "ok" })
      }
    })");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->property("alerts").toInt(), int(store_->openAlerts().size()));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !o->property("refused").toString().isEmpty(); }, kWaitMs));
  const QVariantList entries = o->property("entries").toList();
  ASSERT_FALSE(entries.isEmpty());
  EXPECT_TRUE(entries[0].toMap().contains("item"));
}

TEST_F(BridgeTest, CompletionOfADestroyedOwnerIsDropped) {
  const char* qml = R"(
      QtObject { Component.onCompleted: AppOps.allAlerts(this, function() { AppOps.quit() }) })";
  auto kept = make(qml);
  make(qml);  // gone before the reply
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; }, kWaitMs));
  QTest::qWait(100);
  EXPECT_EQ(quits_, 1);
}

TEST_F(BridgeTest, LabelsOfRecords) {
  auto o = make(R"(
    QtObject {
      property string level: AppOps.levelLabel("alarm")
      property string cat: AppOps.kindCategory("launch_daemon")
      property string title: AppOps.categoryTitle("drivers")
      property string subtitle: AppOps.itemSubtitle({kind: "launch_daemon", key: "k", name: "n",
                                                  owner: "root", signer: {status: "signed"}})
      property string age: AppOps.relativeAge("2026-01-01T10:00:00Z",
                                           Date.UTC(2026, 0, 1, 10, 0, 59))
      property int count: AppOps.categories().length
    })");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->property("level").toString(), "alarme");
  EXPECT_EQ(o->property("cat").toString(), "startup");
  EXPECT_EQ(o->property("title").toString(), "Pilotes et extensions");
  EXPECT_EQ(o->property("subtitle").toString(), "LaunchDaemon · root");
  EXPECT_EQ(o->property("age").toString(), "il y a 59 s");
  EXPECT_EQ(o->property("count").toInt(), 10);
}

}  // namespace
}  // namespace corvane::app
