#include "internal/base/context.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

struct Ctx::Callback::Impl {
  std::weak_ptr<Ctx::State> state;
  std::function<void()> fn;
  std::mutex mu;  // Held while fn runs so that unregistering waits for it.
  bool dead = false;
};

struct Ctx::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                                       // Guarded by mu.
  ErrorCode reason = ErrorCode::kCanceled;                 // Guarded by mu.
  std::optional<Clock::time_point> deadline;               // Fixed at creation.
  std::vector<std::weak_ptr<State>> children;              // Guarded by mu.
  std::vector<std::shared_ptr<Callback::Impl>> callbacks;  // Guarded by mu.
  // The parent is kept alive so that a deadline inherited from it stays meaningful.
  std::shared_ptr<State> parent;
  // Set once the deadline timer holds this context, after the deadline is fixed.
  std::atomic<bool> timed{false};

  void Finish(ErrorCode why) {
    std::vector<std::weak_ptr<State>> kids;
    std::vector<std::shared_ptr<Callback::Impl>> cbs;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      reason = why;
      kids.swap(children);
      cbs.swap(callbacks);
    }
    cv.notify_all();
    if (timed) Untime();
    for (auto& cb : cbs) {
      std::lock_guard lock(cb->mu);
      if (!cb->dead && cb->fn) cb->fn();
      cb->dead = true;
    }
    for (auto& k : kids) {
      if (auto c = k.lock()) c->Finish(why);
    }
  }

  bool Expired() { return deadline && Clock::now() >= *deadline; }
  // Takes this context off the deadline timer.
  void Untime();
};

namespace {

// One thread fires the deadlines of all contexts; it lives as long as the process.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  void Add(Ctx::Clock::time_point when, const std::shared_ptr<Ctx::State>& s) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(when, Entry{s.get(), s});
      ++generation_;
    }
    cv_.notify_one();
  }

  // A context that ended before its deadline leaves the queue at once: its entry would hold
  // the context's memory until the deadline, which may be minutes away.
  void Remove(Ctx::Clock::time_point when, const Ctx::State* s) {
    std::lock_guard lock(mu_);
    auto [from, to] = queue_.equal_range(when);
    for (auto it = from; it != to; ++it) {
      if (it->second.state == s) {
        queue_.erase(it);
        return;
      }
    }
  }

 private:
  DeadlineTimer() : thread_([this](std::stop_token stop) { Run(stop); }) {}
  ~DeadlineTimer() {
    thread_.request_stop();
    cv_.notify_all();
  }

  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (queue_.empty()) {
        cv_.wait(lock, stop, [&] { return !queue_.empty(); });
        continue;
      }
      auto first = queue_.begin();
      if (const auto when = first->first; Ctx::Clock::now() < when) {
        // An earlier deadline added meanwhile must wake this wait. The entry itself may leave
        // the queue while this waits, so the wait holds its own copy of the time.
        uint64_t seen = generation_;
        cv_.wait_until(lock, stop, when, [&] { return generation_ != seen; });
        continue;
      }
      auto s = first->second.weak.lock();
      queue_.erase(first);
      if (s) {
        lock.unlock();
        s->Finish(ErrorCode::kTimeout);
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  struct Entry {
    const Ctx::State* state;  // compared only, by the context itself, while it lives
    std::weak_ptr<Ctx::State> weak;
  };
  // Guarded by mu_.
  std::multimap<Ctx::Clock::time_point, Entry> queue_;
  uint64_t generation_ = 0;  // Guarded by mu_. Counts additions.
  std::jthread thread_;
};

}  // namespace

void Ctx::State::Untime() { DeadlineTimer::Get().Remove(*deadline, this); }

Ctx::Callback::Callback(Callback&& o) noexcept = default;
Ctx::Callback& Ctx::Callback::operator=(Callback&& o) noexcept {
  if (this != &o) {
    Callback dying(std::move(*this));
    impl_ = std::move(o.impl_);
  }
  return *this;
}

Ctx::Callback::~Callback() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->dead = true;
    impl_->fn = nullptr;
  }
  if (auto s = impl_->state.lock()) {
    std::lock_guard lock(s->mu);
    std::erase(s->callbacks, impl_);
  }
}

Ctx Ctx::Background() {
  static const std::shared_ptr<State> kBackground = std::make_shared<State>();
  return Ctx(kBackground);
}

Ctx Ctx::WithCancel() const {
  auto child = std::make_shared<State>();
  child->parent = s_;
  child->deadline = s_->deadline;
  bool parent_done;
  ErrorCode why;
  {
    std::lock_guard lock(s_->mu);
    parent_done = s_->done;
    why = s_->reason;
    if (!parent_done) {
      std::erase_if(s_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      s_->children.push_back(child);
    }
  }
  if (parent_done) child->Finish(why);
  return Ctx(child);
}

Ctx Ctx::WithTimeout(Duration d) const {
  return WithDeadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(d));
}

Ctx Ctx::WithDeadline(Clock::time_point deadline) const {
  Ctx c = WithCancel();
  if (!c.s_->deadline || deadline < *c.s_->deadline) {
    c.s_->deadline = deadline;
    if (Clock::now() >= deadline) {
      c.s_->Finish(ErrorCode::kTimeout);
    } else {
      c.s_->timed = true;
      DeadlineTimer::Get().Add(deadline, c.s_);
    }
  }
  return c;
}

void Ctx::Cancel() const { s_->Finish(ErrorCode::kCanceled); }

bool Ctx::Done() const {
  {
    std::lock_guard lock(s_->mu);
    if (s_->done) return true;
  }
  if (s_->Expired()) {
    s_->Finish(ErrorCode::kTimeout);
    return true;
  }
  return false;
}

std::optional<Error> Ctx::Err() const {
  if (!Done()) return std::nullopt;
  std::lock_guard lock(s_->mu);
  if (s_->reason == ErrorCode::kTimeout)
    return Error(ErrorCode::kTimeout, "context deadline exceeded");
  return Error(ErrorCode::kCanceled, "context canceled");
}

std::optional<Ctx::Clock::time_point> Ctx::Deadline() const { return s_->deadline; }

bool Ctx::Wait(Duration d) const {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  std::unique_lock lock(s_->mu);
  while (!s_->done) {
    auto limit = until;
    if (s_->deadline && *s_->deadline < limit) limit = *s_->deadline;
    if (s_->cv.wait_until(lock, limit) == std::cv_status::timeout || Clock::now() >= limit) {
      if (s_->done) break;
      if (s_->deadline && Clock::now() >= *s_->deadline) {
        lock.unlock();
        s_->Finish(ErrorCode::kTimeout);
        return true;
      }
      if (Clock::now() >= until) return false;
    }
  }
  return true;
}

Ctx::Callback Ctx::OnCancel(std::function<void()> fn) const {
  Callback reg;
  reg.impl_ = std::make_shared<Callback::Impl>();
  reg.impl_->state = s_;
  reg.impl_->fn = std::move(fn);
  bool run_now = false;
  {
    std::lock_guard lock(s_->mu);
    if (s_->done) {
      run_now = true;
    } else {
      s_->callbacks.push_back(reg.impl_);
    }
  }
  if (run_now) {
    std::lock_guard lock(reg.impl_->mu);
    reg.impl_->fn();
    reg.impl_->dead = true;
  }
  return reg;
}

}  // namespace corvane
