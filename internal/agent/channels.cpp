#include "internal/agent/agent.h"

namespace corvane::agent {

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
  config::Config cfg;
  std::string path;
  {
    std::shared_lock lock(ch_mu_);
    cfg = cfg_;
    path = opts_.config_path;
  }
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
  TRY(config::Save(path, cfg));
  // A variable the new settings name may hold a secret: keep it from child processes too.
  sysexec::HideFromChildren(config::SecretEnvNames(cfg));
  TRY_ASSIGN(Built built, buildChannels(cfg));
  std::map<std::string, bool> on = built.dispatcher->Enabled();
  {
    std::unique_lock lock(ch_mu_);
    cfg_ = cfg;
    dispatcher_ = std::move(built.dispatcher);
    telegram_ = std::move(built.telegram);
  }
  restartTelegram();
  Json channels = Json::object();
  for (const auto& [k, v] : on) channels[k] = v;
  journal("set_channels", Json{{"actor", actor}, {"channels", std::move(channels)}});
  publishStatus(ctx);
  return on;
}

Result<ipc::PairCode> Agent::PairCode(const Ctx& ctx, const std::string& actor) {
  (void)ctx;
  (void)actor;
  // Pairing goes through the hub client, which this build does not have.
  return Fail("hub : canal indisponible");
}

Status Agent::Uninstall(const Ctx& ctx, const std::string& actor) {
  (void)ctx;
  journal("uninstall", Json{{"actor", actor}});
  // Without a hub channel there is nobody to tell.
  return Ok();
}

}  // namespace corvane::agent
