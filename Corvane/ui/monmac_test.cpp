// The "Mon Mac" window against the simulated daemon and against the real one.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "Corvane/core/mock_daemon.h"
#include "Corvane/core/plainnames.h"
#include "Corvane/core/real_daemon_test.h"
#include "Corvane/ui/app_context.h"
#include "Corvane/ui/look.h"
#include "Corvane/ui/monmac_model.h"
#include "Corvane/ui/view_harness.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {
namespace {

constexpr int kWaitMs = 60000;

std::mutex warningsLock;
QStringList warnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // The offscreen platform says so each time a window comes to the front or a fitted window
  // takes its view's height.
  if (msg.startsWith("This plugin does not support")) return;
  std::lock_guard lock(warningsLock);
  warnings << msg;
}

// The window as the app opens it, on a store in mock mode or on a socket.
class MonMacWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    loadAppFonts();
    warnings.clear();
    previous_ = qInstallMessageHandler(collect);
  }
  void TearDown() override {
    wm_.reset();
    engine_.reset();
    store_.reset();
    qInstallMessageHandler(previous_);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
  }

  void open(std::optional<std::string> socket = std::nullopt, double latency = 0.01) {
    AppStoreDeps deps;
    deps.defaults = &defaults_;
    deps.env.arguments = socket ? std::vector<std::string>{} : std::vector<std::string>{"-mock"};
    deps.env.getenv = [socket](const char* n) -> std::optional<std::string> {
      if (socket && std::string(n) == "CORVANE_SOCKET") return socket;
      return std::nullopt;
    };
    deps.serviceInstalled = [] { return false; };
    deps.mockLatency = latency;
    store_ = std::make_unique<AppStore>(std::move(deps));
    engine_ = std::make_unique<QQmlEngine>();
    wm_ = std::make_unique<WindowManager>(*engine_, prefs_);
    services_.store = store_.get();
    services_.prefs = &prefs_;
    services_.windows = wm_.get();
    services_.workspace.openURL = [this](const std::string& url) { opened_.push_back(url); };
    services_.workspace.reveal = [this](const std::string& path) { revealed_.push_back(path); };
    installContext(*engine_, &services_);
    store_->start();
    wm_->openMonMac();
    window_ = wm_->window("monmac");
    ASSERT_TRUE(window_);
    view_ = window_->findChild<QQuickItem*>("monMacView");
    ASSERT_TRUE(view_);
    model_ = qobject_cast<MonMacModel*>(view_->property("monMac").value<QObject*>());
    ASSERT_TRUE(model_);
  }

  // The visible items under an item, by the item tree (a repeater's items have no QObject
  // parent).
  static void walk(QQuickItem* from, std::vector<QQuickItem*>& out) {
    for (auto* c : from->childItems()) {
      if (!c->isVisible()) continue;
      out.push_back(c);
      walk(c, out);
    }
  }
  std::vector<QQuickItem*> items(QQuickItem* in = nullptr) const {
    std::vector<QQuickItem*> out;
    walk(in ? in : view_, out);
    return out;
  }
  QQuickItem* find(const QString& name, QQuickItem* in = nullptr) const {
    for (auto* i : items(in))
      if (i->objectName() == name) return i;
    return nullptr;
  }
  // Lays the window out now: a picture of it runs the pending polish.
  void settle() { window_->grabWindow(); }
  // Scrolls the control into the window and clicks its middle.
  void click(QQuickItem* target) {
    QPointer<QQuickItem> item(target);
    ASSERT_TRUE(item);
    settle();
    auto* flick = view_->property("flickable").value<QQuickItem*>();
    QPointF inContent = item->mapToItem(flick->property("contentItem").value<QQuickItem*>(),
                                        QPointF(item->width() / 2, item->height() / 2));
    double top =
        std::clamp(inContent.y() - flick->height() / 2, 0.0,
                   std::max(0.0, flick->property("contentHeight").toDouble() - flick->height()));
    flick->setProperty("contentY", top);
    settle();
    ASSERT_EQ(flick->property("contentY").toDouble(), top);
    ASSERT_TRUE(item);
    QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, {}, at.toPoint());
  }
  std::vector<std::string> findingIDs() const {
    std::vector<std::string> ids;
    for (const auto& f : model_->findings())
      ids.push_back(f.toMap()["id"].toString().toStdString());
    return ids;
  }

  FakeDefaults defaults_;
  Preferences prefs_{defaults_};
  std::unique_ptr<AppStore> store_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<WindowManager> wm_;
  ViewServices services_;
  std::vector<std::string> opened_, revealed_;
  QQuickWindow* window_ = nullptr;
  QQuickItem* view_ = nullptr;
  MonMacModel* model_ = nullptr;
  QtMessageHandler previous_ = nullptr;
};

