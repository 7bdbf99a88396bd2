#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/act/act.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/timeutil.h"
#include "internal/inventory/inventory.h"
#include "internal/notify/channel.h"
#include "internal/store/store.h"

namespace corvane::agent {

// The owner's decisions on alerts (approve, watch, stop) and the restore of a stopped item,
// with the stops and restores a crash cut short settled at start. Two decisions on one alert at
// the same time must not both apply, so each alert has a gate; decisions on different alerts
// (launchctl, ending processes) never wait for each other.
class Decisions {
 public:
  struct Options {
    store::Store* store = nullptr;      // required; outlives this
    std::shared_ptr<act::Actor> actor;  // none: stops and restores are refused
    std::string data_dir;               // the quarantine folder is inside
    std::function<Time()> now;
    LogFunc logf;
    // Writes one journal entry.
    std::function<void(std::string_view kind, const Json& data)> journal;
    // After a decision is saved and journaled: the event, the status, the hub's report.
    std::function<void(const Ctx&, const inventory::Alert&, const std::string& actor)> decided;
    // After a restore is saved and journaled.
    std::function<void(const Ctx&)> restored;
  };
  explicit Decisions(Options opts);
  Decisions(const Decisions&) = delete;
  Decisions& operator=(const Decisions&) = delete;

  // A decision from the socket on an open or watched alert.
  Result<inventory::Alert> Act(const Ctx& ctx, const std::string& alert_id,
                               const std::string& action, const std::string& actor);
  // A decision that came from Telegram or the hub: valid action, matching nonce, open alert,
  // at most 30 minutes old.
  notify::ActionResult ActRemote(const Ctx& ctx, const std::string& alert_id,
                                 const std::string& action, const std::string& nonce,
                                 const std::string& source);
  // Puts the quarantined item back where it was.
  Status Restore(const Ctx& ctx, const std::string& key, const std::string& actor);
  // Settles every stop and restore that a crash cut short; run once at start.
  void SettleInterrupted();

 private:
  struct Gate {
    std::mutex mu;
    int users = 0;  // Guarded by Decisions::mu_.
  };
  class Lock;

  Result<inventory::Alert> apply(const Ctx& ctx, const std::string& action,
                                 const std::string& actor, inventory::Alert alert);
  // The inventory's current version of those items, by key; read by key, not whole.
  std::map<std::string, inventory::Item> currentItems(const std::vector<inventory::Item>& of);
  // Settles a stop or restore whose intent was written: the entry follows where the file is.
  void settle(const store::PendingQuarantine& p);
  bool removeStoredCopy(const std::string& stored);
  void logf(const std::string& line) const { opts_.logf(line); }

  const Options opts_;
  store::Store* const store_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Gate>> gates_;  // Guarded by mu_.
};

}  // namespace corvane::agent
