// The simple presentation's views against the simulated daemon and a scripted link, on the
// offscreen platform, driven through their named controls.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <memory>

#include "Corvane/core/app_store.h"
#include "Corvane/ui/app_context.h"
#include "Corvane/ui/look.h"
#include "Corvane/ui/simple_alert_model.h"
#include "Corvane/ui/simple_menu_model.h"
#include "Corvane/ui/simple_settings_model.h"
#include "Corvane/ui/view_harness.h"
#include "Corvane/ui/window_manager.h"
#include "Corvane/ui/wrong_copy_model.h"

namespace corvane::app {
namespace {

bool waitFor(const std::function<bool()>& done, int ms = 20000) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited > ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// Every QML warning fails the test (a binding on a missing value, a broken type).
QStringList qmlWarnings;
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // The offscreen platform notes what it cannot do with windows.
  if (msg.startsWith("This plugin does not support")) return;
  qmlWarnings << msg;
}

using Handler = std::function<Result<std::string>(const DaemonTransport::Params&)>;

// A link scripted by the test: answers from handlers, reports what the test says.
class FakeLink : public DaemonTransport {
 public:
  std::map<std::string, Handler>* handlers = nullptr;
  std::string endpoint() const override { return "fake"; }
  void start() override {}
  void stop() override {}
  void call(const std::string& method, const Params& params, double, Done done) override {
    auto it = handlers->find(method);
    Result<std::string> r = it == handlers->end()
                                ? Result<std::string>(Fail("méthode inconnue : " + method))
                                : it->second(params);
    // Later, and never once the link is gone (with its store).
    QTimer::singleShot(0, this, [done, r] { done(r); });
  }
  void report(LinkState s) {
    QTimer::singleShot(0, this, [this, s] {
      if (onLink) onLink(s);
    });
  }
};

Handler reply(std::string json) {
  return [json](const DaemonTransport::Params&) -> Result<std::string> { return json; };
}

Alert makeAlert(std::string id, Level level, std::string rule, std::string kind, std::string name,
                int ageSecs) {
  Alert a;
  a.id = std::move(id);
  a.rule = std::move(rule);
  a.level = level;
  a.title = "Titre " + a.id;
  a.summary = "Résumé " + a.id;
  a.at = QDateTime::currentDateTimeUtc().addSecs(-ageSecs);
  if (!kind.empty()) {
    Item i;
    i.kind = Kind{std::move(kind)};
    i.key = name;
    i.name = name;
    i.path = "/Library/LaunchDaemons/" + name + ".plist";
    a.items.push_back(i);
  }
  return a;
}

// Runs a view's engine with a store and fake system services.
class SimpleViews : public ::testing::Test {
 protected:
  FakeDefaults defaults;
  Preferences prefs{defaults};
  QQmlEngine engine;
  WindowManager windows{engine, prefs};
  ViewServices services;
  std::unique_ptr<AppStore> store;
  std::map<std::string, Handler> handlers;
  FakeLink* link = nullptr;
  std::vector<std::string> openedURLs, removedNotifications;
  int copyOpened = 0, permissionAsks = 0, quits = 0;
  bool copyExists = true, inApplications = false, installed = true;
  NotificationState notif{2, 1};
  class NoRunner : public PrivilegedRunner {
    void run(const std::string&, const std::string&, std::function<void(Status)> done) override {
      done(Fail("refusé"));
    }
  } runner;
  ServiceInstaller installer{runner, "/Applications/Corvane.app"};

