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
#include "internal/notify/hub.h"
#include "internal/notify/notify.h"
#include "internal/notify/telegram.h"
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

  // Seams to the platform; each has a working default.
  std::function<std::string()> computer_name;  // empty: the host name
  std::shared_ptr<sysexec::Runner> runner;     // for the native channel; empty: Exec
  std::function<Result<std::unique_ptr<FileWatcher>>()> new_watcher;  // empty: NewFileWatcher
  std::function<Status(power::Handler)> power_watch;                  // empty: power::Watch
  std::function<void()> power_detach;                                 // empty: power::Detach
  // The folders to watch, as host paths; empty: the configuration's WatchDirectories.
  std::function<std::vector<std::string>(const config::Config&)> watch_dirs;
  Duration debounce = std::chrono::seconds(3);
  // The hub that pairing turns on when the configuration names none; empty: the built-in one.
  std::string hub_base_url;
  // The wait between the heartbeats that follow a wake.
  Duration wake_retry = std::chrono::seconds(15);
};

// The daemon's orchestrator: scans, reference taking, owner decisions, queries and channels.
// It implements the socket server's Backend.
class Agent final : public ipc::Backend {
 public:
  static Result<std::unique_ptr<Agent>> New(AgentOptions opts);
  ~Agent() override;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  void SetPublisher(Publisher* p);
  // The agent's life until ctx ends; returns after its workers have ended.
  corvane::Status Run(const Ctx& ctx);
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
  corvane::Status Restore(const Ctx& ctx, const std::string& key,
                          const std::string& actor) override;
  Result<ipc::ScanResult> Scan(const Ctx& ctx) override;
  Result<std::map<std::string, bool>> SetChannels(const Ctx& ctx,
                                                  const ipc::ChannelSettings& settings,
                                                  const std::string& actor) override;
  Result<ipc::DaemonStatus> Status(const Ctx& ctx) override;
  corvane::Status TestAlert(const Ctx& ctx, const std::string& channel) override;
  corvane::Status Uninstall(const Ctx& ctx, const std::string& actor) override;

  // A decision that came from Telegram or the hub: valid action, matching nonce, open alert,
  // at most 30 minutes old.
  notify::ActionResult ActRemote(const Ctx& ctx, const std::string& alert_id,
                                 const std::string& action, const std::string& nonce,
                                 const std::string& source);

  // The scan with force off, as the loop runs it.
  Result<ipc::ScanResult> ScheduledScan(const Ctx& ctx);
  // The sleep/wake handler.
  void OnPower(const Ctx& ctx, power::Event e);

  // The backlog of alerts whose last change did not reach the hub: identifiers, oldest first,
  // without repeats, at most 200.
  std::vector<std::string> Unsent();
  void MarkUnsent(const std::string& alert_id);
  // Resends the backlog in order through send, after the dispatcher's redaction; stops at the
  // first failure, keeping that alert and the ones after it. Alerts that no longer read are
  // dropped.
  void FlushUnsent(const Ctx& ctx,
                   const std::function<corvane::Status(const Ctx&, const inventory::Alert&)>& send);

  // The current configuration (device name resolved).
  config::Config CurrentConfig() const;

 private:
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<inventory::Alert> items;  // Guarded by mu.
    static constexpr size_t kCapacity = 256;
  };
  struct Built {
    std::shared_ptr<notify::Dispatcher> dispatcher;
    std::shared_ptr<notify::Telegram> telegram;  // none when that channel is off
    std::shared_ptr<notify::Hub> hub;            // none when that channel is off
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

  // Wiring.
  Result<Built> buildChannels(const config::Config& cfg);
  std::shared_ptr<notify::Dispatcher> disp() const;
  std::shared_ptr<notify::Hub> hubc() const;
  // Stops the running poller and starts one on the current Telegram channel while Run runs.
  void restartTelegram();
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
  void raiseIntegrity(const std::string& title, const std::string& summary);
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
  corvane::Status fillStatus(const Ctx& ctx, ipc::DaemonStatus* s);
  // The first day of now's month at midnight, in the daemon's local time zone.
  Time monthStart(Time now);

  // Decisions.
  Result<inventory::Alert> apply(const Ctx& ctx, const std::string& action,
                                 const std::string& actor, inventory::Alert alert);
  std::map<std::string, inventory::Item> currentItems();
  // Settles a stop or restore whose intent was written: the entry follows where the file is.
  void settle(const store::PendingQuarantine& p);
  // Settles every stop and restore that a crash cut short; run once at start.
  void settleInterrupted();
  bool removeStoredCopy(const std::string& stored);
  Result<std::map<std::string, std::string>> states(
      std::map<std::string, inventory::Item>* quarantined);

  AgentOptions opts_;
  store::Store* store_;
  std::vector<std::shared_ptr<collect::Collector>> collectors_;
  std::shared_ptr<act::Actor> actor_;
  std::unique_ptr<rules::Engine> engine_;
  LogFunc logf_;
  std::function<Time()> now_;

  mutable std::shared_mutex pub_mu_;
  Publisher* publisher_ = nullptr;  // Guarded by pub_mu_.

  mutable std::shared_mutex ch_mu_;
  config::Config cfg_;                              // Guarded by ch_mu_.
  std::shared_ptr<notify::Dispatcher> dispatcher_;  // Guarded by ch_mu_.
  std::shared_ptr<notify::Telegram> telegram_;      // Guarded by ch_mu_.
  std::shared_ptr<notify::Hub> hub_;                // Guarded by ch_mu_. None when off.
  std::optional<Ctx> run_ctx_;                      // Guarded by ch_mu_.
  std::optional<Ctx> tg_cancel_;                    // Guarded by ch_mu_. The poller's context.
  std::jthread tg_poller_;                          // Guarded by ch_mu_; joined outside it.

  // Held for a whole scan, reference taking and export collection.
  std::mutex scan_mu_;
  std::map<std::string, Time> last_run_;  // Guarded by scan_mu_.
  // Each collector's problems as last logged, one per line.
  std::map<std::string, std::set<std::string>> logged_problems_;  // Guarded by scan_mu_.
  std::map<std::string, Duration> slow_every_;                    // Guarded by scan_mu_.
  // The collectors' last results and what the scans know of them.
  ScanMemo memo_;  // Guarded by scan_mu_.

  // Two decisions on one alert at the same time must not both apply, so each alert has a gate;
  // decisions on different alerts (launchctl, ending processes) never wait for each other.
  struct Gate {
    std::mutex mu;
    int users = 0;  // Guarded by decide_mu_.
  };
  class DecisionLock;
  std::mutex decide_mu_;
  std::map<std::string, std::unique_ptr<Gate>> gates_;  // Guarded by decide_mu_.

  std::mutex queue_mu_;
  std::shared_ptr<Queue> queue_;  // Guarded by queue_mu_.

  // The month start status counts approvals from, worked out once per local day: from is that
  // day's midnight, until the next one.
  struct MonthStart {
    Time from, until, start;
  };
  std::mutex month_mu_;
  std::optional<MonthStart> month_;  // Guarded by month_mu_.

  std::mutex unsent_mu_;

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
