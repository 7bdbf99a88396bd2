#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/timeutil.h"
#include "internal/config/config.h"
#include "internal/inventory/inventory.h"
#include "internal/notify/channel.h"
#include "internal/notify/email.h"
#include "internal/notify/http.h"
#include "internal/notify/native.h"
#include "internal/notify/telegram.h"
#include "internal/notify/webhook.h"
#include "internal/redact/redact.h"

// The alert channels and the dispatcher that routes alerts to them by level and quiet hours:
// native notification, e-mail, Telegram, hub and webhook. Every text leaves redacted; a failing
// channel never stops the others.
namespace corvane::notify {

// The fixed text of the error Test gives for an unknown name or a channel that is off; the
// error's text is this, ": " and the name.
inline constexpr std::string_view kErrNotConfigured = "notify: channel not configured";
// Whether err (possibly wrapped further) is the not-configured error.
bool IsNotConfigured(const Error& err);

// The redacted copy of an alert: title, summary, detail values and each item's key, name,
// path and target through the redactor, secret meta values replaced; an alert without items
// gets an empty list. The input is never modified.
Alert RedactAlert(const redact::TextRedactor& redactor, const Alert& alert);

// Routes alerts to the channels by level and quiet hours. The agent fills the public fields
// once, before the first call, and replaces the whole dispatcher when the channels change.
// Dispatch, Tick, Test and Outbound may run in several tasks at once.
class Dispatcher {
 public:
  // Each channel is optional; an absent one is off. The agent keeps its own references to
  // the hub and Telegram channels.
  std::shared_ptr<Channel> native;
  std::shared_ptr<EmailChannel> email;
  std::shared_ptr<Channel> telegram;
  std::shared_ptr<Channel> hub;
  std::shared_ptr<Channel> webhook;
  config::QuietHours quiet;  // No window: never quiet.
  redact::TextRedactor redactor;
  std::function<Time()> now;  // Empty: the system clock in local time.
  LogFunc logf;               // Empty: the process's log.

  // Sends the redacted alert: "alarm" → native, hub, Telegram, webhook, e-mail at once, quiet
  // hours ignored; "alert" → hub, native outside the quiet hours, the e-mail batch; any other
  // level → hub, the e-mail digest. A failing channel is logged and the others still run.
  void Dispatch(const Ctx& ctx, const Alert& alert);
  // Every 60 seconds: the e-mail batch outside the quiet hours, and the digest every 24 hours
  // (the first tick only records the time).
  void Tick(const Ctx& ctx);
  // The named channel's own test; kErrNotConfigured + ": " + name for an unknown name or a
  // channel that is off.
  Status Test(const Ctx& ctx, std::string_view name);
  // Exactly the five names, each with whether that channel is present.
  std::map<std::string, bool> Enabled() const;
  // RedactAlert with this dispatcher's redactor.
  Alert Outbound(const Alert& alert) const;

 private:
  Time Now() const;
  template <typename... Args>
  void Log(const char* format, const Args&... args) const {
    std::string line = fmt::sprintf(format, args...);
    if (logf) {
      logf(line);
    } else {
      LogLine(line);
    }
  }
  void SendOn(const Ctx& ctx, const std::shared_ptr<Channel>& ch, const Alert& alert) const;

  std::mutex mu_;
  Time last_digest_;  // Guarded by mu_. Zero until the first tick.
};

}  // namespace corvane::notify
