#pragma once

// For tests: a private session bus (a dbus-daemon started here) carrying a notification
// service of the test's own, which records what it is asked and sends the service's signals.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>
#include <memory>
#include <vector>

namespace corvane::app::testing {

// What a notification server is asked.
struct Posted {
  uint id;
  uint replaces;
  QString summary, body;
  QStringList actions;
  QVariantMap hints;
};

class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit FakeNotificationServer(QDBusConnection bus) : bus_(bus) {}
  std::vector<Posted> posted;
  std::vector<uint> closed;
  QStringList capabilities = {"actions", "body"};

  void emitAction(uint id, const QString& key) {
    QDBusMessage s = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "ActionInvoked");
    s << id << key;
    bus_.send(s);
  }
  void emitClosed(uint id, uint reason) {
    QDBusMessage s = QDBusMessage::createSignal(
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed");
    s << id << reason;
    bus_.send(s);
  }

 public slots:
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    uint id = replaces != 0 ? replaces : ++next_;
    posted.push_back({id, replaces, summary, body, actions, hints});
    return id;
  }
  void CloseNotification(uint id) { closed.push_back(id); }
  QStringList GetCapabilities() { return capabilities; }

 private:
  QDBusConnection bus_;
  uint next_ = 0;
};

class NotificationBus {
 public:
  // False, with the reason, when the bus or the service cannot be set up.
  bool start(std::string* why) {
    static int counter = 0;
    const QString n = QString::number(++counter);
    serverName_ = "notification-server-" + n;
    clientName_ = "notification-client-" + n;
    bus_.setProgram("dbus-daemon");
    bus_.setArguments({"--session", "--nofork", "--print-address=1"});
    bus_.start();
    if (!bus_.waitForStarted(10000)) return fail(why, "dbus-daemon (Debian's dbus) is needed");
    if (!QTest::qWaitFor([&] { return bus_.canReadLine(); }, 60000))
      return fail(why, "dbus-daemon printed no address");
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    QDBusConnection server = QDBusConnection::connectToBus(address_, serverName_);
    if (!server.isConnected()) return fail(why, "cannot connect the service");
    fake_ = std::make_unique<FakeNotificationServer>(server);
    if (!server.registerObject("/org/freedesktop/Notifications", fake_.get(),
                               QDBusConnection::ExportAllSlots) ||
        !server.registerService("org.freedesktop.Notifications"))
      return fail(why, "cannot register the service");
    client_ =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, clientName_));
    if (!client_->isConnected()) return fail(why, "cannot connect the client");
    return true;
  }
  ~NotificationBus() {
    fake_.reset();
    QDBusConnection::disconnectFromBus(serverName_);
    client_.reset();
    QDBusConnection::disconnectFromBus(clientName_);
    if (bus_.state() != QProcess::NotRunning) {
      bus_.kill();
      bus_.waitForFinished();
    }
  }
  FakeNotificationServer& server() { return *fake_; }
  QDBusConnection& client() { return *client_; }
  const QString& address() const { return address_; }

 private:
  static bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
  }
  QProcess bus_;
  QString address_, serverName_, clientName_;
  std::unique_ptr<FakeNotificationServer> fake_;
  std::unique_ptr<QDBusConnection> client_;
};

}  // namespace corvane::app::testing