  QtMessageHandler previous_ = nullptr;
  void TearDown() override {
    qInstallMessageHandler(previous_);
    EXPECT_TRUE(qmlWarnings.isEmpty()) << qmlWarnings.join("\n").toStdString();
  }
  void SetUp() override {
    loadAppFonts();
    qmlWarnings.clear();
    previous_ = qInstallMessageHandler(collectWarnings);
    services.prefs = &prefs;
    services.windows = &windows;
    services.workspace.openURL = [this](const std::string& u) { openedURLs.push_back(u); };
    services.workspace.reveal = [this](const std::string& p) { openedURLs.push_back(p); };
    services.removeDeliveredNotification = [this](const std::string& id) {
      removedNotifications.push_back(id);
    };
    services.inApplicationsFolder = [this] { return inApplications; };
    services.applicationsCopyExists = [this] { return copyExists; };
    services.openApplicationsCopyAndQuit = [this] { ++copyOpened; };
    services.notificationState = [this](std::function<void(NotificationState)> done) {
      done(notif);
    };
    services.requestNotifications = [this](std::function<void()> done) {
      ++permissionAsks;
      notif.authorization = 2;
      done();
    };
    services.quit = [this] { ++quits; };
    services.shortVersion = "1.4.0";
    installContext(engine, &services);
  }

  // The simulated daemon of mock mode, as the app runs with -mock.
  void startMock() {
    AppStoreDeps deps;
    deps.defaults = &defaults;
    deps.env.arguments = {"-mock"};
    deps.env.getenv = [](const char*) { return std::nullopt; };
    deps.mockLatency = 0.01;
    store = std::make_unique<AppStore>(std::move(deps));
    services.store = store.get();
    store->start();
  }

  // A socket link scripted by the handlers; reports nothing until told.
  void startScripted(std::optional<DaemonStatus> status, std::vector<Alert> open) {
    if (status) handlers["status"] = reply(encodeRecord(*status));
    handlers["alerts"] = reply(encodeRecord(open));
    handlers["counts"] = reply("{}");
    handlers["channels"] = reply("{}");
    AppStoreDeps deps;
    deps.defaults = &defaults;
    deps.env.arguments = {};
    deps.env.getenv = [](const char*) { return std::nullopt; };
    deps.makeSocketLink = [this](const std::string&) -> std::unique_ptr<DaemonTransport> {
      auto l = std::make_unique<FakeLink>();
      l->handlers = &handlers;
      link = l.get();
      return l;
    };
    deps.installer = &installer;
    deps.serviceInstalled = [this] { return installed; };
    deps.appVersion = [] { return std::optional<std::string>("1.4.0"); };
    store = std::make_unique<AppStore>(std::move(deps));
    services.store = store.get();
    store->start();
  }
  void connectLink() {
    link->report(LinkState::connected());
    ASSERT_TRUE(waitFor([&] { return store->link().isConnected() && store->status(); }));
    QTest::qWait(50);
  }

  std::unique_ptr<QObject> make(const QString& file, const QVariantMap& props = {}) {
    QQmlComponent c(&engine, QUrl("qrc:/Corvane/UI/" + file));
    std::unique_ptr<QObject> o(c.createWithInitialProperties(props));
    EXPECT_TRUE(o) << c.errorString().toStdString();
    return o;
  }
};

QObject* named(QObject* root, const QString& name) {
  if (!root) return nullptr;
  if (auto* w = qobject_cast<QQuickWindow*>(root)) return named(w->contentItem(), name);
  if (root->objectName() == name) return root;
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    for (QQuickItem* c : item->childItems())
      if (QObject* o = named(c, name)) return o;
  }
  for (QObject* c : root->children())
    if (QObject* o = named(c, name)) return o;
  return nullptr;
}
void allNamed(QObject* root, const QString& name, std::vector<QObject*>& out) {
  auto* item = qobject_cast<QQuickItem*>(root);
  if (!item) return;
  if (item->objectName() == name && item->isVisible()) out.push_back(item);
  for (QQuickItem* c : item->childItems()) allNamed(c, name, out);
}
QString textOf(QObject* root, const QString& name) {
  QObject* o = named(root, name);
  return o ? testing::ViewHarness::textOf(o) : QString("<none: " + name + ">");
}
bool shown(QObject* root, const QString& name) {
  auto* o = qobject_cast<QQuickItem*>(named(root, name));
  return o && o->isVisible();
}
void click(QObject* root, const QString& name) {
  QObject* o = named(root, name);
  ASSERT_TRUE(o) << name.toStdString();
  ASSERT_TRUE(o->property("enabled").toBool()) << name.toStdString();
  QMetaObject::invokeMethod(o, "clicked");
}

