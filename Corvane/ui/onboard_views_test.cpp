// The first-use, pairing, channels and expert settings windows, driven through their controls
// on the offscreen platform: against the simulated daemon, with the notification settings
// read from a notification service of the test's own on a private session bus.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <fstream>
#include <mutex>

#include "Corvane/core/mock_daemon.h"
#include "Corvane/core/real_daemon_test.h"
#include "Corvane/core/socket_daemon.h"
#include "Corvane/ui/app_context.h"
#include "Corvane/ui/channels_model.h"
#include "Corvane/ui/look.h"
#include "Corvane/ui/onboarding_model.h"
#include "Corvane/ui/pairing_model.h"
#include "Corvane/ui/settings_model.h"
#include "Corvane/ui/view_harness.h"
#include "Corvane/ui/window_manager.h"
#include "internal/notify/hub_fixture.h"

// Texts in failure messages as text.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace corvane::app {
namespace {

constexpr int kWaitMs = 60000;

// A notification service whose capabilities the test changes: with "actions" the app's
// notifications are alerts that keep their buttons, without them banners.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList capabilities = {"body"};

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString&, const QString&,
              const QStringList&, const QVariantMap&, int) {
    return ++next_;
  }
  void CloseNotification(uint) {}
  QStringList GetCapabilities() { return capabilities; }

 private:
  uint next_ = 0;
};

// The simulated daemon behind a socket link's place, keeping every request it is sent.
class RecordingDaemon : public MockDaemon {
 public:
  using MockDaemon::MockDaemon;
  std::vector<std::pair<std::string, Params>> calls;
  void call(const std::string& method, const Params& params, double timeout, Done done) override {
    calls.emplace_back(method, params);
    MockDaemon::call(method, params, timeout, std::move(done));
  }
};

class ScriptedRunner : public PrivilegedRunner {
 public:
  std::optional<std::string> failure;  // none: the command succeeds
  std::function<void()> onRun;
  int runs = 0;
  void run(const std::string&, const std::string&,
           std::function<void(corvane::Status)> done) override {
    ++runs;
    if (onRun) onRun();
    auto f = failure;
    postToMain([done, f] { done(f ? corvane::Status(Fail(ErrorCode::kExit, *f)) : Status{}); });
  }
};

// Every warning of the views fails the test; the offscreen platform's notes on what it
// cannot do (raise a window, size hints) are not the views'.
std::mutex warningsLock;
QStringList warnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (msg.startsWith("This plugin does not support")) return;
  std::lock_guard lock(warningsLock);
  warnings << msg;
}

