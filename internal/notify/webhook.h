#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/notify/channel.h"
#include "internal/notify/http.h"

namespace corvane::notify {

// Posts each alarm as JSON {"alert": …, "text": Body} to the owner's URL, signed with
// "X-Corvane-Signature: sha256=<hex HMAC-SHA-256 of the body>" when a secret is set.
class Webhook : public Channel {
 public:
  std::string url;                                 // A secret in its own right: never logged.
  std::string secret;                              // Empty: unsigned.
  std::string device;                              // For the test alert.
  HttpClient client{std::chrono::seconds(15), 0};  // The reply is never read.
  std::function<Time()> now;

  std::string Name() const override { return "webhook"; }
  // "webhook: http %d" for a final status of 300 or more; transport errors as they are.
  Status Send(const Ctx& ctx, const Alert& alert) override;
  Status Test(const Ctx& ctx) override;
};

// The webhook channel with a 15-second limit per request and the system clock.
std::shared_ptr<Webhook> NewWebhook(std::string url, std::string secret, std::string device);

// The body a webhook posts for an alert.
std::string WebhookBody(const Alert& alert);
// The header value for body: "sha256=" and 64 lowercase hexadecimal characters.
std::string WebhookSignature(std::string_view secret, std::string_view body);

}  // namespace corvane::notify