TEST_F(SimpleViews, PanelSentenceAndRankingFollowTheScenario) {
  startMock();
  auto win = make("PanelWindow.qml");
  ASSERT_TRUE(win);
  ASSERT_TRUE(waitFor([&] { return store->link().isConnected() && !store->openAlerts().empty(); }));
  // At first one open alert on a listening port: worth checking, nothing urgent.
  ASSERT_TRUE(
      waitFor([&] { return textOf(win.get(), "findingsHeading") == "1 chose à regarder"; }));
  EXPECT_EQ(textOf(win.get(), "heroTitle"), "Votre Mac va bien");
  EXPECT_TRUE(shown(win.get(), "statusCard"));
  EXPECT_FALSE(shown(win.get(), "wrongCopyCard"));  // mock mode, wherever the app runs
  std::vector<QObject*> rows;
  allNamed(qobject_cast<QQuickWindow*>(win.get())->contentItem(), "findingRow", rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(textOf(rows[0], "findingChip"), "À faire");
  // The late alarm comes first once it arrives, and turns the sentence.
  ASSERT_TRUE(waitFor([&] { return store->openAlerts().size() == 2; }));
  ASSERT_TRUE(
      waitFor([&] { return textOf(win.get(), "findingsHeading") == "2 choses à regarder"; }));
  EXPECT_EQ(textOf(win.get(), "heroTitle"), "À regarder maintenant");
  rows.clear();
  allNamed(qobject_cast<QQuickWindow*>(win.get())->contentItem(), "findingRow", rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(textOf(rows[0], "findingChip"), "Urgent");
  EXPECT_EQ(textOf(rows[0], "findingHeadline"),
            "Un programme veut se lancer à chaque démarrage, avec tous les droits");
  EXPECT_EQ(textOf(rows[1], "findingChip"), "À faire");
  EXPECT_EQ(textOf(win.get(), "footerText"), "Aucun téléphone relié");
}

TEST_F(SimpleViews, WrongCopyCardTextsAndButton) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists);
    copyExists = exists;
    auto card = make("WrongCopyCard.qml");
    ASSERT_TRUE(card);
    EXPECT_EQ(textOf(card.get(), "wrongCopyTitle"), "Ce n'est pas la bonne copie de Corvane");
    EXPECT_EQ(textOf(card.get(), "wrongCopyMessage"),
              exists ? "Celle-ci n'est pas dans le dossier Applications. Elle ne peut rien "
                       "installer ni mettre à jour."
                     : "Glissez Corvane dans le dossier Applications, puis ouvrez-le depuis là.");
    EXPECT_EQ(named(card.get(), "openRightCopy")->property("visible").toBool(), exists);
    if (exists) click(card.get(), "openRightCopy");
  }
  EXPECT_EQ(copyOpened, 1);
}

TEST_F(SimpleViews, WrongCopyStandsAloneWhileDownAndAboveTheStatusWhenConnected) {
  DaemonStatus st;
  st.version = "1.4.0";
  startScripted(st, {});
  auto win = make("PanelWindow.qml");
  ASSERT_TRUE(win);
  link->report(LinkState::down("refusé"));
  ASSERT_TRUE(waitFor([&] { return store->link().state == LinkState::Case::down; }));
  QTest::qWait(20);
  EXPECT_TRUE(shown(win.get(), "wrongCopyCard"));
  EXPECT_FALSE(shown(win.get(), "serviceCard"));
  EXPECT_FALSE(shown(win.get(), "statusCard"));
  EXPECT_EQ(textOf(win.get(), "footerText"), "Surveillance arrêtée");
  connectLink();
  EXPECT_TRUE(shown(win.get(), "wrongCopyCard"));
  EXPECT_TRUE(shown(win.get(), "statusCard"));
  EXPECT_EQ(textOf(win.get(), "heroTitle"), "Votre Mac est protégé");
  EXPECT_EQ(textOf(win.get(), "findingsEmpty"),
            "Rien à faire. Corvane vous prévient dès que quelque chose change.");
  EXPECT_FALSE(shown(win.get(), "findingsHeading"));
}