class OnboardViews : public ::testing::Test {
 protected:
  void SetUp() override {
    loadAppFonts();
    {
      std::lock_guard lock(warningsLock);
      warnings.clear();
    }
    previous_ = qInstallMessageHandler(collect);
    bus_.setProgram("dbus-daemon");
    bus_.setArguments({"--session", "--nofork", "--print-address=1"});
    bus_.start();
    ASSERT_TRUE(bus_.waitForStarted(10000)) << "dbus-daemon (Debian's dbus) is needed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus_.canReadLine(); }, kWaitMs));
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "client"));
    ASSERT_TRUE(client_->isConnected());
    notifier_ = std::make_unique<Notifier>(defaults_, *client_);
  }
  void TearDown() override {
    wm_.reset();
    engine_.reset();
    store_.reset();
    notifier_.reset();
    if (server_) {
      QDBusConnection::disconnectFromBus("server");
      server_.reset();
    }
    client_.reset();
    QDBusConnection::disconnectFromBus("client");
    bus_.kill();
    bus_.waitForFinished();
    qInstallMessageHandler(previous_);
    std::lock_guard lock(warningsLock);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
  }

  // The notification service appears on the bus (until then the app reads a refusal).
  void startNotificationService(QStringList capabilities) {
    QDBusConnection server = QDBusConnection::connectToBus(address_, "server");
    ASSERT_TRUE(server.isConnected());
    server_ = std::make_unique<FakeNotificationServer>();
    server_->capabilities = std::move(capabilities);
    ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", server_.get(),
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
  }

  // mock: the simulated daemon of mock mode; otherwise socket links that are simulated
  // daemons recording their requests.
  void makeApp(bool mock, std::map<std::string, std::string> env = {}) {
    AppStoreDeps deps;
    deps.defaults = &defaults_;
    deps.env.arguments =
        mock ? std::vector<std::string>{"-mock", "-fresh"} : std::vector<std::string>{};
    deps.env.getenv = [env](const char* n) -> std::optional<std::string> {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    deps.makeSocketLink = [this](const std::string& path) -> std::unique_ptr<DaemonTransport> {
      paths_.push_back(path);
      if (realLinks_) return std::make_unique<SocketDaemon>(path);
      auto d =
          std::make_unique<RecordingDaemon>(freshLinks_, QDateTime::currentDateTimeUtc(), 0.01);
      link_ = d.get();
      return d;
    };
    deps.installer = &installer_;
    deps.serviceInstalled = [this] { return installed_; };
    deps.appVersion = [] { return std::optional<std::string>("0.1.0"); };
    deps.mockLatency = 0.01;
    store_ = std::make_unique<AppStore>(std::move(deps));
    engine_ = std::make_unique<QQmlEngine>();
    wm_ = std::make_unique<WindowManager>(*engine_, prefs_);
    services_.store = store_.get();
    services_.prefs = &prefs_;
    services_.windows = wm_.get();
    services_.notificationState = [this](std::function<void(NotificationState)> done) {
      notifier_->currentState(std::move(done));
    };
    services_.requestNotifications = [this](std::function<void()> done) {
      ++permissionRequests_;
      postToMain(done);
    };
    services_.workspace.openURL = [this](const std::string& u) { opened_.push_back(u); };
    services_.workspace.reveal = [this](const std::string& p) { revealed_.push_back(p); };
    services_.quit = [this] { ++quits_; };
    services_.shortVersion = "0.4";
    installContext(*engine_, &services_);
    store_->start();
  }

  QQuickWindow* window(const QString& id) {
    QQuickWindow* w = wm_->window(id);
    EXPECT_TRUE(w) << id.toStdString();
    return w;
  }
  // The object of that name under root, through both the object and the item trees (the
  // rows a Repeater makes sit in the second only).
  template <typename T = QQuickItem>
  static T* find(QObject* root, const QString& name) {
    if (!root) return nullptr;
    std::vector<QObject*> todo{root};
    while (!todo.empty()) {
      QObject* o = todo.back();
      todo.pop_back();
      if (o != root && o->objectName() == name)
        if (auto* t = qobject_cast<T*>(o)) return t;
      for (QObject* c : o->children()) todo.push_back(c);
      if (auto* item = qobject_cast<QQuickItem*>(o))
        for (QQuickItem* c : item->childItems())
          if (c->parent() != o) todo.push_back(c);
      if (auto* w = qobject_cast<QQuickWindow*>(o)) todo.push_back(w->contentItem());
    }
    return nullptr;
  }
  static QString text(QObject* o) { return o ? testing::ViewHarness::textOf(o) : "<none>"; }
  // Shown: the item and every item it sits in is visible.
  static bool shown(QQuickItem* item) { return item && item->isVisible(); }
  static void click(QQuickItem* item) {
    ASSERT_TRUE(item);
    ASSERT_TRUE(shown(item));
    // A window just fitted to its view places its items at the next polish.
    (void)QQuickTest::qWaitForPolish(item->window(), 5000);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, at.toPoint());
  }
  template <typename T>
  static T* model(QQuickWindow* w, const QString& name) {
    return find<T>(w, name);
  }

  QtMessageHandler previous_ = nullptr;
  QProcess bus_;
  QString address_;
  std::unique_ptr<QDBusConnection> client_;
  std::unique_ptr<FakeNotificationServer> server_;
  FakeDefaults defaults_;
  Preferences prefs_{defaults_};
  ScriptedRunner runner_;
  ServiceInstaller installer_{runner_, "/Applications/Corvane.app"};
  bool installed_ = false;
  bool realLinks_ = false;  // socket links to a real daemon
  bool freshLinks_ = true;  // simulated links start without a reference
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<AppStore> store_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<WindowManager> wm_;
  ViewServices services_;
  std::vector<std::string> paths_;
  RecordingDaemon* link_ = nullptr;
  int permissionRequests_ = 0;
  std::vector<std::string> opened_, revealed_;
  int quits_ = 0;
};

