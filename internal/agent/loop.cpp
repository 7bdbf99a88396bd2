#include <sys/stat.h>

#include "internal/agent/agent.h"
#include "internal/base/version.h"

namespace corvane::agent {

namespace {

// A periodic timer: at most one pending tick; ticks missed while one waits are lost.
struct Ticker {
  std::chrono::steady_clock::time_point next;
  Duration period;
  explicit Ticker(Duration p)
      : next(std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(p)),
        period(p) {}
  bool Due(std::chrono::steady_clock::time_point now) const { return now >= next; }
  void Fire(std::chrono::steady_clock::time_point now) {
    auto p = std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    while (next <= now) next += p;
  }
};

constexpr Duration kHeartbeatLimit = std::chrono::seconds(20);
constexpr Duration kSleepLimit = std::chrono::seconds(8);
constexpr Duration kWakeLimit = std::chrono::seconds(15);
constexpr int kWakeAttempts = 4;
constexpr Duration kShutdownLimit = std::chrono::seconds(8);
constexpr Duration kPollLimit = std::chrono::seconds(30);

}  // namespace

Status Agent::Run(const Ctx& ctx) {
  // The queue worker runs on a context of its own, so alerts raised while stopping still go.
  Ctx queue_ctx = Ctx::Background().WithCancel();
  auto q = std::make_shared<Queue>();
  std::jthread worker([this, queue_ctx, q] { runQueue(queue_ctx, q); });
  while (true) {
    {
      std::lock_guard lock(queue_mu_);
      if (queue_) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The start is journaled, then what a crash cut short is settled and the store checked.
  journal("start", Json{{"version", kVersion},
                        {"dev", opts_.dev},
                        {"collectors", static_cast<int64_t>(collectors_.size())}});
  decisions_->SettleInterrupted();
  CheckIntegrity();

  // A Mac without a reference takes one before its first scan.
  auto has = store_->HasBaseline();
  if (!has) {
    queue_ctx.Cancel();
    worker.join();
    return std::unexpected(has.error());
  }
  if (!*has) {
    auto verdict = Baseline(ctx, false);
    if (verdict) {
      logf_(fmt::sprintf("baseline taken, verdict: %d findings", verdict->size()));
    } else {
      logf_(fmt::sprintf("baseline: %s", verdict.error().text));
    }
  }

  // The hub hears that the Mac is up; enrols first when it has no hub token yet.
  (void)heartbeatWithin(ctx, "up", kHeartbeatLimit);

  // Sleep and wake.
  if (opts_.power_watch) {
    if (auto st = opts_.power_watch([this, ctx](power::Event e) { OnPower(ctx, e); }); !st) {
      logf_(st.error().text);  // "power: " and what failed
    }
  }

  // File changes in the watched folders.
  std::jthread watcher([this, ctx] { watch(ctx); });

  // Decisions from Telegram.
  channels_->StartPolling(ctx);

  // The timers: scans, the e-mail batch and digest, heartbeats, the hub's decisions.
  config::Config cfg = CurrentConfig();
  Ticker scan_tick(cfg.interval.count() > 0 ? cfg.interval : std::chrono::seconds(60));
  Ticker disp_tick(std::chrono::seconds(60));
  Ticker beat_tick(cfg.heartbeat.count() > 0 ? cfg.heartbeat : std::chrono::minutes(5));
  Ticker poll_tick(cfg.channels.hub && cfg.channels.hub->poll_interval.count() > 0
                       ? cfg.channels.hub->poll_interval
                       : std::chrono::seconds(5));

  // A first scan at once, then the loop.
  if (auto r = ScheduledScan(ctx); !r) logf_(fmt::sprintf("scan: %s", r.error().text));

  // The end of the run wakes the loop's wait.
  auto wake = ctx.OnCancel([this] {
    std::lock_guard lock(change_mu_);
    change_cv_.notify_all();
  });
  while (!ctx.Done()) {
    bool changed = false;
    {
      std::unique_lock lock(change_mu_);
      auto until = std::min({scan_tick.next, disp_tick.next, beat_tick.next, poll_tick.next});
      change_cv_.wait_until(lock, until, [&] { return change_pending_ || ctx.Done(); });
      if (ctx.Done()) break;
      changed = change_pending_;
      change_pending_ = false;
    }
    auto now = std::chrono::steady_clock::now();
    if (disp_tick.Due(now)) {
      disp_tick.Fire(now);
      disp()->Tick(ctx);
    }
    if (poll_tick.Due(now)) {
      poll_tick.Fire(now);
      if (auto hub = channels_->hub()) {
        if (auto r = hub->PollActions(ctx.WithTimeout(kPollLimit)); !r) {
          logf_(fmt::sprintf("hub: actions: %s", r.error().text));
        }
      }
    }
    if (beat_tick.Due(now)) {
      beat_tick.Fire(now);
      (void)heartbeatWithin(ctx, "up", kHeartbeatLimit);
    }
    bool scan = changed;
    if (scan_tick.Due(now)) {
      scan_tick.Fire(now);
      scan = true;
    }
    if (scan) {
      if (auto r = ScheduledScan(ctx); !r) logf_(fmt::sprintf("scan: %s", r.error().text));
    }
  }

  // The goodbye has a context of its own: the run context has ended.
  (void)heartbeatWithin(Ctx::Background(), "shutdown", kShutdownLimit);
  journal("stop", Json{{"reason", "signal"}});
  channels_->StopPolling();
  if (opts_.power_detach) opts_.power_detach();
  queue_ctx.Cancel();
  worker.join();
  watcher.join();
  joinTasks();
  return Ok();
}

void Agent::runQueue(const Ctx& ctx, std::shared_ptr<Queue> q) {
  {
    std::lock_guard lock(queue_mu_);
    queue_ = q;
  }
  auto wake = ctx.OnCancel([q] {
    std::lock_guard lock(q->mu);
    q->cv.notify_all();
  });
  while (true) {
    inventory::Alert alert;
    {
      std::unique_lock lock(q->mu);
      q->cv.wait(lock, [&] { return !q->items.empty() || ctx.Done(); });
      if (ctx.Done()) break;
      alert = std::move(q->items.front());
      q->items.pop_front();
    }
    disp()->Dispatch(ctx, alert);
    (void)store_->MarkNotified(alert.id);
  }
  std::lock_guard lock(queue_mu_);
  queue_.reset();
}

std::vector<inventory::Alert> Agent::CheckIntegrity() {
  std::vector<inventory::Alert> raised;
  auto raise = [&](const std::string& title, const std::string& summary) {
    inventory::Alert a;
    a.id = rules::NewID();
    a.rule = "ID20";
    a.level = inventory::kAlarm;
    a.title = title;
    a.summary = summary;
    a.detail = {{"source", "selfguard"}};
    a.at = now_().UTC();
    a.status = inventory::kOpen;
    a.nonce = rules::NewNonce();
    a.device = CurrentConfig().device_name;
    if (auto st = store_->SaveAlert(a); !st) {
      logf_(fmt::sprintf("integrity: save: %s", st.error().text));
    }
    journal("integrity", Json{{"alert", a.id}, {"title", a.title}});
    publish("alert", inventory::ToJSON(a));
    notify(a);
    raised.push_back(a);
  };
  if (auto st = store_->VerifyBaseline(); !st) {
    raise("Photo de référence altérée",
          "La photo de référence a changé sans passer par l'agent (" + st.error().text +
              "). Les éléments ajoutés hors agent ne sont plus fiables.");
  }
  if (auto st = store_->VerifyJournal(); !st) {
    raise("Journal local altéré",
          "La chaîne d'empreintes du journal est rompue : " + st.error().text);
  }
  return raised;
}

void Agent::signalChange() {
  {
    std::lock_guard lock(change_mu_);
    change_pending_ = true;
  }
  change_cv_.notify_all();
}

void Agent::watch(const Ctx& ctx) {
  if (!opts_.new_watcher) return;
  auto made = opts_.new_watcher();
  if (!made) {
    logf_(fmt::sprintf("watch: %s", made.error().text));
    return;
  }
  std::unique_ptr<FileWatcher> n = std::move(*made);
  int added = 0;
  for (const auto& dir : opts_.watch_dirs(CurrentConfig())) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (n->Add(dir)) ++added;
  }
  logf_(fmt::sprintf("watch: %d directories", added));
  // The debounce timer: armed by a change, re-armed by every later one.
  bool armed = false;
  std::chrono::steady_clock::time_point fire{};
  while (!ctx.Done()) {
    Duration wait = std::chrono::milliseconds(500);
    if (armed) {
      auto left = fire - std::chrono::steady_clock::now();
      wait = std::max<Duration>(Duration(0), std::chrono::duration_cast<Duration>(left));
    }
    auto events = n->Wait(ctx, wait);
    if (!events) {
      if (ctx.Done()) break;
      logf_(fmt::sprintf("watch: %s", events.error().text));
      // A watcher that keeps failing must not spin.
      if (ctx.Wait(std::chrono::seconds(1))) break;
      continue;
    }
    for (const auto& e : *events) {
      if (e.attribute_only) continue;
      armed = true;
      fire = std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(opts_.debounce);
    }
    if (armed && std::chrono::steady_clock::now() >= fire) {
      armed = false;
      signalChange();
    }
  }
}

void Agent::OnPower(const Ctx& ctx, power::Event e) {
  logf_(fmt::sprintf("power: %s", power::String(e)));
  if (e == power::Event::kSleep) {
    // On the power thread: the Mac sleeps only once this returns.
    (void)heartbeatWithin(ctx, "sleep", kSleepLimit);
  } else if (e == power::Event::kWake) {
    // The network may take a while to come back after a wake.
    startTask([this, ctx] {
      for (int i = 0; i < kWakeAttempts; ++i) {
        if (heartbeatWithin(ctx, "up", kWakeLimit)) return;
        if (i + 1 < kWakeAttempts && ctx.Wait(opts_.wake_retry)) return;
      }
    });
  }
}

bool Agent::heartbeatWithin(const Ctx& ctx, std::string_view state, Duration limit) {
  std::shared_ptr<notify::Hub> hub = channels_->hub();
  if (!hub) return true;
  store::OpenCounts open{};
  if (auto c = store_->CountOpen()) open = *c;
  Ctx c = ctx.WithTimeout(limit);
  if (auto st = hub->Heartbeat(c, state, open.alarms, open.alerts); !st) {
    logf_(fmt::sprintf("hub: heartbeat %s: %s", std::string(state), st.error().text));
    return false;
  }
  if (state == "up") {
    auto d = disp();
    backlog_->Flush(
        c, [&d](const inventory::Alert& a) { return d->Outbound(a); },
        [&hub](const Ctx& cx, const inventory::Alert& a) { return hub->Send(cx, a); });
  }
  return true;
}

}  // namespace corvane::agent
