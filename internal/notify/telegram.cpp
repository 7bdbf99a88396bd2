#include "internal/notify/telegram.h"

#include "internal/base/strings.h"

namespace corvane::notify {

namespace {

struct Code {
  std::string_view code, action;
};
constexpr Code kActionCodes[] = {
    {"ap", inventory::kApprove}, {"wa", inventory::kWatch}, {"st", inventory::kStop}};

constexpr Duration kLongPoll = std::chrono::seconds(50);
constexpr Duration kMaxDelay = std::chrono::seconds(60);
// The Bot API refuses a longer message. It counts UTF-16 code units, so a character past the
// basic plane (an emoji) counts twice.
constexpr size_t kMaxText = 4096;

// One element of getUpdates' result, the members the channel reads.
struct Update {
  int64_t update_id = 0;
  bool has_query = false;
  std::string query_id;
  int64_t from_id = 0;
  std::string username;
  bool has_message = false;
  int64_t message_id = 0;
  int64_t chat_id = 0;
  std::string data;
};

// A member that must be an integer when present.
bool ReadInt64(const Json& obj, const char* key, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}
bool ReadText(const Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}
// An object member: nullptr when absent or null, *bad set when of another type.
const Json* Object(const Json& obj, const char* key, bool* bad) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_object()) {
    *bad = true;
    return nullptr;
  }
  return &*it;
}

// The identifier of an update that did not decode, when it has a readable one.
bool UpdateID(const Json& j, int64_t* id) {
  if (!j.is_object()) return false;
  auto it = j.find("update_id");
  if (it == j.end() || !it->is_number_integer()) return false;
  *id = it->get<int64_t>();
  return true;
}

// The text cut between two characters, with "…", when the Bot API would refuse it.
std::string FitText(std::string text) {
  const std::string_view ellipsis = "…";
  size_t units = 0;
  size_t keep = 0;  // bytes of the characters that fit beside the "…"
  for (size_t i = 0; i < text.size();) {
    size_t n = RuneLen(text, i);
    units += n == 4 ? 2 : 1;
    if (units > kMaxText) {
      text.resize(keep);
      text += ellipsis;
      return text;
    }
    if (units < kMaxText) keep = i + n;
    i += n;
  }
  return text;
}

Result<Update> DecodeUpdate(const Json& j) {
  auto bad = [] { return Fail("telegram: getUpdates: malformed update"); };
  if (!j.is_object()) return bad();
  Update u;
  bool wrong = false;
  if (!ReadInt64(j, "update_id", &u.update_id)) return bad();
  const Json* q = Object(j, "callback_query", &wrong);
  if (wrong) return bad();
  if (q == nullptr) return u;
  u.has_query = true;
  if (!ReadText(*q, "id", &u.query_id) || !ReadText(*q, "data", &u.data)) return bad();
  if (const Json* from = Object(*q, "from", &wrong)) {
    if (!ReadInt64(*from, "id", &u.from_id) || !ReadText(*from, "username", &u.username)) {
      return bad();
    }
  }
  if (const Json* msg = Object(*q, "message", &wrong)) {
    u.has_message = true;
    if (!ReadInt64(*msg, "message_id", &u.message_id)) return bad();
    if (const Json* chat = Object(*msg, "chat", &wrong)) {
      if (!ReadInt64(*chat, "id", &u.chat_id)) return bad();
    }
  }
  if (wrong) return bad();
  return u;
}

}  // namespace

std::optional<CallbackData> ParseCallbackData(std::string_view data) {
  std::vector<std::string> parts = Split(data, "|");
  if (parts.size() != 3 || parts[1].empty() || parts[2].empty()) return std::nullopt;
  for (const auto& c : kActionCodes) {
    if (parts[0] == c.code) return CallbackData{std::string(c.action), parts[1], parts[2]};
  }
  return std::nullopt;
}

std::string MakeCallbackData(std::string_view action, std::string_view alert_id,
                             std::string_view nonce) {
  std::string code;
  for (const auto& c : kActionCodes) {
    if (action == c.action) code = c.code;
  }
  return code + "|" + std::string(alert_id) + "|" + std::string(nonce);
}

Error ScrubToken(Error err, std::string_view token) {
  if (token.empty()) return err;
  for (size_t pos = err.text.find(token); pos != std::string::npos;
       pos = err.text.find(token, pos)) {
    err.text.replace(pos, token.size(), "[redacted]");
    pos += 10;
  }
  return err;
}

Telegram::Telegram(std::string token, std::string chat_id, std::string api_base, std::string device)
    : token_(std::move(token)),
      chat_id_(std::move(chat_id)),
      api_base_(std::move(api_base)),
      device_(std::move(device)) {}

std::shared_ptr<Telegram> NewTelegram(std::string token, std::string chat_id, std::string api_base,
                                      std::string device) {
  if (api_base.empty()) api_base = std::string(kTelegramAPIBase);
  while (!api_base.empty() && api_base.back() == '/') api_base.pop_back();
  auto t = std::make_shared<Telegram>(std::move(token), std::move(chat_id), std::move(api_base),
                                      std::move(device));
  t->now = [] { return Time::Now(); };
  return t;
}

int64_t Telegram::offset() const {
  std::lock_guard lock(mu_);
  return offset_;
}