TEST_F(OnboardViews, StepsFollowTheStoreAndTheNotificationService) {
  makeApp(false);
  runner_.onRun = [this] { installed_ = true; };
  wm_->openOnboarding();
  QQuickWindow* w = window("onboarding");
  ASSERT_TRUE(w);
  auto* m = model<OnboardingModel>(w, "onboardingModel");
  ASSERT_TRUE(m);
  EXPECT_EQ(w->width(), 560);
  EXPECT_EQ(m->poll().interval(), 2000);
  auto step = [&](int n) { return find(w, QString("step%1").arg(n)); };

  // Before any answer, with the service's files missing: the first installation.
  EXPECT_EQ(text(find(w, "installText")),
            "Corvane l'installe pour vous. macOS demande le mot de passe d'un administrateur, "
            "une seule fois.");
  EXPECT_EQ(text(find(w, "installButton")), "Installer le service");
  // A daemon answers but its files are missing: the app's copy of the service is offered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return store_->link().isConnected(); }, kWaitMs));
  EXPECT_FALSE(step(1)->property("done").toBool());
  EXPECT_EQ(text(find(w, "installButton")), "Mettre à jour le service");
  EXPECT_TRUE(text(find(w, "installText")).startsWith("Une nouvelle version du service"));
  auto* photo = find(w, "photoButton");
  ASSERT_TRUE(photo);
  EXPECT_FALSE(photo->isEnabled());
  EXPECT_EQ(text(photo), "Prendre la photo");
  EXPECT_EQ(text(find(w, "photoText")), "Rien ne sort du Mac, sauf les alertes.");
  // The install runs the privileged command; the store then finds the service in place.
  click(find(w, "installButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return step(1)->property("done").toBool(); }, kWaitMs));
  EXPECT_EQ(runner_.runs, 1);
  EXPECT_FALSE(shown(find(w, "installButton")));
  EXPECT_EQ(text(find(step(1), "doneLabel")), "Accordé");
  // The simulated Mac grants Full Disk Access; no phone is linked, so the pairing shows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return step(2)->property("done").toBool(); }, kWaitMs));
  EXPECT_FALSE(step(4)->property("done").toBool());
  EXPECT_TRUE(shown(find(step(4), "pairButton")));
  EXPECT_TRUE(photo->isEnabled());
  EXPECT_EQ(photo->property("toolTip").toString(), "");

  // No notification service on the bus: refused.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return shown(find(step(3), "notificationSettingsButton")); }, kWaitMs));
  EXPECT_EQ(text(find(step(3), "notificationHint")),
            "Les notifications sont refusées. Réactivez-les pour Corvane dans Réglages Système > "
            "Notifications.");
  click(find(step(3), "notificationSettingsButton"));
  EXPECT_EQ(opened_, std::vector<std::string>{kNotificationSettingsURL});
  // A service without buttons: banners, picked up by a later tick.
  startNotificationService({"body"});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return text(find(step(3), "notificationHint"))
            .startsWith("Les notifications s'affichent en « Bannières »");
      },
      kWaitMs));
  EXPECT_FALSE(step(3)->property("done").toBool());
  // With buttons the notifications are alerts: the step is done.
  server_->capabilities = {"actions", "body"};
  ASSERT_TRUE(QTest::qWaitFor([&] { return step(3)->property("done").toBool(); }, kWaitMs));
  EXPECT_FALSE(find(step(3), "notificationHint"));
}

TEST_F(OnboardViews, StepButtonsBeforeTheServiceAnswers) {
  makeApp(true);
  wm_->openOnboarding();
  QQuickWindow* w = window("onboarding");
  ASSERT_TRUE(w);
  auto* step2 = find(w, "step2");
  // Connecting: the service is not installed yet, so "Ouvrir" waits for it.
  auto* open = find(step2, "openFullDiskButton");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->isEnabled());
  EXPECT_TRUE(shown(find(step2, "noAnswerHint")));
  auto* photo = find(w, "photoButton");
  EXPECT_EQ(photo->property("toolTip").toString(),
            "Accordez d'abord l'accès complet au disque au service Corvane.");
  // "Ouvrir" opens the pane, then shows the service's program in the Finder.
  auto* m = model<OnboardingModel>(w, "onboardingModel");
  m->openFullDiskAccess();
  EXPECT_EQ(opened_, std::vector<std::string>{kFullDiskAccessURL});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !revealed_.empty(); }, kWaitMs));
  EXPECT_EQ(revealed_, std::vector<std::string>{kInstalledDaemonPath});
  // Not asked yet (the service answers, but this app has never asked): the request button.
  startNotificationService({"actions"});
  services_.notificationState = [](std::function<void(NotificationState)> done) {
    postToMain([done] { done(NotificationState{0, 0}); });
  };
  m->pollTick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(w, "allowNotificationsButton")); }, kWaitMs));
  services_.notificationState = [this](std::function<void(NotificationState)> done) {
    notifier_->currentState(std::move(done));
  };
  click(find(w, "allowNotificationsButton"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return find(w, "step3")->property("done").toBool(); }, kWaitMs));
  EXPECT_EQ(permissionRequests_, 1);
}

