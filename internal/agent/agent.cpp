#include "internal/agent/agent.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "internal/notify/email.h"
#include "internal/notify/native.h"
#include "internal/notify/webhook.h"

namespace corvane::agent {

namespace {

bool IsIPAddress(const std::string& s) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

Agent::Agent(AgentOptions opts)
    : opts_(std::move(opts)),
      store_(opts_.store),
      collectors_(opts_.collectors),
      actor_(opts_.actor),
      logf_(opts_.logf),
      now_(opts_.now),
      memo_([this](const inventory::Item& item) { return engine_->RedactItem(item); }) {}

Agent::~Agent() {
  {
    std::unique_lock lock(ch_mu_);
    run_ctx_.reset();
  }
  restartTelegram();  // Stops a poller left running.
  joinTasks();
  // A late power event must not reach an agent that is gone.
  if (opts_.power_detach) opts_.power_detach();
}

Result<std::unique_ptr<Agent>> Agent::New(AgentOptions opts) {
  if (opts.store == nullptr) return Fail("agent: store required");
  if (!opts.logf) opts.logf = DefaultLog();
  if (!opts.now) opts.now = [] { return Time::Now(); };
  if (!opts.permissions) opts.permissions = [] { return std::map<std::string, bool>{}; };
  if (!opts.computer_name) opts.computer_name = HostName;
  if (!opts.runner) opts.runner = std::make_shared<sysexec::Exec>();
  if (!opts.new_watcher) opts.new_watcher = NewFileWatcher;
  if (!opts.power_watch)
    opts.power_watch = [](power::Handler h) { return power::Watch(std::move(h)); };
  if (!opts.power_detach) opts.power_detach = [] { power::Detach(); };
  if (!opts.watch_dirs) {
    opts.watch_dirs = [](const config::Config& c) { return c.WatchDirectories(); };
  }

  config::Config cfg = opts.config;
  if (cfg.device_name.empty() || IsIPAddress(cfg.device_name)) {
    cfg.device_name = opts.computer_name();
  }
  std::unique_ptr<Agent> a(new Agent(std::move(opts)));
  a->cfg_ = cfg;
  a->slow_every_["secrets"] = std::chrono::hours(24);
  rules::Options ro = rules::OptionsFromConfig(cfg);
  a->engine_ = std::make_unique<rules::Engine>(rules::New(std::move(ro)));
  a->engine_->Now = a->now_;
  TRY_ASSIGN(Built built, a->buildChannels(cfg));
  a->dispatcher_ = std::move(built.dispatcher);
  a->telegram_ = std::move(built.telegram);
  a->hub_ = std::move(built.hub);
  return a;
}

Result<Agent::Built> Agent::buildChannels(const config::Config& cfg) {
  TRY_ASSIGN(config::QuietHours quiet, config::ParseQuietHours(cfg.quiet_hours));
  auto d = std::make_shared<notify::Dispatcher>();
  d->quiet = quiet;
  d->redactor = engine_->Redactor();
  d->now = now_;
  d->logf = logf_;
  const config::Channels& ch = cfg.channels;
  if (ch.native) {
    d->native =
        notify::NewNative([this] { return hasSubscribers(); }, cfg.device_name, opts_.runner);
  }
  if (ch.EmailOn()) {
    const config::Email& m = *ch.email;
    notify::EmailOptions o;
    o.host = m.smtp.host;
    o.port = m.smtp.port;
    o.user = m.smtp.user;
    o.password = config::Secret(m.smtp.password_env);
    o.from = m.from;
    o.to = m.to;
    o.batch_window = m.batch_window;
    o.max_per_hour = m.max_per_hour;
    o.device = cfg.device_name;
    d->email = notify::NewEmail(std::move(o));
  }
  std::shared_ptr<notify::Telegram> tg;
  if (ch.TelegramOn()) {
    std::string token = config::Secret(ch.telegram->bot_token_env);
    if (token.empty()) {
      logf_(fmt::sprintf("telegram: %s is empty, channel disabled", ch.telegram->bot_token_env));
    } else {
      tg = notify::NewTelegram(std::move(token), ch.telegram->chat_id, ch.telegram->api_base,
                               cfg.device_name);
      tg->on_action = [this](const Ctx& ctx, const std::string& id, const std::string& action,
                             const std::string& nonce, const std::string& source) {
        return ActRemote(ctx, id, action, nonce, source);
      };
      tg->logf = logf_;
      d->telegram = tg;
    }
  }
  std::shared_ptr<notify::Hub> hub;
  if (ch.HubOn()) {
    // A bearer token never travels in clear to a host off the loopback.
    TRY(notify::CheckHubURL(ch.hub->url));
    hub = notify::NewHub(ch.hub->url, cfg.device_name, config::Secret(ch.hub->enroll_token_env),
                         store_);
    hub->on_action = [this](const Ctx& ctx, const std::string& id, const std::string& action,
                            const std::string& nonce, const std::string& source) {
      return ActRemote(ctx, id, action, nonce, source);
    };
    // The dispatcher's own redaction, bound by value: the hub is one of its channels.
    hub->redact = [redactor = d->redactor](const inventory::Alert& a) {
      return notify::RedactAlert(redactor, a);
    };
    hub->logf = logf_;
    d->hub = hub;
  }
  if (ch.WebhookOn()) {
    d->webhook = notify::NewWebhook(ch.webhook->url, config::Secret(ch.webhook->secret_env),
                                    cfg.device_name);
  }
  return Built{std::move(d), std::move(tg), std::move(hub)};
}

void Agent::restartTelegram() {
  std::jthread old;
  {
    std::unique_lock lock(ch_mu_);
    if (tg_cancel_) {
      tg_cancel_->Cancel();
      tg_cancel_.reset();
    }
    old = std::move(tg_poller_);
    if (telegram_ && run_ctx_) {
      Ctx c = run_ctx_->WithCancel();
      tg_cancel_ = c;
      tg_poller_ = std::jthread([tg = telegram_, c] { tg->Poll(c); });
    }
  }
  // Joined outside the lock: the old poller may be deciding, which reads the configuration.
  if (old.joinable()) old.join();
}

std::shared_ptr<notify::Dispatcher> Agent::disp() const {
  std::shared_lock lock(ch_mu_);
  return dispatcher_;
}

std::shared_ptr<notify::Hub> Agent::hubc() const {
  std::shared_lock lock(ch_mu_);
  return hub_;
}

config::Config Agent::CurrentConfig() const {
  std::shared_lock lock(ch_mu_);
  return cfg_;
}

void Agent::SetPublisher(Publisher* p) {
  std::unique_lock lock(pub_mu_);
  publisher_ = p;
}

void Agent::publish(std::string_view event, const Json& data) {
  Publisher* p;
  {
    std::shared_lock lock(pub_mu_);
    p = publisher_;
  }
  if (p != nullptr) p->Publish(event, data);
}

bool Agent::hasSubscribers() const {
  Publisher* p;
  {
    std::shared_lock lock(pub_mu_);
    p = publisher_;
  }
  return p != nullptr && p->Subscribers() > 0;
}

void Agent::journal(std::string_view kind, const Json& data) {
  if (auto st = store_->Journal(kind, data); !st) {
    logf_(fmt::sprintf("journal: %s", st.error().text));
  }
}

void Agent::notify(const inventory::Alert& alert) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lock(queue_mu_);
    q = queue_;
  }
  if (q) {
    std::unique_lock lock(q->mu);
    if (q->items.size() < Queue::kCapacity) {
      q->items.push_back(alert);
      lock.unlock();
      q->cv.notify_one();
      return;
    }
    lock.unlock();
    logf_("notify: queue full, sending inline");
  }
  disp()->Dispatch(Ctx::Background(), alert);
  (void)store_->MarkNotified(alert.id);
}

void Agent::startTask(std::function<void()> fn) {
  std::lock_guard lock(tasks_mu_);
  // Tasks that have ended are joined here, so a long run does not pile them up.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::jthread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        })});
}

void Agent::joinTasks() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

}  // namespace corvane::agent