TEST_F(SimpleViews, ServiceCardByLinkAndInstallation) {
  inApplications = true;
  startScripted(std::nullopt, {});
  SimpleMenuModel m;
  m.attach(&services);
  struct Case {
    const char* name;
    LinkState link;
    bool installed;
    const char* title;
    const char* subtitle;
    bool button;
    const char* label;
  } cases[] = {
      {"connecting", LinkState::connecting(), true, "Connexion…",
       "Tant qu'elle est arrêtée, le Mac n'est pas surveillé.", false, "Relancer la surveillance"},
      {"connecting, not installed", LinkState::connecting(), false, "Connexion…",
       "Il reste une étape : installer la surveillance.", false, "Installer"},
      {"down", LinkState::down("x"), true, "La surveillance est arrêtée",
       "Tant qu'elle est arrêtée, le Mac n'est pas surveillé.", true, "Relancer la surveillance"},
      {"down, not installed", LinkState::down("x"), false, "Corvane n'est pas encore installé",
       "Il reste une étape : installer la surveillance.", true, "Installer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installed = c.installed;
    store->recheckServiceInstalled();
    link->report(c.link);
    ASSERT_TRUE(waitFor([&] { return store->link() == c.link; }));
    EXPECT_TRUE(m.showServiceCard());
    EXPECT_FALSE(m.showWrongCopy());
    EXPECT_EQ(m.serviceTitle(), c.title);
    EXPECT_EQ(m.serviceSubtitle(), c.subtitle);
    EXPECT_EQ(m.serviceButtonShown(), c.button);
    EXPECT_EQ(m.serviceButtonLabel(), c.label);
  }
  // Not installed: the button opens the onboarding window.
  m.serviceAction();
  EXPECT_TRUE(windows.window("onboarding"));
}

TEST_F(SimpleViews, FindingsListFourAndCountTheRest) {
  std::vector<Alert> open;
  for (int i = 0; i < 5; ++i)
    open.push_back(makeAlert("s" + std::to_string(i), Level::summary, "ID2", "launch_agent",
                             "com.example.a" + std::to_string(i), 100 + i));
  open.push_back(makeAlert("secret", Level::summary, "ID21", "secret", "github_pat", 500));
  DaemonStatus st;
  st.lastScan = QDateTime::currentDateTimeUtc();
  st.phones = 2;
  startScripted(st, open);
  SimpleMenuModel m;
  m.attach(&services);
  connectLink();
  EXPECT_EQ(m.findingsHeading(), "6 choses à regarder");
  const QVariantList rows = m.findings();
  ASSERT_EQ(rows.size(), 4);
  // The secret summary ranks with alerts, before the start-up tips, which keep newest first.
  EXPECT_EQ(rows[0].toMap()["id"], "secret");
  EXPECT_EQ(rows[0].toMap()["chip"], "À faire");
  EXPECT_EQ(rows[1].toMap()["id"], "s0");
  EXPECT_EQ(rows[1].toMap()["chip"], "Conseil");
  EXPECT_EQ(m.moreText(), "et 2 autres dans « Mon Mac »");
  EXPECT_EQ(m.footerText(), "Téléphone relié · alertes actives");
  EXPECT_TRUE(m.phoneLinked());
  EXPECT_EQ(store->openAlerts().front().id, "s0");  // the store's own order is left alone
  // The subtitle's age moves on with the 15-second tick alone.
  const QDateTime scan = *store->status()->lastScan;
  m.clock = [&] { return scan.addSecs(59); };
  m.tick();
  EXPECT_EQ(m.subtitle(), "Vérifié il y a 59 s.");
  m.clock = [&] { return scan.addSecs(74); };
  m.tick();
  EXPECT_EQ(m.subtitle(), "Vérifié il y a 1 min.");
}

TEST_F(SimpleViews, StopInTheAlertWindowStopsTheAlarm) {
  startMock();
  const std::string id = "a-helper-0001";
  ASSERT_TRUE(waitFor([&] { return store->known().count(id) != 0; }));
  windows.openAlert(QString::fromStdString(id), 0);
  QQuickWindow* w = windows.window("alert:a-helper-0001");
  ASSERT_TRUE(w);
  ASSERT_TRUE(waitFor([&] { return shown(w->contentItem(), "remedyButton"); }));
  EXPECT_EQ(textOf(w->contentItem(), "remedyButton"), "Je ne le connais pas : l'arrêter");
  EXPECT_TRUE(textOf(w->contentItem(), "headerText").startsWith("Alarme · "));
  EXPECT_EQ(textOf(w->contentItem(), "keepButton"), "C'est réglé");
  click(w->contentItem(), "remedyButton");
  ASSERT_TRUE(waitFor([&] { return store->known().at(id).status == AlertStatus::stopped; }));
  ASSERT_TRUE(waitFor([&] { return shown(w->contentItem(), "doneText"); }));
  EXPECT_EQ(textOf(w->contentItem(), "doneText"),
            "Arrêté et mis de côté. Vous pouvez le remettre depuis « Mon Mac ».");
  ASSERT_TRUE(waitFor([&] { return !removedNotifications.empty(); }));
  EXPECT_EQ(removedNotifications, std::vector<std::string>{id});
  // The window closes a moment later.
  EXPECT_TRUE(waitFor([&] { return windows.window("alert:a-helper-0001") == nullptr; }));
}

TEST_F(SimpleViews, SettingsRemedyOpensItsPaneAndTheWindowStays) {
  startMock();
  const std::string id = "a-port-0002";
  ASSERT_TRUE(waitFor([&] { return store->known().count(id) != 0; }));
  windows.openAlert(QString::fromStdString(id), 0);
  QQuickWindow* w = windows.window("alert:a-port-0002");
  ASSERT_TRUE(w);
  ASSERT_TRUE(waitFor([&] { return shown(w->contentItem(), "remedyButton"); }));
  EXPECT_EQ(textOf(w->contentItem(), "remedyButton"), "Ouvrir le partage");
  EXPECT_TRUE(textOf(w->contentItem(), "headerText").startsWith("À faire · "));
  click(w->contentItem(), "remedyButton");
  EXPECT_EQ(openedURLs,
            std::vector<std::string>{"x-apple.systempreferences:com.apple.preferences.sharing"});
  QTest::qWait(50);
  EXPECT_TRUE(windows.window("alert:a-port-0002"));
  EXPECT_TRUE(named(w->contentItem(), "remedyButton")->property("enabled").toBool());
  EXPECT_EQ(store->known().at(id).status, AlertStatus::open);
}

TEST_F(SimpleViews, TechnicalDetailsReopenTheAlertInTheExpertWindow) {
  startMock();
  ASSERT_TRUE(waitFor([&] { return store->known().count("a-port-0002") != 0; }));
  windows.openAlert("a-port-0002", 0);
  QQuickWindow* simple = windows.window("alert:a-port-0002");
  ASSERT_TRUE(simple);
  ASSERT_TRUE(waitFor([&] { return shown(simple->contentItem(), "detailsButton"); }));
  EXPECT_EQ(simple->width(), 580);
  click(simple->contentItem(), "detailsButton");
  QQuickWindow* expert = windows.window("alert:a-port-0002");
  ASSERT_TRUE(expert);
  EXPECT_NE(expert, simple);
  EXPECT_EQ(expert->width(), 880);
}

TEST_F(SimpleViews, FailedDecisionShowsTheDaemonsWordsAndButtonsComeBack) {
  Alert a = makeAlert("k1", Level::alert, "ID16", "protection", "protection:firewall", 60);
  startScripted(DaemonStatus{}, {a});
  handlers["approve"] = [](const DaemonTransport::Params&) -> Result<std::string> {
    return Fail("l'alerte n'est plus ouverte");
  };
  connectLink();
  windows.openAlert("k1", 0);
  QQuickWindow* w = windows.window("alert:k1");
  ASSERT_TRUE(w);
  ASSERT_TRUE(waitFor([&] { return shown(w->contentItem(), "keepButton"); }));
  EXPECT_EQ(textOf(w->contentItem(), "keepButton"), "C'est voulu, ne plus le dire");
  click(w->contentItem(), "keepButton");
  ASSERT_TRUE(waitFor([&] { return shown(w->contentItem(), "alertError"); }));
  EXPECT_EQ(named(w->contentItem(), "alertError")->property("text").toString(),
            "Ça n'a pas marché : l'alerte n'est plus ouverte");
  EXPECT_TRUE(named(w->contentItem(), "keepButton")->property("enabled").toBool());
  EXPECT_TRUE(removedNotifications.empty());
}

TEST_F(SimpleViews, MissingAlertSaysItWasSettled) {
  startScripted(DaemonStatus{}, {});
  connectLink();
  windows.openAlert("nothing", 0);
  QQuickWindow* w = windows.window("alert:nothing");
  ASSERT_TRUE(w);
  ASSERT_TRUE(waitFor([&] { return shown(w->contentItem(), "missingText"); }));
  EXPECT_EQ(textOf(w->contentItem(), "missingText"), "Cette alerte a déjà été réglée.");
  EXPECT_FALSE(shown(w->contentItem(), "detailsButton"));
}

TEST_F(SimpleViews, DaemonTextsShowAsTheirCharacters) {
  const std::string markup = "<img src=x onerror=1><b>gras</b>&amp;";
  Alert a = makeAlert("m1", Level::alert, "X9", "launch_agent", markup, 30);
  a.detail = TextMap{{"headline", markup}, {"explain", markup}};
  startScripted(DaemonStatus{}, {a});
  connectLink();
  auto panel = make("SimpleMenu.qml");
  windows.openAlert("m1", 0);
  QQuickWindow* w = windows.window("alert:m1");
  ASSERT_TRUE(panel && w);
  ASSERT_TRUE(waitFor([&] { return shown(w->contentItem(), "keepButton"); }));
  int withMarkup = 0;
  std::function<void(QQuickItem*)> visit = [&](QQuickItem* i) {
    // The wordmark tile styles its own fixed text.
    if (i->inherits("QQuickText") && !i->property("text").toString().contains("cor</font>")) {
      EXPECT_EQ(i->property("textFormat").toInt(), 0)
          << i->property("text").toString().toStdString();
      if (i->property("text").toString().contains(QString::fromStdString(markup))) ++withMarkup;
    }
    for (QQuickItem* c : i->childItems()) visit(c);
  };
  visit(qobject_cast<QQuickItem*>(panel.get()));
  visit(w->contentItem());
  // The headline in the panel's row and the window, the explanation, the identity line.
  EXPECT_GE(withMarkup, 4);
}

TEST_F(SimpleViews, SettingsTexts) {
  startMock();
  SimpleSettingsModel m;
  m.attach(&services);
  ASSERT_TRUE(waitFor([&] { return store->link().isConnected(); }));
  EXPECT_EQ(m.monitoringTitle(), "La surveillance est active");
  EXPECT_EQ(m.monitoringDot(), "greenSoft");
  EXPECT_TRUE(m.offersRestart());
  EXPECT_FALSE(m.restartEnabled());  // demonstration mode
  EXPECT_FALSE(m.offersUninstall());
  EXPECT_EQ(m.versionText(), "Corvane 1.4.0");
  EXPECT_TRUE(m.resetEnabled());
  // Screen alerts: never asked → the request; refused → the app's notification settings.
  notif = {0, 0};
  m.refreshNotificationState();
  EXPECT_FALSE(m.notificationsAllowed());
  m.allowNotifications();
  EXPECT_EQ(permissionAsks, 1);
  EXPECT_TRUE(m.notificationsAllowed());
  notif = {1, 0};
  m.refreshNotificationState();
  m.allowNotifications();
  EXPECT_EQ(openedURLs, std::vector<std::string>{kNotificationSettingsURL});
  EXPECT_FALSE(m.notificationsAllowed());
  // A fresh reference through the simulated daemon.
  m.resetBaseline();
  EXPECT_TRUE(m.busy());
  EXPECT_FALSE(m.resetEnabled());
  ASSERT_TRUE(waitFor([&] { return !m.busy(); }));
  EXPECT_EQ(m.message().toString(), "C'est fait.");
  EXPECT_FALSE(m.errorText().isValid());
}

TEST_F(SimpleViews, ResetGoesThroughItsConfirmation) {
  startMock();
  ASSERT_TRUE(waitFor([&] { return store->link().isConnected(); }));
  windows.openSettings();
  QQuickWindow* w = windows.window("settings");
  ASSERT_TRUE(w);
  QObject* dialog = named(w->contentItem(), "confirmReset");
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->property("visible").toBool());
  click(w->contentItem(), "resetButton");
  EXPECT_TRUE(dialog->property("visible").toBool());
  click(dialog, "cancelButton");  // cancelling changes nothing
  EXPECT_FALSE(dialog->property("visible").toBool());
  click(w->contentItem(), "resetButton");
  click(dialog, "confirmButton");
  EXPECT_FALSE(dialog->property("visible").toBool());
  ASSERT_TRUE(waitFor([&] { return shown(w->contentItem(), "resetMessage"); }));
  EXPECT_EQ(textOf(w->contentItem(), "resetMessage"), "C'est fait.");
  EXPECT_FALSE(shown(w->contentItem(), "uninstallButton"));  // demonstration mode
}