TEST_F(OnboardViews, PhotoShowsTheScenariosVerdict) {
  installed_ = true;
  makeApp(true);
  startNotificationService({"actions"});
  wm_->openOnboarding();
  QQuickWindow* w = window("onboarding");
  ASSERT_TRUE(w);
  auto* photo = find(w, "photoButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return photo->isEnabled(); }, kWaitMs));
  click(photo);
  EXPECT_EQ(text(photo), "Photo en cours…");
  EXPECT_FALSE(photo->isEnabled());
  auto* verdict = find(w, "verdictScreen");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(verdict); }, kWaitMs));
  EXPECT_FALSE(shown(find(w, "stepsScreen")));

  const std::vector<Alert> expected =
      MockData{QDateTime::currentDateTimeUtc(), ""}.baselineAlerts();
  ASSERT_GT(expected.size(), 1u);
  const int items = int(store_->status()->items);
  EXPECT_EQ(text(find(verdict, "verdictHeadline")),
            QString("%1 éléments relevés. %2 méritent un regard.").arg(items).arg(expected.size()));
  EXPECT_EQ(text(find(verdict, "verdictExplanation")),
            "Ils étaient déjà là avant Corvane. Approuvez ce que vous reconnaissez ; le reste peut "
            "être arrêté.");
  int clickable = -1;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    auto* row = find(verdict, QString("verdictRow%1").arg(i));
    ASSERT_TRUE(row);
    QStringList shownTexts;
    for (auto* t : row->findChildren<QQuickItem*>())
      if (t->inherits("QQuickText")) shownTexts << text(t);
    EXPECT_EQ(shownTexts, (QStringList{QString::fromStdString(expected[i].title),
                                       QString::fromStdString(expected[i].summary)}));
    if (clickable < 0 && expected[i].level != Level::summary) clickable = int(i);
  }
  // The window grew to the verdict.
  EXPECT_EQ(w->height(), int(std::ceil(w->property("contentHeight").toDouble())));
  // A row opens its alert; the first-use window stays.
  ASSERT_GE(clickable, 0);
  click(find(find(verdict, QString("verdictRow%1").arg(clickable)), "rowArea"));
  EXPECT_TRUE(wm_->window("alert:" + QString::fromStdString(expected[clickable].id)));
  EXPECT_TRUE(wm_->window("onboarding"));
  click(find(verdict, "reviewButton"));
  EXPECT_TRUE(wm_->window("poste"));
  EXPECT_FALSE(wm_->window("onboarding"));
}

TEST_F(OnboardViews, ANewPhotoReplacesTheReference) {
  installed_ = true;
  freshLinks_ = false;
  makeApp(false);
  wm_->openOnboarding();
  QQuickWindow* w = window("onboarding");
  ASSERT_TRUE(w);
  auto* photo = find(w, "photoButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return photo->isEnabled(); }, kWaitMs));
  EXPECT_EQ(text(photo), "Reprendre la photo");
  EXPECT_EQ(text(find(w, "photoText")),
            "Une nouvelle photo remplace l'ancienne et ferme les alertes ouvertes.");
  click(photo);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(w, "verdictScreen")); }, kWaitMs));
  int baselines = 0;
  for (const auto& [method, params] : link_->calls) {
    if (method != "baseline") continue;
    ++baselines;
    EXPECT_EQ(params, (TextMap{{"reset", "true"}}));
  }
  EXPECT_EQ(baselines, 1);
  // Rows of alerts no longer open do nothing.
  auto* m = model<OnboardingModel>(w, "onboardingModel");
  for (int i = 0; i < m->verdict().size(); ++i) {
    const QVariantMap row = m->verdict()[i].toMap();
    if (row["clickable"].toBool()) continue;
    m->openRow(i);
    EXPECT_FALSE(wm_->window("alert:" + row["id"].toString())) << i;
  }
  click(find(w, "laterButton"));
  EXPECT_FALSE(wm_->window("onboarding"));
}

TEST(OnboardingTexts, VerdictHeadlineAndExplanation) {
  EXPECT_EQ(OnboardingModel::summaryText(0, 412),
            "412 éléments relevés. Rien ne mérite un regard.");
  EXPECT_EQ(OnboardingModel::summaryText(1, 412), "412 éléments relevés. 1 mérite un regard.");
  EXPECT_EQ(OnboardingModel::summaryText(7, 412), "412 éléments relevés. 7 méritent un regard.");
  EXPECT_EQ(OnboardingModel::explanationText(0),
            "Rien d'inhabituel. Corvane vous préviendra dès que quelque chose change.");
}

TEST(PairingTexts, CodeInTwoGroupsOfFour) {
  const std::pair<QString, QString> cases[] = {
      {"W3HN9TDZ", "W3HN 9TDZ"},
      {"ABC123", "ABC123"},
      {"ABCDE12345", "ABCDE12345"},
      // Eight characters as the owner sees them, one of them written with two code points.
      {QString::fromUtf8("E\xcc\x81"
                         "COL1234"),
       QString::fromUtf8("E\xcc\x81"
                         "COL 1234")},
      {"", ""},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(PairingModel::groupedCode(in), want) << in.toStdString();
}

TEST_F(OnboardViews, PairingShowsTheCodeInTwoGroupsAndItsExpiry) {
  makeApp(true);
  wm_->openChannels();
  QQuickWindow* w = window("channels");
  ASSERT_TRUE(w);
  auto* card = find(w, "phoneCard");
  auto* button = find(card, "pairButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, kWaitMs));
  EXPECT_EQ(text(button), "Relier mon téléphone");
  // The simulated daemon's hub channel is on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(card, "alreadyLinked")); }, kWaitMs));
  const QDateTime before = QDateTime::currentDateTimeUtc();
  click(button);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(card, "pairCode")); }, kWaitMs));
  EXPECT_EQ(text(find(card, "pairCode")), "W3HN 9TDZ");
  // Valid for a day from the request.
  const QString expiry = text(find(card, "pairExpiry"));
  EXPECT_TRUE(expiry == PairingModel::expiryLine(before.addSecs(86400)) ||
              expiry == PairingModel::expiryLine(before.addSecs(86460)))
      << expiry.toStdString();
  EXPECT_TRUE(expiry.startsWith("Valable jusqu'au ") && expiry.endsWith(", une seule fois."));
  EXPECT_TRUE(shown(find(card, "pairInstructions")));
  EXPECT_FALSE(shown(find(card, "pairExplanation")));
  EXPECT_FALSE(shown(find(card, "alreadyLinked")));
  EXPECT_EQ(text(button), "Nouveau code");
  EXPECT_FALSE(shown(find(card, "pairError")));
}

