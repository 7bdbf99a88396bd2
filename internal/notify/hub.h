#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/notify/channel.h"
#include "internal/notify/http.h"
#include "internal/store/kv.h"

namespace corvane::notify {

// The hub service that pairing uses when the configuration names none (a build setting).
std::string_view BuiltInHubURL();

// One decision taken on a phone.
struct RemoteAction {
  std::string alert_id, action, nonce, at;
};

struct PairCodeReply {
  std::string pair_code;
  std::string expires_at;
};

struct Enrollment {
  std::string id, token, pair_code;
};

// The phone companion service: enrols the Mac, uploads each alert in a minimal form without
// secrets or personal names, sends heartbeats, counts the phones watching, fetches the
// decisions taken on a phone and asks for pairing codes. The device token lives in the store
// ("hub_token", "hub_device_id", "hub_pair_code") and is cleared by any 401; "hub_token_url"
// names the hub that issued it, and a hub built for another address starts without it.
class Hub : public Channel {
 public:
  Hub(std::string base_url, std::string device, std::string enroll_token, store::KV* kv);

  HttpClient client{std::chrono::seconds(20)};
  ActionFunc on_action;                       // Empty: hub actions are skipped.
  std::function<Alert(const Alert&)> redact;  // Applied to alerts reported back.
  LogFunc logf;                               // Empty: nothing is logged.
  std::function<Time()> now;                  // Empty: the system clock.

  std::string Name() const override { return "hub"; }
  // Uploads the minimal form of the alert (its first 500 items).
  corvane::Status Send(const Ctx& ctx, const Alert& alert) override;
  // The heartbeat "up" with no open alerts.
  corvane::Status Test(const Ctx& ctx) override;

  Result<Enrollment> Enroll(const Ctx& ctx);
  corvane::Status Heartbeat(const Ctx& ctx, std::string_view state, int64_t open_alarms,
                            int64_t open_alerts);
  // The phones watching: from the cache when younger than max_age; 0 without a device token;
  // -1 when the hub cannot tell (cached too).
  int64_t Phones(const Ctx& ctx, Duration max_age);
  // Each valid action to on_action with the source "hub"; the resulting alert is reported back.
  // The error is the fetch's only.
  Result<std::vector<RemoteAction>> PollActions(const Ctx& ctx);
  Result<PairCodeReply> PairCodeRefresh(const Ctx& ctx);

  // "ok" or "error": the last authenticated exchange ("error" before the first).
  std::string State() const;
  std::string DeviceID() const;
  std::string PairCode() const;
  const std::string& base_url() const { return base_url_; }

 private:
  std::string meta(std::string_view key) const;
  std::string token() const { return meta("hub_token"); }
  void setStatus(bool ok);
  // One request; the HTTP status (0 when it was never answered) beside the result.
  std::pair<int, corvane::Status> send(const Ctx& ctx, std::string_view method,
                                       std::string_view path, const std::string& bearer,
                                       const Json* body, Json* reply);
  std::pair<int, corvane::Status> authed(const Ctx& ctx, std::string_view method,
                                         std::string_view path, const Json* body, Json* reply);
  void report(const Ctx& ctx, const std::string& id, const Alert& alert);
  Time Now() const { return now ? now() : Time::Now(); }

  const std::string base_url_;
  const std::string device_;
  const std::string enroll_token_;  // A secret: sent only to enrol.
  store::KV* kv_;                   // Outlives the client.
  mutable std::mutex mu_;
  bool ok_ = false;     // Guarded by mu_.
  int64_t phones_ = 0;  // Guarded by mu_.
  Time phones_at_;      // Guarded by mu_. Zero: never read.
};

// The client for base_url (trailing "/" removed) with a 20-second limit per request.
std::shared_ptr<Hub> NewHub(std::string base_url, std::string device, std::string enroll_token,
                            store::KV* kv);

// Whether a hub at this URL may be given tokens: plain http only to the loopback
// ("hub: refusing plain http for a remote hub").
corvane::Status CheckHubURL(std::string_view url);

// What leaves the Mac for the hub: no detail, items reduced to kind, hashed key, signer, first
// seen and a safe name; a short title and a summary that only counts.
Alert Minimal(const Alert& alert);
// The name with white space trimmed, the last path element of a path, empty for a home-relative
// name or one with an at sign, at most 120 bytes.
std::string SafeName(std::string_view name);

}  // namespace corvane::notify
