// Linux: logind announces sleep with PrepareForSleep(true) to holders of a "delay" inhibitor,
// and waits for them to close it; PrepareForSleep(false) follows the wake.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>

#include "internal/power/power.h"

namespace corvane::power {

namespace {

class LogindSource : public Source {
 public:
  int Run(const std::function<void(Event)>& deliver) override {
    sd_bus* bus = nullptr;
    if (stop_ || sd_bus_open_system(&bus) < 0) return -1;
    deliver_ = &deliver;
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_match_signal(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                &LogindSource::OnSignal, this);
    if (r < 0 || !Inhibit(bus)) {
      sd_bus_slot_unref(slot);
      sd_bus_flush_close_unref(bus);
      return -1;
    }
    while (!stop_) {
      r = sd_bus_process(bus, nullptr);
      if (r < 0) break;
      if (r > 0) continue;
      // Wake at least every 200 ms to notice Stop.
      sd_bus_wait(bus, 200'000);
    }
    Release();
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
    return 0;
  }

  void Stop() override { stop_ = true; }

  std::string Failure() const override {
    return "no sleep notifications from logind (system bus, PrepareForSleep or delay inhibitor "
           "unavailable)";
  }

 private:
  static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindSource*>(userdata);
    int start = 0;
    if (sd_bus_message_read(m, "b", &start) < 0) return 0;
    sd_bus* bus = sd_bus_message_get_bus(m);
    if (start) {
      (*self->deliver_)(Event::kSleep);
      self->Release();  // lets the system sleep, only after the handler returned
    } else {
      (*self->deliver_)(Event::kWake);
      self->Inhibit(bus);
    }
    return 0;
  }

  bool Inhibit(sd_bus* bus) {
    if (fd_ >= 0) return true;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                               "sleep", "corvaned", "tell the hub before sleeping", "delay");
    bool ok = false;
    if (r >= 0) {
      int fd = -1;
      if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
        fd_ = ::dup(fd);
        ok = fd_ >= 0;
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return ok;
  }

  void Release() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  std::atomic<bool> stop_{false};
  const std::function<void(Event)>* deliver_ = nullptr;
  int fd_ = -1;  // the delay inhibitor; only the watcher thread touches it
};

}  // namespace

std::unique_ptr<Source> PlatformSource() { return std::make_unique<LogindSource>(); }

}  // namespace corvane::power