TEST_F(OnboardViews, ChannelTestSendsItsChannel) {
  makeApp(false);
  startNotificationService({"body"});
  wm_->openChannels();
  QQuickWindow* w = window("channels");
  ASSERT_TRUE(w);
  auto* m = model<ChannelsModel>(w, "channelsModel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->rows().size() == 4; }, kWaitMs));
  QStringList titles;
  for (const QVariant& r : m->rows()) titles << r.toMap()["title"].toString();
  EXPECT_EQ(titles, (QStringList{"Sur ce Mac", "E-mail", "Telegram", "Corvane sur le téléphone"}));
  auto native = [&] { return find(w, "channel-native"); };
  auto email = [&] { return find(w, "channel-email"); };
  auto telegram = [&] { return find(w, "channel-telegram"); };
  // Banners keep the buttons from showing: said on the Mac's own row.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return text(find(native(), "detailLine")).startsWith("Notifications en « Bannières »");
      },
      kWaitMs));
  EXPECT_EQ(text(find(email(), "statePill")), "Inactif");
  EXPECT_FALSE(find(email(), "testButton")->isEnabled());
  EXPECT_EQ(text(find(telegram(), "statePill")), "Actif");

  link_->calls.clear();
  QPointer<QQuickItem> telegramRow = telegram();  // the rows stay as their states change
  click(find(telegram(), "testButton"));
  EXPECT_FALSE(find(native(), "testButton")->isEnabled());  // one test at a time
  EXPECT_TRUE(find(telegram(), "testButton")->property("spinning").toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(telegram(), "resultLine")); }, kWaitMs));
  ASSERT_EQ(link_->calls.size(), 1u);
  EXPECT_EQ(link_->calls[0].first, "test_alert");
  EXPECT_EQ(link_->calls[0].second, (TextMap{{"channel", "telegram"}}));
  EXPECT_EQ(text(find(telegram(), "resultLine")), "Message de test envoyé.");
  EXPECT_EQ(telegramRow.data(), telegram());
  EXPECT_TRUE(find(native(), "testButton")->isEnabled());
  // A refusal shows the daemon's own text in red under that channel only.
  m->sendTest("email");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(email(), "resultLine")); }, kWaitMs));
  EXPECT_EQ(text(find(email(), "resultLine")), "canal non configuré");
  EXPECT_EQ(text(find(telegram(), "resultLine")), "Message de test envoyé.");
}

// A loopback port that nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), n);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The real daemon: pairing shows what the daemon answers, here its refusal while the hub it
// is configured with (on loopback) does not answer.
TEST_F(OnboardViews, PairingShowsTheRealDaemonsAnswer) {
  testing::RealDaemon daemon;
  const std::string config = (daemon.dir() / "config.yaml").string();
  std::ofstream(config) << "channels:\n  hub:\n    url: http://127.0.0.1:" << closedPort() << "\n";
  ASSERT_TRUE(daemon.start({"--config", config})) << daemon.log();
  realLinks_ = true;
  makeApp(false, {{"CORVANE_SOCKET", daemon.socketPath()}});
  // What the daemon itself answers, asked on a link of the test's own.
  SocketDaemon direct(daemon.socketPath());
  bool up = false;
  direct.onLink = [&](const LinkState& l) { up = l.isConnected(); };
  direct.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return up; }, kWaitMs));
  std::optional<Result<std::string>> answer;
  direct.call("pair_code", std::nullopt, 60, [&](Result<std::string> r) { answer = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWaitMs));
  ASSERT_FALSE(*answer) << "the daemon gave a code without a hub: " << **answer;
  const QString refusal = QString::fromStdString(answer->error().text);
  EXPECT_TRUE(refusal.startsWith("hub")) << refusal.toStdString();

  wm_->openChannels();
  QQuickWindow* w = window("channels");
  ASSERT_TRUE(w);
  auto* button = find(w, "pairButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, kWaitMs));
  click(button);
  auto* error = find(w, "pairError");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(error); }, kWaitMs));
  EXPECT_EQ(text(error), refusal);
  EXPECT_FALSE(shown(find(w, "pairCode")));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(text(button), "Relier mon téléphone");
  direct.stop();
}