TEST_F(MonMacWindow, FollowsTheSimulatedDaemon) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(window_->title(), "Mon Mac");
  EXPECT_EQ(window_->size(), QSize(1000, 760));
  // The late alarm arrives: two findings, the alarm first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return findingIDs().size() == 2; }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->startupGroupList().empty(); }, kWaitMs));
  EXPECT_EQ(findingIDs(), (std::vector<std::string>{"a-helper-0001", "a-port-0002"}));

  // The grid shows DomainStatus.all worst first, each card with its verdict.
  auto grid = find("domainGrid");
  ASSERT_TRUE(grid);
  std::vector<QQuickItem*> cards;
  for (auto* c : grid->childItems())
    if (c->objectName().startsWith("domain-")) cards.push_back(c);
  auto want = displayOrder(DomainStatus::all(*store_));
  ASSERT_EQ(cards.size(), 10u);
  for (size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cards[i]->objectName().toStdString(),
              "domain-" + std::string(rawValue(want[i].category)));
    const char* words[] = {"normal", "check", "danger"};
    EXPECT_EQ(cards[i]->property("verdict").toString(), words[static_cast<int>(want[i].verdict)]);
    EXPECT_EQ(testing::ViewHarness::textOf(find("detail", cards[i])).toStdString(),
              domainDetail(want[i]));
  }
  EXPECT_EQ(testing::ViewHarness::textOf(find("summary")).toStdString(),
            summarySentence(model_->checks(), model_->dangers()));
  // The daemon's names reach many texts: every one is plain text.
  for (auto* i : items())
    if (i->inherits("QQuickText"))
      EXPECT_EQ(i->property("textFormat").toInt(), 0)
          << i->property("text").toString().toStdString();

  // A settings remedy goes to the workspace and the card stays.
  auto port = find("finding-a-port-0002");
  ASSERT_TRUE(port);
  click(find("fixButton", port));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }, kWaitMs));
  EXPECT_EQ(opened_,
            (std::vector<std::string>{"x-apple.systempreferences:com.apple.preferences.sharing"}));
  EXPECT_FALSE(port->property("busy").toBool());
  EXPECT_TRUE(find("finding-a-port-0002"));

  // "L'arrêter" stops the alarm: the card leaves and the start-up group follows.
  auto helper = find("finding-a-helper-0001");
  ASSERT_TRUE(helper);
  EXPECT_FALSE(find("fixButton", helper));
  click(find("stopButton", helper));
  ASSERT_TRUE(QTest::qWaitFor([&] { return findingIDs().size() == 1; }, kWaitMs));
  EXPECT_EQ(findingIDs(), (std::vector<std::string>{"a-port-0002"}));
  EXPECT_EQ(store_->known().at("a-helper-0001").status, AlertStatus::stopped);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !find("finding-a-helper-0001"); }, kWaitMs));
}

