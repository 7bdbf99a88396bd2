// macOS: IOKit system-power notifications on a run loop of the watcher's own thread.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOMessage.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

#include <atomic>

#include "internal/power/power.h"

namespace corvane::power {

namespace {

class IOKitSource : public Source {
 public:
  int Run(const std::function<void(Event)>& deliver) override {
    deliver_ = &deliver;
    root_port_ = IORegisterForSystemPower(this, &port_, &IOKitSource::OnPower, &notifier_);
    if (root_port_ == 0) return -1;
    loop_ = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop_, IONotificationPortGetRunLoopSource(port_), kCFRunLoopCommonModes);
    if (!stop_) CFRunLoopRun();
    return 0;
  }

  void Stop() override {
    stop_ = true;
    if (loop_ != nullptr) CFRunLoopStop(loop_);
  }

  std::string Failure() const override { return "IORegisterForSystemPower failed"; }

 private:
  static void OnPower(void* ref, io_service_t, natural_t type, void* arg) {
    auto* self = static_cast<IOKitSource*>(ref);
    switch (type) {
      case kIOMessageSystemWillSleep:
        (*self->deliver_)(Event::kSleep);
        IOAllowPowerChange(self->root_port_, reinterpret_cast<long>(arg));
        break;
      case kIOMessageCanSystemSleep:
        IOAllowPowerChange(self->root_port_, reinterpret_cast<long>(arg));
        break;
      case kIOMessageSystemHasPoweredOn:
        (*self->deliver_)(Event::kWake);
        break;
      default:
        break;
    }
  }

  const std::function<void(Event)>* deliver_ = nullptr;
  io_connect_t root_port_ = 0;
  IONotificationPortRef port_ = nullptr;
  io_object_t notifier_ = 0;
  std::atomic<CFRunLoopRef> loop_{nullptr};
  std::atomic<bool> stop_{false};
};

}  // namespace

std::unique_ptr<Source> PlatformSource() { return std::make_unique<IOKitSource>(); }

}  // namespace corvane::power