// The real daemon with a hub of the test's own on loopback: the window shows the code that
// hub gave, in two groups, with its expiry.
TEST_F(OnboardViews, PairingShowsTheCodeTheHubGave) {
  notify::testing::FakeHub hub;
  hub.Script("/v1/desktop/pair-code",
             {200, R"({"pair_code":"K7QP2MXR","expires_at":"2031-01-02T03:04:00Z"})"});
  testing::RealDaemon daemon;
  const std::string config = (daemon.dir() / "config.yaml").string();
  std::ofstream(config) << "channels:\n  hub:\n    url: " << hub.Base() << "\n";
  ASSERT_TRUE(daemon.start({"--config", config})) << daemon.log();
  realLinks_ = true;
  makeApp(false, {{"CORVANE_SOCKET", daemon.socketPath()}});
  wm_->openChannels();
  QQuickWindow* w = window("channels");
  ASSERT_TRUE(w);
  auto* button = find(w, "pairButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(w, "alreadyLinked")); }, kWaitMs));
  click(button);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(w, "pairCode")); }, kWaitMs))
      << text(find(w, "pairError")).toStdString() << "\n"
      << daemon.log();
  EXPECT_EQ(text(find(w, "pairCode")), "K7QP 2MXR");
  EXPECT_EQ(text(find(w, "pairExpiry")),
            PairingModel::expiryLine(*parseDaemonDate("2031-01-02T03:04:00Z")));
  EXPECT_FALSE(shown(find(w, "pairError")));
  EXPECT_FALSE(shown(find(w, "alreadyLinked")));
  EXPECT_EQ(hub.Requests("/v1/desktop/pair-code").size(), 1u);
}

TEST(ChannelsTexts, DetailLineOfTheMacFollowsTheSettings) {
  const std::string banner =
      "Notifications en « Bannières » : choisissez « Alertes » pour garder les boutons à "
      "l'écran.";
  const std::string refused = "Notifications refusées pour Corvane dans Réglages Système.";
  const std::string plain = "Notification avec les trois boutons, sur ce Mac";
  const struct {
    std::optional<NotificationState> notif;
    std::string want;
  } cases[] = {
      {std::nullopt, plain},
      {NotificationState{0, 0}, plain},
      {NotificationState{2, 2}, plain},
      {NotificationState{2, 1}, banner},
      {NotificationState{3, 0}, banner},
      {NotificationState{1, 0}, refused},
      {NotificationState{4, 2}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(channelDetailLine("native", c.notif).toStdString(), c.want);
  }
  EXPECT_EQ(channelDetailLine("email", NotificationState{1, 0}),
            "Regroupé pour les alertes, tout de suite pour les alarmes");
  EXPECT_EQ(channelTitle("whatsapp"), "WhatsApp");
  EXPECT_EQ(channelTitle("sms"), "sms");
  EXPECT_EQ(channelDetail("webhook"), "");
}

TEST_F(OnboardViews, SocketPathIsSavedUnchangedAndTheLinkRebuilt) {
  defaults_.texts["socketPath"] = " /tmp/saved.sock";
  makeApp(false);
  prefs_.setExpertMode(true);
  wm_->openSettings();
  QQuickWindow* w = window("settings");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width(), 560);
  auto* m = model<SettingsModel>(w, "settingsModel");
  ASSERT_TRUE(m);
  auto* field = find(w, "socketField");
  EXPECT_EQ(text(field), " /tmp/saved.sock");  // as stored, not trimmed
  EXPECT_EQ(paths_, std::vector<std::string>{"/tmp/saved.sock"});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return text(find(w, "linkLine")) == "Connecté à démon simulé"; }, kWaitMs));
  EXPECT_EQ(text(find(w, "socketNote")),
            "Vide = /var/run/corvane/corvaned.sock. Pour le développement : corvaned --dev "
            "--socket $TMPDIR/corvaned.sock");
  for (const std::string& typed : {std::string("  /tmp/other.sock "), std::string()}) {
    SCOPED_TRACE(typed);
    field->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    for (QChar c : QString::fromStdString(typed))
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, c, {});
    EXPECT_EQ(m->socketPath().toStdString(), typed);
    click(find(w, "applyButton"));
    EXPECT_EQ(defaults_.texts["socketPath"], typed);
    EXPECT_EQ(paths_.back(), typed.empty() ? "/var/run/corvane/corvaned.sock" : "/tmp/other.sock");
    EXPECT_EQ(text(find(w, "linkLine")), "Connexion…");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text(find(w, "linkLine")) == "Connecté à démon simulé"; }, kWaitMs));
  }
  EXPECT_EQ(paths_.size(), 3u);
}

TEST_F(OnboardViews, SocketPathImposedByTheEnvironment) {
  makeApp(false, {{"CORVANE_SOCKET", "/run/imposed.sock"}});
  prefs_.setExpertMode(true);
  wm_->openSettings();
  QQuickWindow* w = window("settings");
  ASSERT_TRUE(w);
  EXPECT_FALSE(find(w, "applyButton")->isEnabled());
  EXPECT_FALSE(find(w, "socketField")->isEnabled());
  EXPECT_EQ(text(find(w, "socketNote")), "Imposé par la variable CORVANE_SOCKET : démon simulé");
}