Status Telegram::call(const Ctx& ctx, std::string_view method, const Json& body, Json* result) {
  HttpRequest req;
  req.method = "POST";
  req.url = api_base_ + "/bot" + token_ + "/" + std::string(method);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = DumpJSON(body);
  auto resp = client.Do(ctx, req);
  if (!resp) return Fail(ScrubToken(resp.error(), token_));
  // The status alone decides nothing: the reply's "ok" does, and a reply that is no such
  // object (an HTML error page, a body cut at the cap) is reported with the status.
  auto reply = ParseJSON(resp->body);
  bool ok = false;
  bool valid = reply && reply->is_object();
  if (valid) {
    if (auto it = reply->find("ok"); it != reply->end() && !it->is_null()) {
      valid = it->is_boolean();
      ok = valid && it->get<bool>();
    }
  }
  if (!valid) return Failf("telegram %s: http %d", std::string(method), resp->status);
  if (ok) {
    if (result != nullptr) *result = reply->contains("result") ? (*reply)["result"] : Json();
    return Ok();
  }
  std::string description;
  if (auto d = reply->find("description"); d != reply->end() && d->is_string()) {
    description = d->get<std::string>();
  }
  return Fail(
      ScrubToken(Error(fmt::sprintf("telegram %s: %s", std::string(method), description)), token_));
}

Status Telegram::Send(const Ctx& ctx, const Alert& alert) {
  Json body = Json::object();
  body["chat_id"] = chat_id_;
  body["disable_web_page_preview"] = true;
  if (alert.status == inventory::kOpen && !alert.nonce.empty()) {
    Json row = Json::array();
    for (std::string_view action : inventory::kActions) {
      Json button = Json::object();
      button["callback_data"] = MakeCallbackData(action, alert.id, alert.nonce);
      button["text"] = ActionLabel(action);
      row.push_back(std::move(button));
    }
    body["reply_markup"] = Json{{"inline_keyboard", Json::array({row})}};
  }
  body["text"] = FitText(Body(alert));
  return call(ctx, "sendMessage", body, nullptr);
}

Status Telegram::Test(const Ctx& ctx) {
  return Send(ctx, TestAlert(now ? now() : Time::Now(), device_));
}

Status Telegram::PollOnce(const Ctx& ctx, Duration wait) {
  int64_t from = offset();
  Json body = Json::object();
  body["allowed_updates"] = Json::array({"callback_query"});
  if (from > 0) body["offset"] = from;
  body["timeout"] = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  Json result;
  TRY(call(ctx, "getUpdates", body, &result));
  if (!result.is_array()) return Fail("telegram: getUpdates: result is not a list");
  // Each update on its own: one that does not decode is stepped past, or the API would send
  // it again at every poll and nothing after it would ever be answered.
  bool unplaced = false;  // a malformed update without an identifier to step past
  for (const auto& raw : result) {
    auto u = DecodeUpdate(raw);
    int64_t id = 0;
    if (u) {
      id = u->update_id;
    } else if (!UpdateID(raw, &id)) {
      unplaced = true;
      continue;
    }
    bool passed = false;
    {
      std::lock_guard lock(mu_);
      if (id >= offset_) {
        offset_ = id + 1;
        passed = true;
      }
    }
    if (u) {
      handle(ctx, raw);
    } else if (passed && logf) {
      logf(fmt::sprintf("%s %d skipped", u.error().text, id));
    }
  }
  // Nothing to step past it by: the poller's back-off keeps it from being asked for at once.
  if (unplaced && offset() == from) return Fail("telegram: getUpdates: malformed update");
  return Ok();
}

void Telegram::Poll(const Ctx& ctx) {
  Duration delay = std::chrono::seconds(1);
  while (!ctx.Done()) {
    Status st = PollOnce(ctx, kLongPoll);
    if (st) {
      delay = std::chrono::seconds(1);
      continue;
    }
    if (ctx.Done()) return;
    if (logf) logf(fmt::sprintf("telegram: poll: %s", st.error().text));
    bool ended = sleep ? sleep(ctx, delay) : ctx.Wait(delay);
    if (ended) return;
    if (delay < kMaxDelay) delay *= 2;
  }
}

void Telegram::answer(const Ctx& ctx, const std::string& query_id, const std::string& text) {
  Json body = Json::object();
  body["callback_query_id"] = query_id;
  body["text"] = text;
  (void)call(ctx, "answerCallbackQuery", body, nullptr);
}

void Telegram::handle(const Ctx& ctx, const Json& raw) {
  auto decoded = DecodeUpdate(raw);
  if (!decoded || !decoded->has_query) return;
  const Update& u = *decoded;
  // Only the configured chat may decide: the text of its number, exactly.
  if (!u.has_message || std::to_string(u.chat_id) != chat_id_) {
    answer(ctx, u.query_id, "Refusé : discussion inconnue");
    return;
  }
  auto data = ParseCallbackData(u.data);
  if (!data || !on_action) {
    answer(ctx, u.query_id, "Refusé");
    return;
  }
  std::string actor = "telegram:" + std::to_string(u.from_id);
  if (!u.username.empty()) actor += ":" + u.username;
  ActionResult r = on_action(ctx, data->alert_id, data->action, data->nonce, actor);
  if (!r.status) {
    answer(ctx, u.query_id, "Refusé : " + r.status.error().text);
    return;
  }
  std::string label = ActionLabel(data->action);
  answer(ctx, u.query_id, label + " : fait");
  Json edit = Json::object();
  edit["chat_id"] = u.chat_id;
  edit["message_id"] = u.message_id;
  edit["reply_markup"] = Json{{"inline_keyboard", Json::array()}};
  (void)call(ctx, "editMessageReplyMarkup", edit, nullptr);
  Json confirm = Json::object();
  confirm["chat_id"] = chat_id_;
  confirm["text"] = fmt::sprintf("Alerte %s : %s (%s)", r.alert.id, label, actor);
  (void)call(ctx, "sendMessage", confirm, nullptr);
}

}  // namespace corvane::notify