TEST_F(SimpleViews, SettingsPhonesAndFailures) {
  startScripted(DaemonStatus{}, {});
  SimpleSettingsModel m;
  m.attach(&services);
  EXPECT_EQ(m.phonesTitle(), "Aucun téléphone relié");
  EXPECT_FALSE(m.phonesLinked());
  EXPECT_FALSE(m.resetEnabled());  // not connected
  EXPECT_EQ(m.monitoringDetail(), "Un instant…");
  for (auto [n, title] : {std::pair<int, const char*>{1, "Votre téléphone est relié"},
                          {3, "3 téléphones sont reliés"}}) {
    DaemonStatus st;
    st.phones = n;
    handlers["status"] = reply(encodeRecord(st));
    link->report(LinkState::connected());
    ASSERT_TRUE(waitFor([&] { return store->status() && store->status()->phones == n; }));
    EXPECT_EQ(m.phonesTitle(), title);
    EXPECT_EQ(m.phonesDetail(), "Les alarmes arrivent aussi dans Corvane sur le téléphone.");
  }
  handlers["baseline"] = [](const DaemonTransport::Params&) -> Result<std::string> {
    return Fail("référence impossible");
  };
  m.resetBaseline();
  ASSERT_TRUE(waitFor([&] { return !m.busy(); }));
  EXPECT_EQ(m.errorText().toString(), "Ça n'a pas marché : référence impossible");
  EXPECT_FALSE(m.message().isValid());
  // A failed restart wins over the store's own text.
  m.restart();
  ASSERT_TRUE(waitFor([&] { return !m.busy(); }));
  EXPECT_TRUE(m.errorText().toString().startsWith("Ça n'a pas marché : "));
  EXPECT_TRUE(m.offersUninstall());
}

