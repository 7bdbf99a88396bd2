#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/base/error.h"

// Sleep and wake as the system announces them (IOKit on macOS, logind on Linux), delivered to
// one handler at a time; a sleep is acknowledged only after the handler returns.
namespace corvane::power {

// Sleep and wake as the system announces them.
enum class Event : int { kSleep = 1, kWake = 2 };

// "sleep", "wake", or "unknown" for any other value.
std::string String(int event);
inline std::string String(Event e) { return String(static_cast<int>(e)); }

using Handler = std::function<void(Event)>;

// The platform's power notifications. Run blocks on the calling thread, delivering events one
// at a time; a sleep is acknowledged to the system only after deliver returns. Run returns -1
// when it cannot register, 0 when it stops. Stop makes Run return (it may be called from any
// thread, also before Run starts).
class Source {
 public:
  virtual ~Source() = default;
  virtual int Run(const std::function<void(Event)>& deliver) = 0;
  virtual void Stop() = 0;
  // What failed when Run could not register, in the platform's words.
  virtual std::string Failure() const = 0;
};

// The platform's source: logind's PrepareForSleep with a delay inhibitor on Linux, IOKit
// system-power notifications on macOS.
std::unique_ptr<Source> PlatformSource();

// Hands power events to one replaceable handler, on one thread of its own.
class Watcher {
 public:
  explicit Watcher(std::unique_ptr<Source> source);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Makes h the handler. The first call starts the watcher thread and waits up to 300 ms for it
  // to fail to register ("power: " and the source's Failure, on macOS "power:
  // IORegisterForSystemPower failed"); later calls only replace the handler.
  Status Watch(Handler h);
  // Drops the handler: later events are ignored. Used before the handler's owner goes away,
  // so it also waits for a call to the handler under way (unless called from that call).
  void Detach();
  // Delivers one event to the handler of the moment, called without the lock held.
  void Deliver(Event e);

 private:
  std::unique_ptr<Source> source_;
  std::mutex mu_;
  std::condition_variable idle_;  // Signalled when a call to the handler ends.
  Handler handler_;               // Guarded by mu_.
  bool started_ = false;          // Guarded by mu_.
  int calling_ = 0;               // Guarded by mu_. Calls to the handler under way.
  std::thread::id caller_;        // Guarded by mu_. The thread delivering, while calling_ > 0.
  std::jthread thread_;
};

}  // namespace corvane::power