TEST_F(OnboardViews, ExpertSwitchReopensSettingsInTheSimplePresentation) {
  makeApp(true);
  prefs_.setExpertMode(true);
  wm_->openOnboarding();
  wm_->openChannels();
  wm_->openSettings();
  QQuickWindow* w = window("settings");
  ASSERT_TRUE(w);
  auto* toggle = find(w, "expertSwitch");
  EXPECT_TRUE(toggle->property("checked").toBool());
  click(toggle);
  EXPECT_FALSE(prefs_.expertMode());
  EXPECT_FALSE(defaults_.bools["expertMode"]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wm_->window("channels"); }, kWaitMs));
  EXPECT_EQ(wm_->openIDs(), (std::vector<QString>{"onboarding", "settings"}));
  EXPECT_EQ(wm_->window("settings")->width(), 580);
}

TEST_F(OnboardViews, SettingsInMockMode) {
  makeApp(true);
  startNotificationService({"body"});
  prefs_.setExpertMode(true);
  wm_->openSettings();
  QQuickWindow* w = window("settings");
  ASSERT_TRUE(w);
  QObject* root = w;
  EXPECT_TRUE(shown(find(root, "mockNote")));
  EXPECT_FALSE(shown(find(root, "socketField")));
  EXPECT_FALSE(shown(find(root, "resetButton")));
  EXPECT_FALSE(shown(find(root, "restartButton")));
  EXPECT_TRUE(shown(find(root, "assistantButton")));
  EXPECT_EQ(text(find(root, "versionText")), "Corvane 0.4 (?)");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return text(find(root, "linkLine")) == "Connecté à démon simulé"; }, kWaitMs));
  EXPECT_TRUE(shown(find(root, "daemonVersion")) || !store_->status());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return text(find(root, "notificationRow")).startsWith("Autorisées, style « Bannières »");
      },
      kWaitMs));
  click(find(root, "notificationSettingsButton"));
  EXPECT_EQ(opened_, std::vector<std::string>{kNotificationSettingsURL});
  click(find(root, "assistantButton"));
  EXPECT_TRUE(wm_->window("onboarding"));
  click(find(root, "quitButton"));
  EXPECT_EQ(quits_, 1);
}