TEST_F(SimpleViews, SwitchingToExpertReopensTheSettingsInTheExpertPresentation) {
  startMock();
  windows.openSettings();
  QQuickWindow* w = windows.window("settings");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width(), 580);
  QObject* toggle = named(w->contentItem(), "expertSwitch");
  ASSERT_TRUE(toggle);
  QMetaObject::invokeMethod(toggle, "toggled", Q_ARG(bool, true));
  EXPECT_TRUE(prefs.expertMode());
  ASSERT_TRUE(waitFor([&] {
    QQuickWindow* s = windows.window("settings");
    return s && s != w && s->width() == 560;
  }));
}

// Not a check: scripts/screenshots.sh sets CORVANE_SCREENSHOTS to a folder and looks at the
// pictures this leaves there.
class SimpleScreenshots : public SimpleViews {
 protected:
  QString dir = qEnvironmentVariable("CORVANE_SCREENSHOTS");
  void save(QQuickWindow* w, const QString& name) {
    ASSERT_TRUE(w);
    w->show();
    // Canvases paint on later frames.
    QTest::qWait(300);
    EXPECT_TRUE(w->grabWindow().save(dir + "/" + name + ".png")) << name.toStdString();
  }
};

TEST_F(SimpleScreenshots, Screenshots) {
  if (dir.isEmpty()) GTEST_SKIP() << "CORVANE_SCREENSHOTS not set";
  QDir().mkpath(dir);
  {
    // Normal, with the scenario's alarm; then the alert windows and the settings.
    startMock();
    auto win = make("PanelWindow.qml");
    ASSERT_TRUE(waitFor([&] { return store->openAlerts().size() == 2; }));
    QTest::qWait(100);
    save(qobject_cast<QQuickWindow*>(win.get()), "simple-panel-normal");
    windows.openAlert("a-helper-0001", 0);
    QTest::qWait(200);
    save(windows.window("alert:a-helper-0001"), "simple-alert-alarm");
    windows.openSettings();
    QTest::qWait(200);
    save(windows.window("settings"), "simple-settings");
    windows.closeWindow("alert:a-helper-0001");
    windows.closeWindow("settings");
  }
}

