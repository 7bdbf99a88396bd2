#pragma once

// Each channel delivering on a worker of its own: a server that answers one byte at a time
// delays its own channel only, never the alarm on another one.

#include <memory>

#include "internal/base/log.h"
#include "internal/notify/channel.h"

namespace corvane::notify {

// Alerts waiting for one channel's worker; past that many, Send delivers on the caller's
// thread (logged), so that a dead server costs bounded memory and loses nothing.
inline constexpr size_t kLaneCapacity = 256;

// The channel, whose Send now queues the alert for its worker and returns: the worker sends in
// the order given and logs a failure as the dispatcher does ("notify: <name>: <error>"). Name
// and Test stay the channel's own, on the caller's thread. Going, it delivers what still
// waits, each send within its own context, then joins its worker.
std::shared_ptr<Channel> OnItsOwnWorker(std::shared_ptr<Channel> channel, LogFunc logf);
// The same for the e-mail channel; its batch and digest flushes wait on the same worker, in
// order with its alerts, and a flush already waiting is not queued again. Queue and
// QueueDigest only gather, on the caller's thread.
std::shared_ptr<EmailChannel> OnItsOwnWorker(std::shared_ptr<EmailChannel> channel, LogFunc logf);

}  // namespace corvane::notify
