#pragma once

// What every channel shares: the Channel interface (and the e-mail channel's batching), the
// agent's entry for a decision taken outside, the words of the three actions, and the texts an
// alert is written with.

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/timeutil.h"
#include "internal/inventory/inventory.h"

namespace corvane::notify {

using inventory::Alert;

// The alert's identity and state (identifier, rule, level, time, status, nonce, device) without
// its texts, detail or items: what every outbound copy starts from.
Alert Heading(const Alert& alert);

// One way of reaching the owner: "native", "email", "telegram", "hub" or "webhook".
class Channel {
 public:
  virtual ~Channel() = default;
  // The channel's fixed name.
  virtual std::string Name() const = 0;
  // Delivers one alert now (the e-mail channel may also hold it back).
  virtual Status Send(const Ctx& ctx, const Alert& alert) = 0;
  // Delivers the test alert (the hub: a heartbeat).
  virtual Status Test(const Ctx& ctx) = 0;
};

// The e-mail channel's extra operations: alerts gathered into a batch message and a daily
// digest, flushed by the dispatcher's tick. Each implementation guards its own queues.
class EmailChannel : public Channel {
 public:
  // Adds the alert to the batch.
  virtual void Queue(const Alert& alert) = 0;
  // Adds the alert to the daily digest.
  virtual void QueueDigest(const Alert& alert) = 0;
  // Sends the batch once its window has passed; a failed batch stays queued.
  virtual Status FlushBatch(const Ctx& ctx) = 0;
  // Sends the digest when it holds anything; a failed digest stays queued.
  virtual Status FlushDigest(const Ctx& ctx) = 0;
};

// What the agent answers to a decision that came from outside: the alert as it stands after
// the decision, or on failure the stored alert (or an empty one) beside the error.
struct ActionResult {
  Alert alert;
  Status status;
};

// The agent's entry for a remote decision: (ctx, alert id, action, nonce, source), the source
// being "telegram:<user>" or "hub".
using ActionFunc = std::function<ActionResult(const Ctx& ctx, const std::string& alert_id,
                                              const std::string& action, const std::string& nonce,
                                              const std::string& source)>;

// The three remote actions.
bool ValidAction(std::string_view action);
// "approve" → "C'est moi", "watch" → "Je ne sais pas", "stop" → "Arrêter"; any other text is
// its own label.
std::string ActionLabel(std::string_view action);

// Length in bytes of the UTF-8 sequence starting at s[i]; 1 for a stray byte.
size_t RuneLen(std::string_view s, size_t i);

// The fixed alert every channel's test sends.
Alert TestAlert(Time at, std::string device);

// "🔴" for "alarm", "🟠" for "alert", "⚪" for anything else.
std::string LevelMark(std::string_view level);
// The first line of an alert: mark, " Corvane — ", title, and " sur " + device when set.
std::string Headline(const Alert& alert);
// The common text of an alert: headline, summary (when set), the identifier line with the
// local time, and for an open alert the answer line.
std::string Body(const Alert& alert);

}  // namespace corvane::notify
