#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/timeutil.h"
#include "internal/config/config.h"
#include "internal/notify/channel.h"
#include "internal/notify/hub.h"
#include "internal/notify/notify.h"
#include "internal/notify/telegram.h"
#include "internal/redact/redact.h"
#include "internal/store/kv.h"
#include "internal/sysexec/sysexec.h"

namespace corvane::notify {

// What the channels are built over, besides the configuration.
struct ChannelsOptions {
  redact::TextRedactor redactor;  // the dispatcher's, which the hub's reports share
  std::function<Time()> now;
  LogFunc logf;
  std::shared_ptr<sysexec::Runner> runner;  // for the native channel
  // Whether the desktop app listens: it then shows notifications itself.
  std::function<bool()> app_listening;
  ActionFunc on_action;     // the decisions taken on Telegram and on the hub
  store::KV* kv = nullptr;  // the hub's enrolment; outlives the channels
};

// The dispatcher with its Telegram and hub channels, built from the configuration's channel
// settings and replaced as one when they change, and the Telegram poller that runs while
// polling is on and follows every replacement.
class Channels {
 public:
  struct Set {
    std::shared_ptr<Dispatcher> dispatcher;
    std::shared_ptr<Telegram> telegram;  // none when that channel is off
    std::shared_ptr<Hub> hub;            // none when that channel is off
  };

  explicit Channels(ChannelsOptions opts);
  ~Channels();  // Stops the poller.
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  // The channels cfg turns on, under its device name, each delivering on a worker of its own
  // (OnItsOwnWorker). Fails on quiet hours that do not parse
  // and on a hub that may not be given tokens; a Telegram channel without its token is logged
  // and left off.
  Result<Set> Build(const config::Config& cfg) const;
  // Puts set in place of the current channels.
  void Install(Set set);
  // Polls Telegram on a context derived from ctx until StopPolling.
  void StartPolling(const Ctx& ctx);
  // Stops the poller and waits for it; not from the poller's own thread.
  void StopPolling();

  // Never null once a set is installed.
  std::shared_ptr<Dispatcher> dispatcher() const;
  std::shared_ptr<Hub> hub() const;  // none when that channel is off

 private:
  // Stops the running poller and starts one on the current Telegram channel while polling is
  // on.
  void restartPoller();

  const ChannelsOptions opts_;
  mutable std::shared_mutex mu_;
  Set set_;                         // Guarded by mu_.
  std::optional<Ctx> run_ctx_;      // Guarded by mu_. Set while polling is on.
  std::optional<Ctx> poll_cancel_;  // Guarded by mu_. The poller's context.
  std::jthread poller_;             // Guarded by mu_; joined outside it.
};

}  // namespace corvane::notify