TEST_F(SimpleScreenshots, ScreenshotsOfTheOtherSituations) {
  if (dir.isEmpty()) GTEST_SKIP() << "CORVANE_SCREENSHOTS not set";
  QDir().mkpath(dir);
  // A summary on a login item: the settings remedy, in the summary's tone.
  Alert tip = makeAlert("tip", Level::summary, "ID2", "login_item", "Dropbox", 7200);
  tip.items[0].path = "/Applications/Dropbox.app";
  DaemonStatus st;
  st.version = "1.2.0";
  st.phones = 1;
  st.lastScan = QDateTime::currentDateTimeUtc().addSecs(-300);
  startScripted(st, {tip});
  auto win = make("PanelWindow.qml");
  auto* panel = qobject_cast<QQuickWindow*>(win.get());
  // Service stopped (right copy).
  inApplications = true;
  link->report(LinkState::down("Le service Corvane ne répond pas."));
  ASSERT_TRUE(waitFor([&] { return store->link().state == LinkState::Case::down; }));
  save(panel, "simple-panel-stopped");
  // Connected with a newer app than the service: the update card.
  connectLink();
  save(panel, "simple-panel-update");
  windows.openAlert("tip", 0);
  QTest::qWait(200);
  save(windows.window("alert:tip"), "simple-alert-summary-settings");
  windows.closeWindow("alert:tip");
  // Wrong copy (which also offers no update).
  inApplications = false;
  st.version = "1.4.0";
  handlers["status"] = reply(encodeRecord(st));
  link->report(LinkState::down("x"));
  ASSERT_TRUE(waitFor([&] { return store->link().state == LinkState::Case::down; }));
  link->report(LinkState::connected());
  ASSERT_TRUE(waitFor([&] { return store->link().isConnected(); }));
  save(panel, "simple-panel-wrong-copy");
}

}  // namespace
}  // namespace corvane::app
