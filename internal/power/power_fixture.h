// A power source driven by the test: events pushed by the test are delivered on the watcher's
// thread, and the order of deliveries and acknowledgments is recorded.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "internal/power/power.h"

namespace corvane::power::testing {

class FakeSource : public Source {
 public:
  explicit FakeSource(bool fail = false) : fail_(fail) {}
  int Run(const std::function<void(Event)>& deliver) override {
    if (fail_) return -1;
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (stop_) return 0;
      Event e = pending_.front();
      pending_.pop_front();
      lock.unlock();
      deliver(e);
      lock.lock();
      log_.push_back(e == Event::kSleep ? "ack sleep" : "done wake");
      cv_.notify_all();
    }
  }
  void Stop() override {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  // Stands for the Mac's.
  std::string Failure() const override { return "IORegisterForSystemPower failed"; }
  void Push(Event e) {
    std::lock_guard lock(mu_);
    pending_.push_back(e);
    cv_.notify_all();
  }
  void WaitLog(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return log_.size() >= n; });
  }
  void Note(std::string s) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(s));
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }

 private:
  bool fail_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> pending_;
  std::vector<std::string> log_;
  bool stop_ = false;
};

}  // namespace corvane::power::testing
