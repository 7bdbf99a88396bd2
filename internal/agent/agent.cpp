#include "internal/agent/agent.h"

#include <arpa/inet.h>

namespace corvane::agent {

namespace {

bool IsIPAddress(const std::string& s) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

Agent::Agent(AgentOptions opts)
    : opts_(std::move(opts)),
      store_(opts_.store),
      collectors_(opts_.collectors),
      logf_(opts_.logf),
      now_(opts_.now),
      memo_([this](const inventory::Item& item) { return engine_->RedactItem(item); }) {}

Agent::~Agent() {
  // The poller decides through this agent: it stops first.
  if (channels_) channels_->StopPolling();
  joinTasks();
  // A late power event must not reach an agent that is gone.
  if (opts_.power_detach) opts_.power_detach();
}

Result<std::unique_ptr<Agent>> Agent::New(AgentOptions opts) {
  if (opts.store == nullptr) return Fail("agent: store required");
  if (!opts.logf) opts.logf = DefaultLog();
  if (!opts.now) opts.now = [] { return Time::Now(); };
  if (!opts.permissions) opts.permissions = [] { return std::map<std::string, bool>{}; };
  if (!opts.watch_dirs) {
    opts.watch_dirs = [](const config::Config& c) { return c.WatchDirectories(); };
  }

  config::Config cfg = opts.config;
  if (opts.computer_name && (cfg.device_name.empty() || IsIPAddress(cfg.device_name))) {
    cfg.device_name = opts.computer_name();
  }
  std::unique_ptr<Agent> a(new Agent(std::move(opts)));
  Agent* self = a.get();
  a->cfg_ = cfg;
  rules::Options ro = rules::OptionsFromConfig(cfg);
  a->engine_ = std::make_unique<rules::Engine>(rules::New(std::move(ro)));
  a->engine_->Now = a->now_;

  notify::ChannelsOptions co;
  co.redactor = a->engine_->Redactor();
  co.now = a->now_;
  co.logf = a->logf_;
  co.runner = a->opts_.runner;
  co.app_listening = [self] { return self->hasSubscribers(); };
  co.on_action = [self](const Ctx& ctx, const std::string& id, const std::string& action,
                        const std::string& nonce, const std::string& source) {
    return self->ActRemote(ctx, id, action, nonce, source);
  };
  co.kv = a->store_;
  a->channels_ = std::make_unique<notify::Channels>(std::move(co));
  a->backlog_ = std::make_unique<notify::HubBacklog>(
      a->store_, [st = a->store_](const std::string& id) { return st->AlertByID(id); }, a->logf_);

  Decisions::Options d;
  d.store = a->store_;
  d.actor = a->opts_.actor;
  d.data_dir = a->opts_.data_dir;
  d.now = a->now_;
  d.logf = a->logf_;
  d.journal = [self](std::string_view kind, const Json& data) { self->journal(kind, data); };
  d.decided = [self](const Ctx& ctx, const inventory::Alert& alert, const std::string& actor) {
    // Events only reach subscribers: without one, the alert's and the status's documents would
    // be made for nobody, at a cost that grows with the alert and the store.
    if (self->hasSubscribers()) {
      self->publish("alert", inventory::ToJSON(alert));
      self->publishStatus(ctx);
    }
    // A decision taken on the hub is already known there.
    if (auto hub = self->channels_->hub(); hub && actor != "hub") {
      self->reportToHub(std::move(hub), alert);
    }
  };
  d.restored = [self](const Ctx& ctx) { self->publishStatus(ctx); };
  a->decisions_ = std::make_unique<Decisions>(std::move(d));

  TRY_ASSIGN(notify::Channels::Set built, a->channels_->Build(cfg));
  a->channels_->Install(std::move(built));
  return a;
}

Result<inventory::Alert> Agent::Act(const Ctx& ctx, const std::string& alert_id,
                                    const std::string& action, const std::string& actor) {
  return decisions_->Act(ctx, alert_id, action, actor);
}

notify::ActionResult Agent::ActRemote(const Ctx& ctx, const std::string& alert_id,
                                      const std::string& action, const std::string& nonce,
                                      const std::string& source) {
  return decisions_->ActRemote(ctx, alert_id, action, nonce, source);
}

Status Agent::Restore(const Ctx& ctx, const std::string& key, const std::string& actor) {
  return decisions_->Restore(ctx, key, actor);
}

config::Config Agent::CurrentConfig() const {
  std::shared_lock lock(cfg_mu_);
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