TEST_F(MonMacWindow, WhileAnAnswerRunsTheCardIsDisabled) {
  // Slow enough answers to see the card while it waits.
  ASSERT_NO_FATAL_FAILURE(open(std::nullopt, 0.5));
  // A card keeps its state while its alert stays, also when another alert arrives.
  ASSERT_TRUE(QTest::qWaitFor([&] { return findingIDs().size() == 1; }, kWaitMs));
  settle();
  QPointer<QQuickItem> port = find("finding-a-port-0002");
  ASSERT_TRUE(port);
  port->setProperty("error", "échec d'avant");
  ASSERT_TRUE(QTest::qWaitFor([&] { return findingIDs().size() == 2; }, kWaitMs));
  settle();
  ASSERT_TRUE(port);
  EXPECT_EQ(port->property("error").toString(), "échec d'avant");
  EXPECT_EQ(find("finding-a-port-0002"), port.data());
  QPointer<QQuickItem> helper = find("finding-a-helper-0001");
  ASSERT_TRUE(helper);
  click(find("approveButton", helper));
  EXPECT_TRUE(helper->property("busy").toBool());
  EXPECT_FALSE(helper->isEnabled());
  EXPECT_TRUE(find("spinner", helper));
  click(find("moreButton", helper));  // disabled with the card
  ASSERT_TRUE(QTest::qWaitFor([&] { return findingIDs().size() == 1; }, kWaitMs));
  EXPECT_EQ(store_->known().at("a-helper-0001").status, AlertStatus::approved);
  EXPECT_FALSE(wm_->window("alert:a-helper-0001"));
  // "En savoir plus" opens the simple alert window at once.
  click(find("moreButton", find("finding-a-port-0002")));
  EXPECT_TRUE(wm_->window("alert:a-port-0002"));
}

// The start-up list follows each new scan and only that; the expert link leaves for "Mon poste".
TEST_F(MonMacWindow, ScanReloadsStartupAndExpertLinkSwitches) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto scan = find("scanButton");
  ASSERT_TRUE(scan);
  // Replies come in the order of the requests: one sent later tells that a load asked
  // before it has landed.
  auto roundTrip = [&] {
    bool counted = false;
    store_->refreshCounts([&] { counted = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return counted; }, kWaitMs));
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return store_->status().has_value() && store_->link().isConnected(); }, kWaitMs));
  // The simulated daemon's late alarm moves the counts, which reloads the list: it comes, and
  // the load it asks for lands, before the loads are counted, however slow the machine.
  ASSERT_TRUE(QTest::qWaitFor([&] { return findingIDs().size() == 2; }, kWaitMs));
  roundTrip();
  roundTrip();
  ASSERT_FALSE(model_->startup().empty());
  QSignalSpy loads(model_, &MonMacModel::startupChanged);
  // A refresh without a new scan loads nothing.
  bool refreshed = false;
  store_->refresh(false, [&] { refreshed = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, kWaitMs));
  roundTrip();
  EXPECT_EQ(loads.count(), 0);

  ASSERT_TRUE(scan->isEnabled());
  click(scan);
  EXPECT_TRUE(store_->scanning());
  EXPECT_FALSE(scan->isEnabled());
  EXPECT_TRUE(find("freshness")->property("text").toString().endsWith(" Vérification en cours…"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store_->scanning() && loads.count() >= 1; }, kWaitMs))
      << "loads " << loads.count() << ", scanning " << store_->scanning();
  EXPECT_EQ(loads.count(), 1);
  EXPECT_TRUE(scan->isEnabled());
  EXPECT_TRUE(find("freshness")->property("text").toString().contains(" Vérifié il y a "));

  click(find("expertLink"));
  EXPECT_TRUE(prefs_.expertMode());
  ASSERT_TRUE(QTest::qWaitFor([&] { return wm_->window("poste") != nullptr; }, kWaitMs))
      << warnings.join("\n").toStdString();
  EXPECT_FALSE(wm_->window("monmac"));
  window_ = nullptr;
}

