#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace corvane {

// A cancellation context after Go's context.Context: cancelled by its owner, by its parent or
// when its deadline passes. Copies share one state; children never outlive the need for it.
class Ctx {
 public:
  using Clock = std::chrono::steady_clock;

  // Registration of a cancel callback; dropping it unregisters the callback.
  class Callback {
   public:
    Callback() = default;
    Callback(Callback&&) noexcept;
    Callback& operator=(Callback&&) noexcept;
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
    ~Callback();

   private:
    friend class Ctx;
    struct Impl;
    std::shared_ptr<Impl> impl_;
  };

  // Never cancelled.
  static Ctx Background();

  Ctx WithCancel() const;
  Ctx WithTimeout(Duration d) const;
  Ctx WithDeadline(Clock::time_point deadline) const;

  // Cancels this context and its children. Safe to call many times and from any thread.
  void Cancel() const;
  bool Done() const;
  // The reason once done: "context canceled" (kCanceled) or "context deadline exceeded"
  // (kTimeout); nullopt while running.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps up to d; true when the context ended first.
  bool Wait(Duration d) const;

  // Runs fn once when the context ends (at once, on this thread, when it already has), on the
  // cancelling thread. Keep the returned registration alive for as long as fn may run.
  [[nodiscard]] Callback OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Ctx(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace corvane
