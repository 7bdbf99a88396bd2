#include "internal/notify/lane.h"

#include <fmt/printf.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane::notify {

namespace {

// One worker running jobs in the order they were posted.
class Lane {
 public:
  Lane(std::string name, LogFunc logf) : name_(std::move(name)), logf_(std::move(logf)) {
    if (!logf_) logf_ = DefaultLog();
    worker_ = std::jthread([this](std::stop_token st) { Run(st); });
  }
  // The worker leaves once the queue is empty, so nothing posted is lost.
  ~Lane() {
    {
      std::lock_guard lock(mu_);
      worker_.request_stop();
    }
    cv_.notify_all();
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // False, with nothing queued, when kLaneCapacity jobs already wait: the caller runs it.
  bool Post(std::function<void()> job) {
    bool full;
    {
      std::lock_guard lock(mu_);
      full = jobs_.size() >= kLaneCapacity;
      if (!full) jobs_.push_back(std::move(job));
    }
    if (full) {
      Log(fmt::sprintf("notify: %s: queue full, sending inline", name_));
      return false;
    }
    cv_.notify_one();
    return true;
  }

  void Log(const std::string& line) const { logf_(line); }
  const std::string& name() const { return name_; }

 private:
  void Run(std::stop_token st) {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !jobs_.empty() || st.stop_requested(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const std::string name_;
  LogFunc logf_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // Guarded by mu_.
  std::jthread worker_;                     // Last: joined before the queue goes.
};

// A channel of interface Base whose sends wait for the lane; on a full lane it sends at once
// and gives the result back. Name and Test are the channel's own.
template <typename Base>
class OnLane : public Base {
 public:
  OnLane(std::shared_ptr<Base> inner, LogFunc logf)
      : inner_(std::move(inner)), lane_(inner_->Name(), std::move(logf)) {}
  std::string Name() const override { return inner_->Name(); }
  Status Send(const Ctx& ctx, const Alert& alert) override {
    bool queued = lane_.Post([&lane = lane_, inner = inner_, ctx, alert] {
      if (Status st = inner->Send(ctx, alert); !st) {
        lane.Log(fmt::sprintf("notify: %s: %s", lane.name(), st.error().text));
      }
    });
    return queued ? Ok() : inner_->Send(ctx, alert);
  }
  Status Test(const Ctx& ctx) override { return inner_->Test(ctx); }

 protected:
  // Jobs hold their own references: the lane, last here, outlives whatever a subclass adds.
  const std::shared_ptr<Base> inner_;
  Lane lane_;
};

class LaneEmail : public OnLane<EmailChannel> {
 public:
  using OnLane::OnLane;
  void Queue(const Alert& alert) override { inner_->Queue(alert); }
  void QueueDigest(const Alert& alert) override { inner_->QueueDigest(alert); }
  Status FlushBatch(const Ctx& ctx) override {
    return Flush(ctx, batch_waiting_, "batch", &EmailChannel::FlushBatch);
  }
  Status FlushDigest(const Ctx& ctx) override {
    return Flush(ctx, digest_waiting_, "digest", &EmailChannel::FlushDigest);
  }

 private:
  using Waiting = std::shared_ptr<std::atomic<bool>>;
  using FlushFunc = Status (EmailChannel::*)(const Ctx&);
  Status Flush(const Ctx& ctx, const Waiting& waiting, const char* what, FlushFunc flush) {
    if (waiting->exchange(true)) return Ok();
    bool queued = lane_.Post([&lane = lane_, inner = inner_, ctx, waiting, what, flush] {
      *waiting = false;
      if (Status st = (inner.get()->*flush)(ctx); !st) {
        lane.Log(fmt::sprintf("notify: email %s: %s", what, st.error().text));
      }
    });
    if (queued) return Ok();
    *waiting = false;
    return (inner_.get()->*flush)(ctx);
  }

  const Waiting batch_waiting_ = std::make_shared<std::atomic<bool>>(false);
  const Waiting digest_waiting_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::shared_ptr<Channel> OnItsOwnWorker(std::shared_ptr<Channel> channel, LogFunc logf) {
  if (!channel) return nullptr;
  return std::make_shared<OnLane<Channel>>(std::move(channel), std::move(logf));
}

std::shared_ptr<EmailChannel> OnItsOwnWorker(std::shared_ptr<EmailChannel> channel, LogFunc logf) {
  if (!channel) return nullptr;
  return std::make_shared<LaneEmail>(std::move(channel), std::move(logf));
}

}  // namespace corvane::notify
