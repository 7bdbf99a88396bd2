#pragma once

// AppStore: the app's single observable state. It owns the link to the daemon (the socket
// link, or the simulated daemon in mock mode), keeps the machine's picture current from the
// daemon's replies, pushed events and a 30-second refresh, decides which alerts become
// notifications (each id once, remembered across launches), and carries out the owner's
// operations. Everything runs on the GUI thread; completions arrive there later.
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Corvane/core/defaults.h"
#include "Corvane/core/installer.h"
#include "Corvane/core/models.h"
#include "Corvane/core/transport.h"

namespace corvane::app {

enum class IconState { calm, alert, alarm, offline };

// The launch arguments and environment the store's mode and socket path are read from.
struct LaunchEnv {
  std::vector<std::string> arguments;
  std::function<std::optional<std::string>(const char*)> getenv;
  static LaunchEnv process();
};

// What the store uses of the platform; everything has a default but the defaults store.
struct AppStoreDeps {
  UserDefaults* defaults = nullptr;
  LaunchEnv env = LaunchEnv::process();
  // A socket link to a path (a SocketDaemon unless a test says otherwise).
  std::function<std::unique_ptr<DaemonTransport>(const std::string&)> makeSocketLink;
  ServiceInstaller* installer = nullptr;  // none: every service command fails
  std::function<bool()> serviceInstalled = [] { return isServiceInstalled(); };
  std::function<std::optional<std::string>()> appVersion;
  std::function<void(const std::string&)> revealInFileViewer;
  std::optional<std::string> evidenceBase;  // none: the Desktop, else the home folder
  double mockLatency = 0.12;
  int refreshIntervalMs = 30000;
};

// A record as the store's properties carry it to the views (the map or list of its JSON keys),
// and back; none when the value is neither a map nor a list, or does not decode.
QVariant variantFromJSON(const std::string& json);
std::optional<std::string> jsonFromVariant(const QVariant& v);
template <typename T>
QVariant toVariant(const T& record) {
  return variantFromJSON(encodeRecord(record));
}
template <typename T>
std::optional<T> fromVariant(const QVariant& v) {
  auto json = jsonFromVariant(v);
  if (!json) return std::nullopt;
  auto r = decodeRecord<T>(*json);
  if (!r) return std::nullopt;
  return *r;
}

// Two alerts in the panels' order: by level (alarm, alert, summary), then newest first.
bool severityPrecedes(const Alert& a, const Alert& b);

class AppStore : public QObject {
  Q_OBJECT
  // For the views: records as plain maps and lists of the daemon's own keys. The texts in
  // them are data and are shown as plain text, never as markup.
  Q_PROPERTY(QVariantMap link READ linkValue NOTIFY linkChanged)
  Q_PROPERTY(QVariant status READ statusValue NOTIFY statusChanged)
  Q_PROPERTY(QVariantList openAlerts READ openAlertsValue NOTIFY openAlertsChanged)
  Q_PROPERTY(QVariant counts READ countsValue NOTIFY countsChanged)
  Q_PROPERTY(QVariant channels READ channelsValue NOTIFY channelsChanged)
  Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
  Q_PROPERTY(QVariantMap known READ knownValue NOTIFY knownChanged)
  Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
  Q_PROPERTY(bool serviceInstalled READ serviceInstalled NOTIFY serviceInstalledChanged)
  Q_PROPERTY(bool serviceBusy READ serviceBusy NOTIFY serviceBusyChanged)
  Q_PROPERTY(QVariant serviceError READ serviceErrorValue NOTIFY serviceErrorChanged)
  Q_PROPERTY(QVariant transientError READ transientErrorValue NOTIFY transientErrorChanged)
  Q_PROPERTY(bool everConnected READ everConnected NOTIFY everConnectedChanged)
  Q_PROPERTY(bool isMock READ isMock CONSTANT)
  Q_PROPERTY(int iconState READ iconStateValue NOTIFY iconStateChanged)

 public:
  explicit AppStore(AppStoreDeps deps, QObject* parent = nullptr);
  ~AppStore() override;

  // Mode and endpoint, read afresh at each call.
  static bool isMockMode(const LaunchEnv& env = LaunchEnv::process());
  static bool mockStartsFresh(const LaunchEnv& env = LaunchEnv::process());
  std::string resolvedSocketPath() const;
  static bool socketPathFromEnvironment(const LaunchEnv& env = LaunchEnv::process());
  static constexpr const char* kDefaultSocketPath = "/var/run/corvane/corvaned.sock";
  // The user default "socketPath" as stored (not trimmed); none when absent.
  std::optional<std::string> savedSocketPath() const;
  // CORVANE_SOCKET in the store's own launch environment is set and not empty.
  bool socketPathImposed() const { return socketPathFromEnvironment(deps_.env); }

  // Attaches the callbacks, starts the link and (re)arms the refresh timer.
  void start();
  // Saves a given path (also an empty one) and, outside mock mode, makes a new link.
  void reconnect(const std::optional<std::string>& socketPath = std::nullopt);

