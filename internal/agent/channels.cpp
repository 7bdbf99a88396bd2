#include "internal/agent/agent.h"

namespace corvane::agent {

namespace {

constexpr Duration kUninstallLimit = std::chrono::seconds(10);
constexpr Duration kReportLimit = std::chrono::seconds(30);

std::string TrimSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string HubURL(const config::Config& cfg) {
  return cfg.channels.hub ? TrimSlashes(cfg.channels.hub->url) : "";
}

}  // namespace

Result<std::map<std::string, bool>> Agent::Channels(const Ctx& ctx) {
  (void)ctx;
  return disp()->Enabled();
}

Status Agent::TestAlert(const Ctx& ctx, const std::string& channel) {
  if (channel == "native" && hasSubscribers()) {
    // The desktop app shows notifications itself while it is subscribed.
    publish("alert", inventory::ToJSON(notify::TestAlert(now_(), CurrentConfig().device_name)));
    return Ok();
  }
  corvane::Status st = disp()->Test(ctx, channel);
  journal("test_alert", Json{{"channel", channel}, {"error", st ? "" : st.error().text}});
  return st;
}

Result<std::map<std::string, bool>> Agent::SetChannels(const Ctx& ctx,
                                                       const ipc::ChannelSettings& s,
                                                       const std::string& actor) {
  std::lock_guard settings(settings_mu_);
  config::Config cfg = CurrentConfig();
  const std::string& path = opts_.config_path;
  if (path.empty()) return Fail("pas de fichier de configuration : lancer corvaned avec --config");
  config::Channels& ch = cfg.channels;
  if (s.native) ch.native = *s.native;
  if (!s.email_to.empty() || s.email) {
    if (!ch.email) {
      ch.email = config::Email{};
      ch.email->disabled = true;
    }
    if (!s.email_to.empty()) ch.email->to = s.email_to;
    if (s.email) ch.email->disabled = !*s.email;
    if (!ch.email->disabled && ch.email->smtp.host.empty()) {
      return Fail("e-mail : renseigner channels.email.smtp dans le fichier de configuration");
    }
  }
  if (!s.telegram_chat_id.empty() || s.telegram) {
    if (!ch.telegram) {
      ch.telegram = config::Telegram{};
      ch.telegram->disabled = true;
      ch.telegram->bot_token_env = "CORVANE_TELEGRAM_TOKEN";
    }
    if (!s.telegram_chat_id.empty()) ch.telegram->chat_id = s.telegram_chat_id;
    if (s.telegram) ch.telegram->disabled = !*s.telegram;
  }
  if (!s.hub_url.empty() || s.hub) {
    if (!ch.hub) {
      ch.hub = config::Hub{};
      ch.hub->disabled = true;
    }
    if (!s.hub_url.empty()) ch.hub->url = s.hub_url;
    if (s.hub) ch.hub->disabled = !*s.hub;
  }
  if (s.webhook) {
    if (ch.webhook) {
      ch.webhook->disabled = !*s.webhook;
    } else if (*s.webhook) {
      return Fail("webhook : renseigner channels.webhook.url dans le fichier de configuration");
    }
  }
  // Refused before the file is touched, when the request is about that channel: the hub would
  // be handed a bearer token in clear, a strict mail server would refuse every message.
  if (ch.hub && (!s.hub_url.empty() || (s.hub && ch.HubOn()))) {
    TRY(notify::CheckHubURL(ch.hub->url));
  }
  if (ch.EmailOn() && (!s.email_to.empty() || s.email)) {
    TRY(notify::CheckSender(ch.email->from, ch.email->smtp.user));
  }
  const std::string old_hub = HubURL(CurrentConfig());
  TRY(config::Save(path, cfg));
  if (HubURL(cfg) != old_hub) {
    // A token belongs to the hub that issued it: another hub enrols this Mac afresh.
    for (const char* key : {"hub_token", "hub_device_id", "hub_pair_code"}) {
      if (auto st = store_->SetMeta(key, ""); !st) {
        logf_(fmt::sprintf("hub: clear %s: %s", key, st.error().text));
      }
    }
  }
  // A variable the new settings name may hold a secret: keep it from child processes too.
  sysexec::HideFromChildren(config::SecretEnvNames(cfg));
  TRY_ASSIGN(notify::Channels::Set built, channels_->Build(cfg));
  std::map<std::string, bool> on = built.dispatcher->Enabled();
  {
    std::unique_lock lock(cfg_mu_);
    cfg_ = cfg;
  }
  channels_->Install(std::move(built));
  Json channels = Json::object();
  for (const auto& [k, v] : on) channels[k] = v;
  journal("set_channels", Json{{"actor", actor}, {"channels", std::move(channels)}});
  publishStatus(ctx);
  return on;
}

Result<ipc::PairCode> Agent::PairCode(const Ctx& ctx, const std::string& actor) {
  if (!channels_->hub()) {
    bool has_url;
    {
      std::shared_lock lock(cfg_mu_);
      has_url = cfg_.channels.hub && !cfg_.channels.hub->url.empty();
    }
    ipc::ChannelSettings on;
    on.hub = true;
    if (!has_url) {
      on.hub_url =
          opts_.hub_base_url.empty() ? std::string(notify::BuiltInHubURL()) : opts_.hub_base_url;
    }
    TRY(SetChannels(ctx, on, actor));
  }
  std::shared_ptr<notify::Hub> hub = channels_->hub();
  if (!hub) return Fail("hub : canal indisponible");
  auto code = hub->PairCodeRefresh(ctx);
  if (!code) return std::unexpected(code.error().Wrap("hub injoignable : "));
  journal("pair_code", Json{{"actor", actor}});
  publishStatus(ctx);
  ipc::PairCode out;
  out.code = code->pair_code;
  // An expiry the hub words oddly leaves the time unset rather than failing the pairing.
  if (auto at = ParseRFC3339(code->expires_at)) out.expires_at = *at;
  out.hub_url = hub->base_url();
  return out;
}

Status Agent::Uninstall(const Ctx& ctx, const std::string& actor) {
  journal("uninstall", Json{{"actor", actor}});
  std::shared_ptr<notify::Hub> hub = channels_->hub();
  if (!hub) return Ok();
  return hub->Heartbeat(ctx.WithTimeout(kUninstallLimit), "shutdown", 0, 0);
}

void Agent::reportToHub(std::shared_ptr<notify::Hub> hub, inventory::Alert alert) {
  startTask([this, hub = std::move(hub), alert = std::move(alert)] {
    // Not the request's context: the reply to the owner does not wait for this.
    Ctx ctx = Ctx::Background().WithTimeout(kReportLimit);
    if (auto st = hub->Send(ctx, disp()->Outbound(alert)); !st) {
      logf_(fmt::sprintf("hub: report %s: %s", alert.id, st.error().text));
      backlog_->Mark(alert.id);
    }
  });
}

}  // namespace corvane::agent
