#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/act/act.h"
#include "internal/agent/decisions.h"
#include "internal/agent/file_watcher.h"
#include "internal/agent/scan_memo.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/base/timeutil.h"
#include "internal/collect/collect.h"
#include "internal/config/config.h"
#include "internal/inventory/inventory.h"
#include "internal/ipc/protocol.h"
#include "internal/ipc/server.h"
#include "internal/notify/backlog.h"
#include "internal/notify/channels.h"
#include "internal/notify/hub.h"
#include "internal/notify/notify.h"
#include "internal/power/power.h"
#include "internal/rules/rules.h"
#include "internal/store/store.h"
#include "internal/sysexec/sysexec.h"

// The daemon's orchestrator: runs the collectors on a schedule and on file changes, compares
// with the approved reference, raises and routes alerts, carries out the owner's decisions and
// answers the control socket. It owns its tasks and joins them before it goes.
namespace corvane::agent {

// The event sink the socket server provides.
using Publisher = ipc::Publisher;

// What the daemon's start-up hands to the agent.
struct AgentOptions {
  config::Config config;
  store::Store* store = nullptr;  // required; outlives the agent
  std::vector<std::shared_ptr<collect::Collector>> collectors;
  std::shared_ptr<act::Actor> actor;  // none in development mode without --allow-actions
  std::string data_dir;
  std::string config_path;  // empty: channel changes are refused
  bool dev = false;
  std::function<std::map<std::string, bool>()> permissions;
  LogFunc logf;               // empty: the process's log
  std::function<Time()> now;  // empty: the system clock

  // Seams to the platform, built by the daemon's wiring; an empty one is not there (no device
  // name looked up, no command runner for the native channel, no file or power events).
  std::function<std::string()> computer_name;
  std::shared_ptr<sysexec::Runner> runner;
  std::function<Result<std::unique_ptr<FileWatcher>>()> new_watcher;
  std::function<Status(power::Handler)> power_watch;
  std::function<void()> power_detach;
  // The folders to watch, as host paths; empty: the configuration's WatchDirectories.
  std::function<std::vector<std::string>(const config::Config&)> watch_dirs;
  Duration debounce = std::chrono::seconds(3);
  // The hub that pairing turns on when the configuration names none; empty: the built-in one.
  std::string hub_base_url;
  // The wait between the heartbeats that follow a wake.
  Duration wake_retry = std::chrono::seconds(15);
};

// The daemon's orchestrator: the loop, and the socket server's Backend over the scans and the
// reference, the owner's decisions (a unit of their own), the queries and the channels.
class Agent final : public ipc::Backend {
 public:
  static Result<std::unique_ptr<Agent>> New(AgentOptions opts);
  ~Agent() override;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  void SetPublisher(Publisher* p);
  // The agent's life until ctx ends; returns after its workers have ended.
  Status Run(const Ctx& ctx);
  // The integrity alarms raised (none, one or two).
  std::vector<inventory::Alert> CheckIntegrity();

  // Backend.
  Result<inventory::Alert> Act(const Ctx& ctx, const std::string& alert_id,
                               const std::string& action, const std::string& actor) override;
  Result<std::vector<inventory::Alert>> Alerts(const Ctx& ctx, const std::string& status) override;
  Result<std::vector<inventory::Alert>> Baseline(const Ctx& ctx, bool reset) override;
  Result<std::map<std::string, bool>> Channels(const Ctx& ctx) override;
  Result<std::map<std::string, ipc::Count>> Counts(const Ctx& ctx) override;
  Result<ipc::ExportBundle> Export(const Ctx& ctx) override;
  Result<std::vector<ipc::InventoryEntry>> Inventory(const Ctx& ctx,
                                                     const std::string& category) override;
  Result<ipc::PairCode> PairCode(const Ctx& ctx, const std::string& actor) override;
  Status Restore(const Ctx& ctx, const std::string& key, const std::string& actor) override;
  Result<ipc::ScanResult> Scan(const Ctx& ctx) override;
  Result<std::map<std::string, bool>> SetChannels(const Ctx& ctx,
                                                  const ipc::ChannelSettings& settings,
                                                  const std::string& actor) override;
  Result<ipc::DaemonStatus> CurrentStatus(const Ctx& ctx) override;
  Status TestAlert(const Ctx& ctx, const std::string& channel) override;
  Status Uninstall(const Ctx& ctx, const std::string& actor) override;

  // A decision that came from Telegram or the hub: valid action, matching nonce, open alert,
  // at most 30 minutes old.
  notify::ActionResult ActRemote(const Ctx& ctx, const std::string& alert_id,
                                 const std::string& action, const std::string& nonce,
                                 const std::string& source);

  // The scan with force off, as the loop runs it.
  Result<ipc::ScanResult> ScheduledScan(const Ctx& ctx);
  // The sleep/wake handler.
  void OnPower(const Ctx& ctx, power::Event e);

  // The current configuration (device name resolved).
  config::Config CurrentConfig() const;

