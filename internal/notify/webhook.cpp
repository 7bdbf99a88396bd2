#include "internal/notify/webhook.h"

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/strings.h"

namespace corvane::notify {

std::string WebhookBody(const Alert& alert) {
  Json j = Json::object();
  j["alert"] = inventory::ToJSON(alert);
  j["text"] = Body(alert);
  return DumpJSON(j);
}

std::string WebhookSignature(std::string_view secret, std::string_view body) {
  return "sha256=" + HexEncode(HmacSha256(secret, body));
}

Status Webhook::Send(const Ctx& ctx, const Alert& alert) {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = WebhookBody(alert);
  req.headers.emplace_back("Content-Type", "application/json");
  if (!secret.empty()) {
    req.headers.emplace_back("X-Corvane-Signature", WebhookSignature(secret, req.body));
  }
  TRY_ASSIGN(HttpResponse resp, client.Do(ctx, req));
  if (resp.status >= 300) return Failf("webhook: http %d", resp.status);
  return Ok();
}

Status Webhook::Test(const Ctx& ctx) {
  return Send(ctx, TestAlert(now ? now() : Time::Now(), device));
}

std::shared_ptr<Webhook> NewWebhook(std::string url, std::string secret, std::string device) {
  auto w = std::make_shared<Webhook>();
  w->url = std::move(url);
  w->secret = std::move(secret);
  w->device = std::move(device);
  w->now = [] { return Time::Now(); };
  return w;
}

}  // namespace corvane::notify
