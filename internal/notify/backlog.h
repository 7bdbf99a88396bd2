#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/notify/channel.h"
#include "internal/store/kv.h"

namespace corvane::notify {

// The alerts whose last change did not reach the hub, kept in the store under "hub_unsent":
// identifiers, oldest first, without repeats, at most 200.
class HubBacklog {
 public:
  using ReadAlert = std::function<Result<Alert>(const std::string& alert_id)>;
  using Send = std::function<corvane::Status(const Ctx&, const Alert&)>;

  // kv outlives the backlog; read finds an alert by its identifier.
  HubBacklog(store::KV* kv, ReadAlert read, LogFunc logf);

  std::vector<std::string> Unsent();
  void Mark(const std::string& alert_id);
  // Resends the backlog in order through send, each alert as outbound makes it (the
  // dispatcher's redaction); stops at the first failure, keeping that alert and the ones after
  // it. Alerts that no longer read are dropped.
  void Flush(const Ctx& ctx, const std::function<Alert(const Alert&)>& outbound, const Send& send);

 private:
  store::KV* const kv_;
  const ReadAlert read_;
  const LogFunc logf_;
  // Held across each read-change-write of the list.
  std::mutex mu_;
};

}  // namespace corvane::notify