 private:
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<inventory::Alert> items;  // Guarded by mu.
    static constexpr size_t kCapacity = 256;
  };
  struct Collected {
    // The items, redacted, in collector order.
    ScanMemo::Lent lent;
    std::vector<std::string> problems;
    // A collector ran out of descriptors and had no earlier result to stand in for it.
    std::optional<std::string> starved;
    // Problems that are new since the collector's previous run, and those that went away.
    std::vector<std::string> appeared, cleared;
  };

  explicit Agent(AgentOptions opts);

  // Events, journal and alerts on their way out.
  std::shared_ptr<notify::Dispatcher> disp() const { return channels_->dispatcher(); }
  void publish(std::string_view event, const Json& data);
  bool hasSubscribers() const;
  void journal(std::string_view kind, const Json& data);
  void notify(const inventory::Alert& alert);
  void logf(const std::string& line) const { logf_(line); }

  // Loop.
  void runQueue(const Ctx& ctx, std::shared_ptr<Queue> q);
  // One heartbeat within limit; true when it went (or there is no hub). After an "up" the
  // backlog of unsent reports follows under the same limit.
  bool heartbeatWithin(const Ctx& ctx, std::string_view state, Duration limit);
  // Sends the changed alert to the hub in the background; a failure joins the backlog.
  void reportToHub(std::shared_ptr<notify::Hub> hub, inventory::Alert alert);
  void watch(const Ctx& ctx);
  void signalChange();
  void startTask(std::function<void()> fn);
  void joinTasks();

  // Scans.
  Result<ipc::ScanResult> scanLocked(const Ctx& ctx, bool force);
  Collected collect(const Ctx& ctx, bool force);
  void emit(const std::vector<rules::Outcome>& outcomes);
  Result<std::vector<inventory::Alert>> storedVerdict();
  void publishStatus(const Ctx& ctx);
  // Fills the status record as far as it can; the export keeps a partly filled one.
  Status fillStatus(const Ctx& ctx, ipc::DaemonStatus* s);
  // The first day of now's month at midnight, in the daemon's local time zone.
  Time monthStart(Time now);

  // Queries.
  Result<std::map<std::string, std::string>> states(
      std::map<std::string, inventory::Item>* quarantined);

  // Locks. Each guards the fields marked beside it; the decisions' gates, the channels, the hub
  // backlog and the store guard themselves. The order in which one thread may hold them:
  //   settings_mu_ (a whole change of the channel settings), then
  //   scan_mu_ (a whole scan) or one alert's gate (a whole decision), never both, then
  //   the hub backlog's (while it resends), then
  //   one leaf: cfg_mu_, pub_mu_, queue_mu_, Queue::mu, month_mu_, change_mu_, tasks_mu_, or a
  //   lock inside the channels or the store.
  // A leaf is let go before any other lock is taken. No lock is held while a thread is joined,
  // but settings_mu_ while the old Telegram poller ends: the poller's thread never takes it.

  AgentOptions opts_;
  store::Store* store_;
  std::vector<std::shared_ptr<collect::Collector>> collectors_;
  std::unique_ptr<rules::Engine> engine_;
  LogFunc logf_;
  std::function<Time()> now_;

  mutable std::shared_mutex pub_mu_;
  Publisher* publisher_ = nullptr;  // Guarded by pub_mu_.

  mutable std::shared_mutex cfg_mu_;
  config::Config cfg_;  // Guarded by cfg_mu_. Its channels are the ones channels_ holds.

  // Held for a whole change of the channel settings, so that two changes do not interleave
  // their file, their configuration and their channels.
  std::mutex settings_mu_;

  // Each synchronises itself.
  std::unique_ptr<notify::Channels> channels_;
  std::unique_ptr<notify::HubBacklog> backlog_;
  std::unique_ptr<Decisions> decisions_;

  // Held for a whole scan, reference taking and export collection.
  std::mutex scan_mu_;
  std::map<std::string, Time> last_run_;  // Guarded by scan_mu_.
  // Each collector's problems as last logged, one per line.
  std::map<std::string, std::set<std::string>> logged_problems_;  // Guarded by scan_mu_.
  // The collectors' last results and what the scans know of them.
  ScanMemo memo_;  // Guarded by scan_mu_.

  std::mutex queue_mu_;
  std::shared_ptr<Queue> queue_;  // Guarded by queue_mu_.

  // The month start status counts approvals from, worked out once per local day: from is that
  // day's midnight, until the next one.
  struct MonthStart {
    Time from, until, start;
  };
  std::mutex month_mu_;
  std::optional<MonthStart> month_;  // Guarded by month_mu_.

  // The change signal from the file watcher to the loop: at most one waits.
  std::mutex change_mu_;
  std::condition_variable change_cv_;
  bool change_pending_ = false;  // Guarded by change_mu_.

  // Short tasks (wake heartbeats, hub reports); joined before the agent goes away.
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;  // Set as the task's last step.
    std::jthread thread;
  };
  std::mutex tasks_mu_;
  std::list<Task> tasks_;  // Guarded by tasks_mu_.
};

}  // namespace corvane::agent