// A stop changes the start-up list without a scan: the model reads it again when the counts
// move, and the stopped item's group is no longer dangerous.
TEST(MonMacModelTest, StoppedItemLeavesTheDangerWithoutAScan) {
  FakeDefaults defaults;
  AppStoreDeps deps;
  deps.defaults = &defaults;
  deps.env.arguments = {"-mock"};
  deps.env.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  deps.serviceInstalled = [] { return false; };
  deps.mockLatency = 0.01;
  AppStore store(std::move(deps));
  MonMacModel model;
  model.setStore(&store);
  store.start();
  const std::string key = "launch_daemon:/Library/LaunchDaemons/com.example.helper.plist";
  auto stateOf = [&]() -> std::optional<ItemState> {
    for (const auto& e : model.startup())
      if (e.item.key == key) return e.state;
    return std::nullopt;
  };
  auto groupOf = [&]() -> const StartupGroup* {
    for (const auto& g : model.startupGroupList())
      for (const auto& e : g.entries)
        if (e.item.key == key) return &g;
    return nullptr;
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return stateOf() == ItemState::pending && store.firstOpenAlert(key); }, kWaitMs));
  ASSERT_TRUE(groupOf());
  EXPECT_EQ(groupOf()->verdict, Verdict::danger);
  const auto lastScan = store.status()->lastScan;

  std::optional<Result<Alert>> stopped;
  store.act(store.firstOpenAlert(key)->id, AlertAction::stop,
            [&](Result<Alert> r) { stopped = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.has_value(); }, kWaitMs));
  ASSERT_TRUE(stopped->has_value()) << stopped->error().text;
  ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf() == ItemState::quarantined; }, kWaitMs));
  EXPECT_EQ(store.status()->lastScan, lastScan);
  ASSERT_TRUE(groupOf());
  EXPECT_NE(groupOf()->verdict, Verdict::danger);
  EXPECT_FALSE(groupOf()->alert);
}

// A card's state is the model's: busy while its answer runs, then the failure in French.
TEST(MonMacModelTest, CardStateLivesInTheModel) {
  testing::ViewHarness h;
  Alert a;
  a.id = "s1";
  a.level = Level::alert;
  Item it;
  it.kind = Kind{"secret"};
  it.key = "secret:gh";
  a.items = {it};
  h.onLink = [&](testing::ScriptedLink& l) {
    l.reply("alerts", encodeRecord(std::vector<Alert>{a}));
    l.handlers["stop"] = [](const DaemonTransport::Params&) -> Result<std::string> {
      return Fail("rien n'a pu être arrêté : secret:gh: stop: secret items are not supported");
    };
  };
  h.makeStore(testing::ViewHarness::Mode::scripted);
  h.store->start();
  h.link->report(LinkState::connected());
  MonMacModel model;
  model.setStore(h.store.get());
  auto* cards = qobject_cast<KeyedListModel*>(model.findingCards());
  ASSERT_TRUE(QTest::qWaitFor([&] { return cards->count() == 1; }, kWaitMs));
  model.act("s1", "stop");
  EXPECT_TRUE(cards->busy("s1"));
  EXPECT_FALSE(cards->error("s1").isValid());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cards->busy("s1"); }, kWaitMs));
  EXPECT_EQ(cards->error("s1").toString(),
            "Ça n'a pas marché : rien n'a pu être arrêté, l'élément est resté en place.");
  const QModelIndex row = cards->index(0);
  EXPECT_EQ(cards->data(row, cards->roleNames().key("cardError")), cards->error("s1"));
  EXPECT_FALSE(cards->data(row, cards->roleNames().key("cardBusy")).toBool());
}

