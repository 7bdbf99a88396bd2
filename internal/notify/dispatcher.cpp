#include "internal/base/strings.h"
#include "internal/notify/notify.h"

namespace corvane::notify {

bool IsNotConfigured(const Error& err) { return Contains(err.text, kErrNotConfigured); }

Alert Heading(const Alert& alert) {
  Alert out;
  out.id = alert.id;
  out.rule = alert.rule;
  out.level = alert.level;
  out.at = alert.at;
  out.status = alert.status;
  out.nonce = alert.nonce;
  out.device = alert.device;
  return out;
}

Alert RedactAlert(const redact::TextRedactor& redactor, const Alert& alert) {
  Alert out = Heading(alert);
  out.title = redactor.Redact(alert.title);
  out.summary = redactor.Redact(alert.summary);
  for (const auto& [key, value] : alert.detail) out.detail[key] = redactor.Redact(value);
  out.items.emplace();
  if (alert.items) {
    out.items->reserve(alert.items->size());
    for (const auto& item : *alert.items) out.items->push_back(redact::RedactItem(redactor, item));
  }
  return out;
}

Time Dispatcher::Now() const { return now ? now() : Time::Now().Local(); }

Alert Dispatcher::Outbound(const Alert& alert) const { return RedactAlert(redactor, alert); }

void Dispatcher::SendOn(const Ctx& ctx, const std::shared_ptr<Channel>& ch,
                        const Alert& alert) const {
  if (!ch) return;
  Status st = ch->Send(ctx, alert);
  if (!st) Log("notify: %s: %s", ch->Name(), st.error().text);
}

void Dispatcher::Dispatch(const Ctx& ctx, const Alert& alert) {
  const Alert safe = RedactAlert(redactor, alert);
  // Quiet hours are the owner's, on the Mac's own clock, whatever zone the clock reports in.
  const bool quiet_now = quiet.Contains(Now().Local());
  if (alert.level == inventory::kAlarm) {
    SendOn(ctx, native, safe);
    SendOn(ctx, hub, safe);
    SendOn(ctx, telegram, safe);
    SendOn(ctx, webhook, safe);
    SendOn(ctx, email, safe);
  } else if (alert.level == inventory::kAlert) {
    SendOn(ctx, hub, safe);
    if (!quiet_now) SendOn(ctx, native, safe);
    if (email) email->Queue(safe);
  } else {
    SendOn(ctx, hub, safe);
    if (email) email->QueueDigest(safe);
  }
}

void Dispatcher::Tick(const Ctx& ctx) {
  if (!email) return;
  const Time t = Now();
  if (!quiet.Contains(t.Local())) {
    Status st = email->FlushBatch(ctx);
    if (!st) Log("notify: email batch: %s", st.error().text);
  }
  bool due = false;
  {
    std::lock_guard lock(mu_);
    if (last_digest_.IsZero()) {
      last_digest_ = t;
    } else if (t.Sub(last_digest_) >= std::chrono::hours(24)) {
      last_digest_ = t;
      due = true;
    }
  }
  if (due) {
    Status st = email->FlushDigest(ctx);
    if (!st) Log("notify: email digest: %s", st.error().text);
  }
}

Status Dispatcher::Test(const Ctx& ctx, std::string_view name) {
  Channel* ch = nullptr;
  if (name == "native") {
    ch = native.get();
  } else if (name == "email") {
    ch = email.get();
  } else if (name == "telegram") {
    ch = telegram.get();
  } else if (name == "hub") {
    ch = hub.get();
  } else if (name == "webhook") {
    ch = webhook.get();
  }
  if (ch == nullptr) {
    return Failf(ErrorCode::kInvalid, "%s: %s", std::string(kErrNotConfigured), std::string(name));
  }
  return ch->Test(ctx);
}

std::map<std::string, bool> Dispatcher::Enabled() const {
  return {
      {"native", native != nullptr},     {"email", email != nullptr},
      {"telegram", telegram != nullptr}, {"hub", hub != nullptr},
      {"webhook", webhook != nullptr},
  };
}

}  // namespace corvane::notify
