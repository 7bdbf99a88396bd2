#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/notify/channel.h"
#include "internal/notify/http.h"

namespace corvane::notify {

// The public Bot API; the configuration's api_base replaces it.
inline constexpr std::string_view kTelegramAPIBase = "https://api.telegram.org";

// One decision carried by a button's callback data "<code>|<alert id>|<nonce>".
struct CallbackData {
  std::string action;  // "approve", "watch" or "stop"
  std::string alert_id;
  std::string nonce;
};
// The decision, or nullopt unless there are exactly three parts, the last two not empty and
// the code one of "ap", "wa", "st".
std::optional<CallbackData> ParseCallbackData(std::string_view data);
// The callback data of a button.
std::string MakeCallbackData(std::string_view action, std::string_view alert_id,
                             std::string_view nonce);

// The error with every occurrence of the token in its text replaced by "[redacted]".
Error ScrubToken(Error err, std::string_view token);

// Sends alarms to one chat, with the three answer buttons under an open alarm, and reads the
// presses back: a press from the configured chat with well-formed data goes to on_action, is
// answered, loses its buttons and is confirmed in the chat.
class Telegram : public Channel {
 public:
  Telegram(std::string token, std::string chat_id, std::string api_base, std::string device);

  HttpClient client{std::chrono::seconds(70)};  // Longer than the 50-second long poll.
  ActionFunc on_action;                         // Empty: every press is refused.
  std::function<Time()> now;                    // Empty: the system clock.
  LogFunc logf;                                 // Empty: the poller logs nothing.
  // Waits between failed polls; true when the context ended first. Empty: the context's Wait.
  std::function<bool(const Ctx&, Duration)> sleep;

  std::string Name() const override { return "telegram"; }
  Status Send(const Ctx& ctx, const Alert& alert) override;
  Status Test(const Ctx& ctx) override;

  // Long polls until ctx ends; after a failure waits 1, 2, 4 … 64 seconds, 1 again after a
  // success.
  void Poll(const Ctx& ctx);
  // One getUpdates with the given wait, then each update in order.
  Status PollOnce(const Ctx& ctx, Duration wait);
  // The next update identifier to ask for.
  int64_t offset() const;

  const std::string& chat_id() const { return chat_id_; }
  const std::string& api_base() const { return api_base_; }

 private:
  void handle(const Ctx& ctx, const Json& update);
  // One Bot API request; result receives "result" on success when given.
  Status call(const Ctx& ctx, std::string_view method, const Json& body, Json* result);
  void answer(const Ctx& ctx, const std::string& query_id, const std::string& text);

  const std::string token_;  // A secret: only ever in request paths.
  const std::string chat_id_;
  const std::string api_base_;
  const std::string device_;
  mutable std::mutex mu_;
  int64_t offset_ = 0;  // Guarded by mu_. Only grows.
};

// The channel with the public API base when api_base is empty (trailing "/" removed), a
// 70-second limit per request and the system clock.
std::shared_ptr<Telegram> NewTelegram(std::string token, std::string chat_id, std::string api_base,
                                      std::string device);

}  // namespace corvane::notify