  void refresh(bool notify, std::function<void()> done = {});
  void refreshStatus(std::function<void()> done = {});
  void refreshCounts(std::function<void()> done = {});
  void loadChannels(std::function<void()> done = {});

  // The owner's operations.
  void act(const std::string& alertID, AlertAction action, std::function<void(Result<Alert>)> done);
  void alert(const std::string& id, std::function<void(std::optional<Alert>)> done);
  void allAlerts(std::function<void(Result<std::vector<Alert>>)> done);
  std::optional<Alert> firstOpenAlert(const std::string& itemKey) const;
  void scanNow(std::function<void()> done = {});
  void exportEvidence(std::function<void()> done = {});
  void baseline(bool reset, std::function<void(Result<std::vector<Alert>>)> done);
  void restore(const std::string& key, std::function<void(corvane::Status)> done);
  void inventory(Category category, std::function<void(Result<std::vector<InventoryEntry>>)> done);
  void installService(std::function<void(corvane::Status)> done);
  void restartService(std::function<void(corvane::Status)> done);
  void uninstallService(std::function<void(corvane::Status)> done);
  bool serviceUpdateAvailable() const;
  // Reads again whether the service's files are in place (always so in mock mode).
  void recheckServiceInstalled();

  // Callbacks the app entry wires.
  std::function<void(const Alert&)> onNewAlert;
  std::function<void(const std::set<std::string>&)> onAlertsClosed;
  std::function<void()> onNeedsOnboarding;

  // The published state.
  const LinkState& link() const { return link_; }
  bool everConnected() const { return everConnected_; }
  const std::optional<DaemonStatus>& status() const { return status_; }
  const std::vector<Alert>& openAlerts() const { return openAlerts_; }
  const std::optional<Counts>& counts() const { return counts_; }
  const std::optional<Channels>& channels() const { return channels_; }
  bool scanning() const { return scanning_; }
  const std::optional<ScanResult>& lastScanResult() const { return lastScanResult_; }
  const std::map<std::string, Alert>& known() const { return known_; }
  const std::optional<std::string>& transientError() const { return transientError_; }
  bool exporting() const { return exporting_; }
  bool serviceInstalled() const { return serviceInstalled_; }
  bool serviceBusy() const { return serviceBusy_; }
  const std::optional<std::string>& serviceError() const { return serviceError_; }
  bool isMock() const { return isMock_; }
  DaemonTransport& daemon() { return *daemon_; }
  const std::vector<std::string>& notifiedIDs() const { return notifiedIDs_; }
  IconState iconState() const;

  QVariantMap linkValue() const;
  QVariant statusValue() const;
  QVariantList openAlertsValue() const;
  QVariant countsValue() const;
  QVariant channelsValue() const;
  QVariantMap knownValue() const;
  QVariant serviceErrorValue() const;
  QVariant transientErrorValue() const;
  int iconStateValue() const { return static_cast<int>(iconState()); }

 signals:
  void linkChanged();
  void everConnectedChanged();
  void statusChanged();
  void openAlertsChanged();
  void countsChanged();
  void channelsChanged();
  void scanningChanged();
  void lastScanResultChanged();
  void knownChanged();
  void transientErrorChanged();
  void exportingChanged();
  void serviceInstalledChanged();
  void serviceBusyChanged();
  void serviceErrorChanged();
  void iconStateChanged();

 private:
  void attach(DaemonTransport& t);
  void handleLink(const LinkState& state);
  void handleEvent(const DaemonEvent& event);
  void notifyIfNew(const Alert& a);
  void remember(const Alert& a);
  void setLink(LinkState s);
  void setStatus(DaemonStatus s);
  void setOpenAlerts(std::vector<Alert> list);
  void noteIconState();
  std::optional<IconState> shownIcon_;  // as last announced by iconStateChanged
  void setTransientError(std::string text);
  void setServiceBusy(bool b);
  void setServiceError(std::optional<std::string> e);
  void setServiceInstalled(bool b);
  void runService(void (ServiceInstaller::*op)(std::function<void(corvane::Status)>),
                  bool rereadInstalled, std::function<void(corvane::Status)> done);

  AppStoreDeps deps_;
  const bool isMock_;
  std::unique_ptr<DaemonTransport> daemon_;
  QTimer refreshTimer_;
  bool onboardingChecked_ = false;
  std::vector<std::string> notifiedIDs_;

  LinkState link_ = LinkState::connecting();
  bool everConnected_ = false;
  std::optional<DaemonStatus> status_;
  std::vector<Alert> openAlerts_;
  std::optional<Counts> counts_;
  std::optional<Channels> channels_;
  bool scanning_ = false;
  std::optional<ScanResult> lastScanResult_;
  std::map<std::string, Alert> known_;
  std::optional<std::string> transientError_;
  bool exporting_ = false;
  bool serviceInstalled_ = false;
  bool serviceBusy_ = false;
  std::optional<std::string> serviceError_;
};

}  // namespace corvane::app
