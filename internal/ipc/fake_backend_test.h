#pragma once

// A small Backend for the tests: fixed answers, and a record of what was asked.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/ipc/protocol.h"

namespace corvane::ipc::testing {

class FakeBackend : public Backend {
 public:
  Result<inventory::Alert> Act(const Ctx&, const std::string& id, const std::string& action,
                               const std::string& actor) override {
    Note(action + " " + id + " " + actor);
    if (id == "unknown") return Fail("alerte inconnue : " + id);
    inventory::Alert a;
    a.id = id;
    a.status = action == "approve" ? "approved" : action == "stop" ? "stopped" : "watch";
    return a;
  }
  Result<std::vector<inventory::Alert>> Alerts(const Ctx&, const std::string& status) override {
    Note("alerts " + status);
    return std::vector<inventory::Alert>{};
  }
  Result<std::vector<inventory::Alert>> Baseline(const Ctx&, bool reset) override {
    Note(reset ? "baseline reset" : "baseline");
    return std::vector<inventory::Alert>{};
  }
  Result<std::map<std::string, bool>> Channels(const Ctx&) override {
    Note("channels");
    return std::map<std::string, bool>{{"native", true}, {"email", false}};
  }
  Result<std::map<std::string, Count>> Counts(const Ctx&) override {
    Note("counts");
    return std::map<std::string, Count>{{"startup", {3, 1}}};
  }
  Result<ExportBundle> Export(const Ctx&) override {
    Note("export");
    return ExportBundle{{{"a.txt", "hi"}}};
  }
  Result<std::vector<InventoryEntry>> Inventory(const Ctx&, const std::string& c) override {
    Note("inventory " + c);
    return std::vector<InventoryEntry>{};
  }
  Result<ipc::PairCode> PairCode(const Ctx&, const std::string& actor) override {
    Note("pair_code " + actor);
    return ipc::PairCode{"123456", Time::Date(2026, 3, 1, 8, 15), "https://hub.example"};
  }
  corvane::Status Restore(const Ctx&, const std::string& key, const std::string& actor) override {
    Note("restore " + key + " " + actor);
    if (key == "missing") return Fail("aucune quarantaine active pour " + key);
    return Ok();
  }
  Result<ScanResult> Scan(const Ctx& ctx) override {
    Note("scan");
    in_call_ = true;
    // Slow on request, so that tests can close the server during a call.
    for (int i = 0; i < scan_ms_ / 10 && !ctx.Done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    in_call_ = false;
    return ScanResult{42, 2};
  }
  Result<std::map<std::string, bool>> SetChannels(const Ctx&, const ChannelSettings& s,
                                                  const std::string& actor) override {
    Note("set_channels " + DumpJSON(ToJSON(s)) + " " + actor);
    return std::map<std::string, bool>{{"native", s.native.value_or(false)}};
  }
  Result<ipc::DaemonStatus> CurrentStatus(const Ctx&) override {
    Note("status");
    ipc::DaemonStatus s;
    s.device = "mac";
    s.version = "0.2.5";
    s.items = 7;
    s.hub = "off";
    s.permissions = {{"full_disk", true}};
    return s;
  }
  corvane::Status TestAlert(const Ctx&, const std::string& channel) override {
    Note("test_alert " + channel);
    if (channel == "sms") return Fail("notify: channel not configured: sms");
    return Ok();
  }
  corvane::Status Uninstall(const Ctx&, const std::string& actor) override {
    Note("uninstall " + actor);
    return Ok();
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void set_scan_ms(int ms) { scan_ms_ = ms; }
  bool in_call() const { return in_call_; }

 private:
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;  // Guarded by mu_.
  std::atomic<int> scan_ms_{0};
  std::atomic<bool> in_call_{false};
};

}  // namespace corvane::ipc::testing
