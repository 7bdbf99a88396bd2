#include "internal/power/power.h"

#include <chrono>
#include <future>

namespace corvane::power {

std::string String(int event) {
  switch (event) {
    case 1:
      return "sleep";
    case 2:
      return "wake";
    default:
      return "unknown";
  }
}

Watcher::Watcher(std::unique_ptr<Source> source) : source_(std::move(source)) {}

Watcher::~Watcher() {
  Detach();
  if (source_) source_->Stop();
  if (thread_.joinable()) thread_.join();
}

Status Watcher::Watch(Handler h) {
  {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
    if (started_) return Ok();
    started_ = true;
  }
  auto failed = std::make_shared<std::promise<void>>();
  std::future<void> fail = failed->get_future();
  thread_ = std::jthread([this, failed] {
    int rc = source_->Run([this](Event e) { Deliver(e); });
    if (rc != 0) failed->set_value();
  });
  if (fail.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready) {
    return Fail("power: " + source_->Failure());
  }
  return Ok();
}

void Watcher::Detach() {
  std::unique_lock lock(mu_);
  handler_ = nullptr;
  // The handler's owner goes away next: a call still running must finish first. A handler that
  // detaches itself cannot wait for its own call.
  idle_.wait(lock, [&] { return calling_ == 0 || caller_ == std::this_thread::get_id(); });
}

void Watcher::Deliver(Event e) {
  Handler h;
  {
    std::lock_guard lock(mu_);
    h = handler_;
    if (!h) return;
    ++calling_;
    caller_ = std::this_thread::get_id();
  }
  h(e);
  {
    std::lock_guard lock(mu_);
    --calling_;
  }
  idle_.notify_all();
}

}  // namespace corvane::power