// The real daemon on a copy of the sample Mac: the section groups its start-up inventory.
TEST_F(MonMacWindow, GroupsTheRealDaemonsStartupItems) {
  testing::RealDaemon daemon;
  ASSERT_TRUE(daemon.start()) << daemon.log();
  ASSERT_NO_FATAL_FAILURE(open(daemon.socketPath()));
  std::optional<Result<std::vector<InventoryEntry>>> inventory;
  ASSERT_TRUE(QTest::qWaitFor([&] { return store_->link().isConnected(); }, kWaitMs));
  store_->inventory(Category::startup, [&](auto r) { inventory = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return inventory.has_value(); }, kWaitMs));
  ASSERT_TRUE(inventory->has_value()) << inventory->error().text;
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_->startup() == **inventory; }, kWaitMs));

  // Every entry outside the reference is in exactly one group, named by its publisher.
  std::map<std::string, std::string> wantName;
  for (const auto& e : **inventory) {
    if (e.state == ItemState::reference) continue;
    wantName[e.item.key] =
        e.item.signer.apple ? "macOS" : companyName(e.item.signer).value_or(displayName(e.item));
  }
  ASSERT_FALSE(wantName.empty());
  std::map<std::string, std::string> gotName;
  for (const auto& g : model_->startupGroupList())
    for (const auto& e : g.entries) EXPECT_TRUE(gotName.emplace(e.item.key, g.name).second);
  EXPECT_EQ(gotName, wantName);
  // A periodic script goes by its file's name, not by its run order.
  std::set<std::string> periodic;
  for (const auto& [key, name] : gotName)
    if (key.find("/etc/periodic/") != std::string::npos) periodic.insert(name);
  EXPECT_EQ(periodic, (std::set<std::string>{"110.clean-tmps", "320.whatis"}));

  // The rows follow the groups, eight at first.
  const auto& groups = model_->startupGroupList();
  std::vector<QString> rows;
  for (auto* i : items())
    if (i->objectName().startsWith("startup-")) rows.push_back(i->objectName());
  EXPECT_EQ(rows.size(), std::min<size_t>(groups.size(), 8));
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].toStdString(), "startup-" + groups[i].name);
  if (groups.size() > 8) {
    click(find("startupToggle"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model_->shownGroups().size() == qsizetype(groups.size()); }, kWaitMs));
    EXPECT_EQ(find("startupToggle")->property("text").toString(), "Afficher moins");
  }

  // A new launch daemon raises an alarm: after the scan, its group is dangerous and first.
  daemon.dropLaunchDaemon("com.intruder.agent");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto& g = model_->startupGroupList();
        return !g.empty() && g.front().verdict == Verdict::danger && g.front().alert;
      },
      kWaitMs));
  const Alert alarm = *model_->startupGroupList().front().alert;
  EXPECT_EQ(alarm.level, Level::alarm);

  // With the daemon gone, "L'arrêter" fails with the link's message and the card stays.
  QString stoppable;
  for (const auto& f : model_->findings())
    if (f.toMap()["fix"].toMap()["kind"] == "stop") stoppable = f.toMap()["id"].toString();
  ASSERT_FALSE(stoppable.isEmpty());
  QPointer<QQuickItem> card = find("finding-" + stoppable);
  ASSERT_TRUE(card);
  daemon.kill(SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store_->link().isConnected(); }, kWaitMs));
  EXPECT_FALSE(find("scanButton")->isEnabled());
  click(find("stopButton", card));
  ASSERT_TRUE(QTest::qWaitFor([&] { return card && !card->property("busy").toBool(); }, kWaitMs));
  EXPECT_TRUE(card->property("error").toString().startsWith("Ça n'a pas marché : "))
      << card->property("error").toString().toStdString();
  EXPECT_TRUE(card->isEnabled());
}

// Not a check: scripts/screenshots.sh sets CORVANE_SCREENSHOTS and looks at the pictures:
// the whole column, before and after the late alarm and with every finding answered.
TEST_F(MonMacWindow, Screenshots) {
  const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOTS");
  if (dir.isEmpty()) GTEST_SKIP() << "CORVANE_SCREENSHOTS not set";
  ASSERT_NO_FATAL_FAILURE(open());
  auto shoot = [&](const QString& name) {
    auto* column = view_->property("contentColumn").value<QQuickItem*>();
    settle();
    window_->resize(window_->width(), int(std::ceil(column->implicitHeight())));
    settle();
    QTest::qWait(200);  // the spinners and the hover animation settle
    EXPECT_TRUE(window_->grabWindow().save(dir + "/monmac-" + name + ".png")) << name.toStdString();
    window_->resize(1000, 760);
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return findingIDs().size() == 1 && !model_->startupGroupList().empty(); }, kWaitMs));
  // The late alarm is not there yet.
  shoot("before-alarm");
  ASSERT_TRUE(QTest::qWaitFor([&] { return findingIDs().size() == 2; }, kWaitMs));
  shoot("after-alarm");
  view_->setProperty("hovered", "startup");
  shoot("hovered");
  view_->setProperty("hovered", "");
  for (const auto& id : findingIDs()) {
    std::optional<Result<Alert>> done;
    store_->act(id, id == "a-helper-0001" ? AlertAction::stop : AlertAction::approve,
                [&](Result<Alert> r) { done = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, kWaitMs));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return findingIDs().empty(); }, kWaitMs));
  shoot("answered");
  // The narrowest window: every domain's title whole.
  window_->resize(860, window_->height());
  shoot("narrowest");
}

}  // namespace
}  // namespace corvane::app