TEST_F(OnboardViews, SettingsActionsConfirmAndReport) {
  installed_ = true;
  makeApp(false);
  prefs_.setExpertMode(true);
  wm_->openSettings();
  QQuickWindow* w = window("settings");
  ASSERT_TRUE(w);
  QObject* root = w;
  auto* reset = find(root, "resetButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return reset->isEnabled(); }, kWaitMs));
  // A cancelled administrator prompt shows in the error line.
  runner_.failure = "0:1: execution error: User canceled. (-128)";
  click(find(root, "restartButton"));
  auto* error = find(root, "actionError");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(error); }, kWaitMs));
  EXPECT_EQ(text(error), "Opération annulée.");
  // The link is renewed after the command; once back, a confirmation opens and keeps the
  // error, and the confirmed photo clears it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reset->isEnabled(); }, kWaitMs));
  click(reset);
  auto* dialog = find(root, "resetDialog");
  ASSERT_TRUE(shown(dialog));
  EXPECT_TRUE(shown(error));
  click(find(dialog, "confirmButton"));
  EXPECT_FALSE(shown(dialog));
  EXPECT_FALSE(shown(error));
  EXPECT_TRUE(shown(find(root, "busySpinner")));
  EXPECT_FALSE(reset->isEnabled());
  auto* message = find(root, "message");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(message); }, kWaitMs));
  const size_t found = MockData{QDateTime::currentDateTimeUtc(), ""}.baselineAlerts().size();
  EXPECT_EQ(text(message), QString("Nouvelle photo prise, %1 constat(s).").arg(found));
  bool reset_sent = false;
  for (const auto& [method, params] : link_->calls)
    if (method == "baseline") reset_sent = params == TextMap{{"reset", "true"}};
  EXPECT_TRUE(reset_sent);
  // Uninstall asks first; cancelling sends nothing.
  click(find(root, "uninstallButton"));
  auto* uninstall = find(root, "uninstallDialog");
  ASSERT_TRUE(shown(uninstall));
  const int runs = runner_.runs;
  click(find(uninstall, "cancelButton"));
  EXPECT_FALSE(shown(uninstall));
  EXPECT_EQ(runner_.runs, runs);
  // Confirmed, the service goes: restart and uninstall disappear.
  runner_.failure.reset();
  click(find(root, "uninstallButton"));
  installed_ = false;
  click(find(uninstall, "confirmButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(find(root, "restartButton")); }, kWaitMs));
  EXPECT_EQ(runner_.runs, runs + 1);
  EXPECT_FALSE(shown(find(root, "uninstallButton")));
  EXPECT_FALSE(shown(error));
}

TEST(SettingsTexts, NotificationAndVersion) {
  const struct {
    std::optional<NotificationState> notif;
    QString want;
  } cases[] = {
      {std::nullopt, "…"},
      {NotificationState{0, 0}, "Pas encore demandées."},
      {NotificationState{1, 0}, "Refusées."},
      {NotificationState{2, 1}, "Autorisées, style « Bannières » : passez en « Alertes »."},
      {NotificationState{3, 0}, "Autorisées, style « Bannières » : passez en « Alertes »."},
      {NotificationState{2, 2}, "Autorisées, style « Alertes »."},
      {NotificationState{4, 2}, "Autorisées, style « Bannières » : passez en « Alertes »."},
  };
  for (const auto& c : cases) EXPECT_EQ(SettingsModel::notificationText(c.notif), c.want);
  EXPECT_EQ(SettingsModel::versionText("1.2", "45"), "1.2 (45)");
  EXPECT_EQ(SettingsModel::versionText("1.2", std::nullopt), "1.2 (?)");
  EXPECT_EQ(SettingsModel::versionText(std::nullopt, std::nullopt), "? (?)");
}

// Not a check: scripts/screenshots.sh sets CORVANE_SCREENSHOTS to a folder and looks at the
// pictures this leaves there: the first-use window at each step and after the photo, the
// pairing with a code, the channels and the settings windows.
TEST_F(OnboardViews, Screenshots) {
  const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOTS");
  if (dir.isEmpty()) GTEST_SKIP() << "CORVANE_SCREENSHOTS not set";
  auto shot = [&](const QString& id, const QString& name) {
    QQuickWindow* w = wm_->window(id);
    ASSERT_TRUE(w) << id.toStdString();
    QTest::qWait(300);
    EXPECT_TRUE(w->grabWindow().save(dir + "/onboard-" + name + ".png")) << name.toStdString();
  };
  makeApp(false);
  runner_.onRun = [this] { installed_ = true; };
  wm_->openOnboarding();
  QQuickWindow* w = window("onboarding");
  ASSERT_TRUE(w);
  auto* m = model<OnboardingModel>(w, "onboardingModel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->fullDisk(); }, kWaitMs));
  QTest::qWait(2200);  // the first tick reads the notification settings (no service: refused)
  shot("onboarding", "onboarding-1-connected");
  click(find(w, "installButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->serviceReady(); }, kWaitMs));
  startNotificationService({"body"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->notificationCase() == 2; }, kWaitMs));
  shot("onboarding", "onboarding-2-banners");
  server_->capabilities = {"actions", "body"};
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->notificationsReady(); }, kWaitMs));
  click(find(w, "pairButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(w, "pairCode")); }, kWaitMs));
  shot("onboarding", "onboarding-3-pairing");
  click(find(w, "photoButton"));
  shot("onboarding", "onboarding-4-taking");
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->hasVerdict(); }, kWaitMs));
  shot("onboarding", "onboarding-5-verdict");

  wm_->openChannels();
  QQuickWindow* c = window("channels");
  ASSERT_TRUE(c);
  auto* cm = model<ChannelsModel>(c, "channelsModel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return cm->hasChannels(); }, kWaitMs));
  QTest::qWait(300);
  shot("channels", "channels");
  cm->sendTest("telegram");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return shown(find(find(c, "channel-telegram"), "resultLine")); }, kWaitMs));
  cm->sendTest("email");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(find(c, "channel-email"), "resultLine")); },
                              kWaitMs));
  click(find(c, "pairButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(c, "pairCode")); }, kWaitMs));
  shot("channels", "channels-tested-paired");

  prefs_.setExpertMode(true);
  wm_->openSettings();
  QQuickWindow* st = window("settings");
  ASSERT_TRUE(st);
  shot("settings", "settings");
  auto* sm = model<SettingsModel>(st, "settingsModel");
  runner_.failure = "0:1: execution error: User canceled. (-128)";
  sm->restartService();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sm->actionError().isValid(); }, kWaitMs));
  sm->setConfirmUninstall(true);
  shot("settings", "settings-confirm");
}

TEST_F(OnboardViews, ScreenshotsOfTheDemonstration) {
  const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOTS");
  if (dir.isEmpty()) GTEST_SKIP() << "CORVANE_SCREENSHOTS not set";
  makeApp(true);
  prefs_.setExpertMode(true);
  wm_->openSettings();
  ASSERT_TRUE(QTest::qWaitFor([&] { return store_->status().has_value(); }, kWaitMs));
  QTest::qWait(300);
  EXPECT_TRUE(wm_->window("settings")->grabWindow().save(dir + "/onboard-settings-mock.png"));
}

}  // namespace
}  // namespace corvane::app

#include "onboard_views_test.moc"
