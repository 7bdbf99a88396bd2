#include "internal/notify/channels.h"

#include "internal/notify/email.h"
#include "internal/notify/lane.h"
#include "internal/notify/native.h"
#include "internal/notify/webhook.h"

namespace corvane::notify {

Channels::Channels(ChannelsOptions opts) : opts_(std::move(opts)) {}

Channels::~Channels() { StopPolling(); }

Result<Channels::Set> Channels::Build(const config::Config& cfg) const {
  TRY_ASSIGN(config::QuietHours quiet, config::ParseQuietHours(cfg.quiet_hours));
  auto d = std::make_shared<Dispatcher>();
  d->quiet = quiet;
  d->redactor = opts_.redactor;
  d->now = opts_.now;
  d->logf = opts_.logf;
  const config::Channels& ch = cfg.channels;
  // A setting that is unsafe or unusable leaves its own channel off, logged; the others start.
  auto usable = [this](const Status& st) {
    if (!st) opts_.logf(fmt::sprintf("%s, channel disabled", st.error().text));
    return static_cast<bool>(st);
  };
  if (ch.native) d->native = NewNative(opts_.app_listening, cfg.device_name, opts_.runner);
  if (ch.EmailOn() && usable(CheckSender(ch.email->from, ch.email->smtp.user))) {
    const config::Email& m = *ch.email;
    EmailOptions o;
    o.host = m.smtp.host;
    o.port = m.smtp.port;
    o.user = m.smtp.user;
    o.password = config::Secret(m.smtp.password_env);
    o.from = m.from;
    o.to = m.to;
    o.batch_window = m.batch_window;
    o.max_per_hour = m.max_per_hour;
    o.device = cfg.device_name;
    d->email = NewEmail(std::move(o));
  }
  std::shared_ptr<Telegram> tg;
  if (ch.TelegramOn()) {
    std::string token = config::Secret(ch.telegram->bot_token_env);
    if (token.empty()) {
      opts_.logf(
          fmt::sprintf("telegram: %s is empty, channel disabled", ch.telegram->bot_token_env));
    } else {
      tg = NewTelegram(std::move(token), ch.telegram->chat_id, ch.telegram->api_base,
                       cfg.device_name);
      tg->on_action = opts_.on_action;
      tg->logf = opts_.logf;
      d->telegram = tg;
    }
  }
  std::shared_ptr<Hub> hub;
  // A bearer token never travels in clear to a host off the loopback.
  if (ch.HubOn() && usable(CheckHubURL(ch.hub->url))) {
    hub = NewHub(ch.hub->url, cfg.device_name, config::Secret(ch.hub->enroll_token_env), opts_.kv);
    hub->on_action = opts_.on_action;
    // The dispatcher's own redaction, bound by value: the hub is one of its channels.
    hub->redact = [redactor = d->redactor](const Alert& a) { return RedactAlert(redactor, a); };
    hub->logf = opts_.logf;
    d->hub = hub;
  }
  if (ch.WebhookOn()) {
    d->webhook =
        NewWebhook(ch.webhook->url, config::Secret(ch.webhook->secret_env), cfg.device_name);
  }
  // Each on a worker of its own: one slow server must not hold up the others' alarms.
  d->native = OnItsOwnWorker(std::move(d->native), opts_.logf);
  d->email = OnItsOwnWorker(std::move(d->email), opts_.logf);
  d->telegram = OnItsOwnWorker(std::move(d->telegram), opts_.logf);
  d->hub = OnItsOwnWorker(std::move(d->hub), opts_.logf);
  d->webhook = OnItsOwnWorker(std::move(d->webhook), opts_.logf);
  return Set{std::move(d), std::move(tg), std::move(hub)};
}

void Channels::Install(Set set) {
  {
    std::unique_lock lock(mu_);
    std::swap(set_, set);
  }
  restartPoller();
  // The old channels deliver what they still hold as they go: outside the lock, which every
  // sender takes to find the current ones.
  set = {};
}

void Channels::StartPolling(const Ctx& ctx) {
  {
    std::unique_lock lock(mu_);
    run_ctx_ = ctx;
  }
  restartPoller();
}

void Channels::StopPolling() {
  {
    std::unique_lock lock(mu_);
    run_ctx_.reset();
  }
  restartPoller();  // Without a run context: only stops the poller.
}

void Channels::restartPoller() {
  std::jthread old;
  {
    std::unique_lock lock(mu_);
    if (poll_cancel_) {
      poll_cancel_->Cancel();
      poll_cancel_.reset();
    }
    old = std::move(poller_);
    if (set_.telegram && run_ctx_) {
      Ctx c = run_ctx_->WithCancel();
      poll_cancel_ = c;
      poller_ = std::jthread([tg = set_.telegram, c] { tg->Poll(c); });
    }
  }
  // Joined outside the lock: the old poller may be deciding, which reads the channels.
  if (old.joinable()) old.join();
}

std::shared_ptr<Dispatcher> Channels::dispatcher() const {
  std::shared_lock lock(mu_);
  return set_.dispatcher;
}

std::shared_ptr<Hub> Channels::hub() const {
  std::shared_lock lock(mu_);
  return set_.hub;
}

}  // namespace corvane::notify
