#include "internal/ipc/protocol.h"

#include <fmt/format.h>

#include <variant>

#include "internal/base/strings.h"
#include "internal/ipc/rawjson.h"

namespace corvane::ipc {

namespace {

Error Bad(std::string_view record, std::string_view key) {
  return Error(ErrorCode::kInvalid, fmt::format("ipc: {}: bad value for {}", record, key));
}

// A JSON text value, or null (left unchanged).
Result<std::optional<std::string>> RawText(std::string_view raw) {
  if (raw == "null") return std::optional<std::string>();
  if (raw.empty() || raw[0] != '"') return Fail(ErrorCode::kInvalid, "not a text");
  auto j = Json::parse(raw.begin(), raw.end(), nullptr, false);
  if (!j.is_string()) return Fail(ErrorCode::kInvalid, "not a text");
  return std::optional<std::string>(j.get<std::string>());
}

Error TypeError(std::string_view raw, std::string_view field, std::string_view type) {
  return Error(ErrorCode::kInvalid,
               fmt::format("json: cannot unmarshal {} into field {} of type {}",
                           rawjson::TypeName(raw), field, type));
}

bool ReadBoolMap(const Json& obj, std::string_view key, std::map<std::string, bool>* out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_object()) return false;
  out->clear();
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it.value().is_null()) {
      (*out)[it.key()] = false;
      continue;
    }
    if (!it.value().is_boolean()) return false;
    (*out)[it.key()] = it.value().get<bool>();
  }
  return true;
}

bool ReadOptBool(const Json& obj, std::string_view key, std::optional<bool>* out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_boolean()) return false;
  *out = v->get<bool>();
  return true;
}

Json AlertList(const std::vector<inventory::Alert>& alerts) {
  Json j = Json::array();
  for (const auto& a : alerts) j.push_back(inventory::ToJSON(a));
  return j;
}

bool EmptyParams(std::string_view raw) {
  raw = TrimSpace(raw);
  return raw.empty() || raw == "null";
}

// The result as a document; status, asked every few seconds, comes as text instead.
using Answer = std::variant<Json, std::string>;

Result<Answer> Dispatch(const Ctx& ctx, Backend& b, const std::string& actor, const Request& req,
                        const RequestParams& p, const std::function<void()>& subscribe) {
  const std::string& m = req.method;
  if (m == "status") {
    TRY_ASSIGN(auto s, b.CurrentStatus(ctx));
    std::string text;
    text.reserve(256);
    AppendJSON(text, s);
    return text;
  }
  if (m == "alerts") {
    TRY_ASSIGN(auto list, b.Alerts(ctx, p.status));
    return AlertList(list);
  }
  if (m == "counts") {
    TRY_ASSIGN(auto counts, b.Counts(ctx));
    Json j = Json::object();
    for (const auto& [k, c] : counts) j[k] = ToJSON(c);
    return j;
  }
  if (m == "inventory") {
    TRY_ASSIGN(auto entries, b.Inventory(ctx, p.category));
    Json j = Json::array();
    for (const auto& e : entries) j.push_back(ToJSON(e));
    return j;
  }
  if (m == "channels") {
    TRY_ASSIGN(auto ch, b.Channels(ctx));
    return BoolMapJSON(ch);
  }
  if (m == "scan") {
    TRY_ASSIGN(auto r, b.Scan(ctx));
    return ToJSON(r);
  }
  if (m == "baseline") {
    TRY_ASSIGN(auto list, b.Baseline(ctx, p.reset));
    return AlertList(list);
  }
  if (inventory::IsAction(m)) {
    if (p.alert_id.empty()) return Fail("alert_id manquant");
    TRY_ASSIGN(auto a, b.Act(ctx, p.alert_id, m, actor));
    return inventory::ToJSON(a);
  }
  if (m == "restore") {
    if (p.key.empty()) return Fail("key manquant");
    TRY(b.Restore(ctx, p.key, actor));
    return Json::object();
  }
  if (m == "test_alert") {
    if (p.channel.empty()) return Fail("channel manquant");
    TRY(b.TestAlert(ctx, p.channel));
    return Json::object();
  }
  if (m == "export") {
    TRY_ASSIGN(auto bundle, b.Export(ctx));
    std::string text;
    AppendJSON(text, std::move(bundle));
    return text;
  }
  if (m == "pair_code") {
    TRY_ASSIGN(auto pc, b.PairCode(ctx, actor));
    return ToJSON(pc);
  }
  if (m == "uninstall") {
    TRY(b.Uninstall(ctx, actor));
    return Json::object();
  }
  if (m == "set_channels") {
    auto cs = DecodeChannelSettings(req.params);
    if (!cs) return Fail("paramètres invalides : " + cs.error().text);
    TRY_ASSIGN(auto ch, b.SetChannels(ctx, *cs, actor));
    return BoolMapJSON(ch);
  }
  if (m == "subscribe") {
    if (subscribe) subscribe();
    return Json::object();
  }
  return Fail("méthode inconnue : " + m);
}

}  // namespace

Result<Request> DecodeRequest(std::string_view line) {
  if (!JSONDepthWithin(line)) return Fail(ErrorCode::kInvalid, "ipc: request nested too deep");
  if (!rawjson::Valid(line)) return Fail(ErrorCode::kInvalid, "ipc: request is not JSON");
  auto members = rawjson::Members(line);
  if (!members) return Fail(ErrorCode::kInvalid, "ipc: request is not an object");
  Request req;
  // As with any forgiving decoder, a later duplicate wins.
  for (const auto& m : *members) {
    if (EqualFold(m.key, "id")) {
      req.id = rawjson::Compact(m.value);
    } else if (EqualFold(m.key, "method")) {
      // The line is valid JSON: a text without escapes is its own value.
      if (m.value.size() >= 2 && m.value.front() == '"' &&
          m.value.find('\\') == std::string_view::npos) {
        req.method = std::string(m.value.substr(1, m.value.size() - 2));
        continue;
      }
      auto t = RawText(m.value);
      if (!t) return Fail(ErrorCode::kInvalid, "ipc: method is not a text");
      if (*t) req.method = **t;
    } else if (EqualFold(m.key, "params")) {
      req.params = std::string(m.value);
    }
  }
  return req;
}

std::string EncodeEvent(std::string_view event, std::string_view data_json) {
  std::string out = "{\"event\":";
  out += DumpJSON(Json(std::string(event)));
  out += ",\"data\":";
  out += data_json;
  out += '}';
  return out;
}

std::string ResultReply(std::string_view raw_id, const Json& result) {
  return RawResultReply(raw_id, DumpJSON(result));
}

std::string RawResultReply(std::string_view raw_id, std::string_view result_json) {
  std::string_view id = raw_id.empty() ? std::string_view("null") : raw_id;
  std::string out;
  // Room for the line feed the server adds.
  out.reserve(result_json.size() + id.size() + 16);
  out += "{\"id\":";
  out += id;
  out += ",\"result\":";
  out += result_json;
  out += '}';
  return out;
}

std::string RawResultReply(std::string_view raw_id, std::string&& result_json) {
  std::string_view id = raw_id.empty() ? std::string_view("null") : raw_id;
  std::string out = std::move(result_json);
  out.insert(0, "{\"id\":" + std::string(id) + ",\"result\":");
  out += '}';
  return out;
}

std::string ErrorReply(std::string_view raw_id, std::string_view message) {
  std::string out = "{\"error\":";
  out += DumpJSON(Json(std::string(message)));
  out += ",\"id\":";
  out += raw_id.empty() ? std::string_view("null") : raw_id;
  out += '}';
  return out;
}

Result<bool> ParseFlexBool(std::string_view raw) {
  std::string_view s = raw;
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  if (s.empty() || s == "0" || s == "false" || s == "null") return false;
  if (s == "1" || s == "true") return true;
  return Fail(ErrorCode::kInvalid, "booléen attendu : " + std::string(raw));
}

Result<RequestParams> DecodeParams(std::string_view raw) {
  RequestParams p;
  if (EmptyParams(raw)) return p;
  auto members = rawjson::Members(raw);
  if (!members) {
    return Fail(ErrorCode::kInvalid,
                fmt::format("json: cannot unmarshal {} into the request parameters",
                            rawjson::TypeName(TrimSpace(raw))));
  }
  struct {
    const char* key;
    std::string* field;
  } texts[] = {{"status", &p.status},
               {"category", &p.category},
               {"alert_id", &p.alert_id},
               {"key", &p.key},
               {"channel", &p.channel}};
  for (const auto& m : *members) {
    if (EqualFold(m.key, "reset")) {
      TRY_ASSIGN(p.reset, ParseFlexBool(m.value));
      continue;
    }
    for (auto& t : texts) {
      if (!EqualFold(m.key, t.key)) continue;
      auto v = RawText(m.value);
      if (!v) return std::unexpected(TypeError(m.value, t.key, "string"));
      if (*v) *t.field = **v;
      break;
    }
  }
  return p;
}

Json ToJSON(const DaemonStatus& s) {
  Json j = Json::object();
  j["device"] = s.device;
  j["version"] = s.version;
  j["last_scan"] = s.last_scan;
  j["baseline_at"] = s.baseline_at;
  j["items"] = s.items;
  j["approved_month"] = s.approved_month;
  j["quarantined"] = s.quarantined;
  j["open_alarms"] = s.open_alarms;
  j["open_alerts"] = s.open_alerts;
  j["hub"] = s.hub;
  j["phones"] = s.phones;
  j["permissions"] = BoolMapJSON(s.permissions);
  return j;
}

void AppendJSON(std::string& out, const DaemonStatus& s) {
  auto text = [&out](std::string_view key, std::string_view v) {
    out += key;
    AppendJSONString(out, v);
  };
  auto number = [&out](std::string_view key, int64_t v) {
    out += key;
    out += fmt::format_int(v).c_str();
  };
  text("{\"device\":", s.device);
  text(",\"version\":", s.version);
  text(",\"last_scan\":", s.last_scan);
  text(",\"baseline_at\":", s.baseline_at);
  number(",\"items\":", s.items);
  number(",\"approved_month\":", s.approved_month);
  number(",\"quarantined\":", s.quarantined);
  number(",\"open_alarms\":", s.open_alarms);
  number(",\"open_alerts\":", s.open_alerts);
  text(",\"hub\":", s.hub);
  number(",\"phones\":", s.phones);
  out += ",\"permissions\":{";
  const char* sep = "";
  for (const auto& [k, v] : s.permissions) {
    out += sep;
    sep = ",";
    AppendJSONString(out, k);
    out += v ? ":true" : ":false";
  }
  out += "}}";
}

Json ToJSON(const ScanResult& r) {
  Json j = Json::object();
  j["items"] = r.items;
  j["new"] = r.new_items;
  return j;
}

Json ToJSON(const InventoryEntry& e) {
  Json j = Json::object();
  j["item"] = inventory::ToJSON(e.item);
  j["state"] = e.state;
  return j;
}

Json ToJSON(const Count& c) {
  Json j = Json::object();
  j["total"] = c.total;
  j["pending"] = c.pending;
  return j;
}

Json ToJSON(const PairCode& p) {
  Json j = Json::object();
  j["pair_code"] = p.code;
  j["expires_at"] = p.expires_at.RFC3339Nano();
  j["hub_url"] = p.hub_url;
  return j;
}

Json ToJSON(const ChannelSettings& c) {
  Json j = Json::object();
  if (c.native) j["native"] = *c.native;
  if (c.email) j["email"] = *c.email;
  if (c.telegram) j["telegram"] = *c.telegram;
  if (c.hub) j["hub"] = *c.hub;
  if (c.webhook) j["webhook"] = *c.webhook;
  if (!c.email_to.empty()) j["email_to"] = StringListJSON(c.email_to);
  if (!c.telegram_chat_id.empty()) j["telegram_chat_id"] = c.telegram_chat_id;
  if (!c.hub_url.empty()) j["hub_url"] = c.hub_url;
  return j;
}

Json ToJSON(const ExportBundle& b) {
  Json files = Json::object();
  for (const auto& [name, data] : b.files) files[name] = Base64Encode(data);
  Json j = Json::object();
  j["files"] = std::move(files);
  return j;
}

void AppendJSON(std::string& out, ExportBundle&& b) {
  size_t size = out.size() + 16;
  for (const auto& [name, data] : b.files) size += name.size() * 6 + 6 + 4 * (data.size() + 2) / 3;
  // Room for the reply's id too, so that the reply is made in this buffer.
  out.reserve(size + 64);
  out += "{\"files\":{";
  bool first = true;
  for (auto it = b.files.begin(); it != b.files.end(); it = b.files.erase(it)) {
    if (!first) out += ',';
    first = false;
    AppendJSONString(out, it->first);
    out += ":\"";
    AppendBase64(out, it->second);
    out += '"';
  }
  out += "}}";
}

Result<DaemonStatus> DaemonStatusFromJSON(const Json& j) {
  DaemonStatus s;
  if (j.is_null()) return s;
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "ipc: status: not an object");
  struct {
    const char* key;
    std::string* field;
  } texts[] = {{"device", &s.device},
               {"version", &s.version},
               {"last_scan", &s.last_scan},
               {"baseline_at", &s.baseline_at},
               {"hub", &s.hub}};
  for (auto& t : texts) {
    if (!ReadString(j, t.key, t.field)) return std::unexpected(Bad("status", t.key));
  }
  struct {
    const char* key;
    int64_t* field;
  } ints[] = {{"items", &s.items},
              {"approved_month", &s.approved_month},
              {"quarantined", &s.quarantined},
              {"open_alarms", &s.open_alarms},
              {"open_alerts", &s.open_alerts},
              {"phones", &s.phones}};
  for (auto& t : ints) {
    if (!ReadInt(j, t.key, t.field)) return std::unexpected(Bad("status", t.key));
  }
  if (!ReadBoolMap(j, "permissions", &s.permissions)) {
    return std::unexpected(Bad("status", "permissions"));
  }
  return s;
}

Result<ScanResult> ScanResultFromJSON(const Json& j) {
  ScanResult r;
  if (j.is_null()) return r;
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "ipc: scan result: not an object");
  if (!ReadInt(j, "items", &r.items)) return std::unexpected(Bad("scan result", "items"));
  if (!ReadInt(j, "new", &r.new_items)) return std::unexpected(Bad("scan result", "new"));
  return r;
}

Result<InventoryEntry> InventoryEntryFromJSON(const Json& j) {
  InventoryEntry e;
  if (j.is_null()) return e;
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "ipc: inventory entry: not an object");
  if (const Json* item = FindKey(j, "item"); item != nullptr && !item->is_null()) {
    TRY_ASSIGN(e.item, inventory::ItemFromJSON(*item));
  }
  if (!ReadString(j, "state", &e.state)) return std::unexpected(Bad("inventory entry", "state"));
  return e;
}

Result<PairCode> PairCodeFromJSON(const Json& j) {
  PairCode p;
  if (j.is_null()) return p;
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "ipc: pair code: not an object");
  if (!ReadString(j, "pair_code", &p.code)) return std::unexpected(Bad("pair code", "pair_code"));
  if (!ReadTime(j, "expires_at", &p.expires_at)) {
    return std::unexpected(Bad("pair code", "expires_at"));
  }
  if (!ReadString(j, "hub_url", &p.hub_url)) return std::unexpected(Bad("pair code", "hub_url"));
  return p;
}

Result<ChannelSettings> ChannelSettingsFromJSON(const Json& j) {
  ChannelSettings c;
  if (j.is_null()) return c;
  if (!j.is_object()) {
    return Fail(ErrorCode::kInvalid,
                fmt::format("json: cannot unmarshal {} into the channel settings", j.type_name()));
  }
  struct {
    const char* key;
    std::optional<bool>* field;
  } switches[] = {{"native", &c.native},
                  {"email", &c.email},
                  {"telegram", &c.telegram},
                  {"hub", &c.hub},
                  {"webhook", &c.webhook}};
  for (auto& s : switches) {
    if (!ReadOptBool(j, s.key, s.field)) {
      return Fail(ErrorCode::kInvalid,
                  fmt::format("json: cannot unmarshal {} into field {} of type bool",
                              FindKey(j, s.key)->type_name(), s.key));
    }
  }
  if (!ReadStringList(j, "email_to", &c.email_to)) {
    return Fail(ErrorCode::kInvalid, "json: cannot unmarshal into field email_to of type []string");
  }
  if (!ReadString(j, "telegram_chat_id", &c.telegram_chat_id)) {
    return Fail(ErrorCode::kInvalid,
                "json: cannot unmarshal into field telegram_chat_id of type string");
  }
  if (!ReadString(j, "hub_url", &c.hub_url)) {
    return Fail(ErrorCode::kInvalid, "json: cannot unmarshal into field hub_url of type string");
  }
  return c;
}

Result<ChannelSettings> DecodeChannelSettings(std::string_view raw) {
  if (TrimSpace(raw).empty()) return Fail(ErrorCode::kInvalid, "unexpected end of JSON input");
  TRY_ASSIGN(Json j, ParseJSON(raw));
  return ChannelSettingsFromJSON(j);
}

Result<ExportBundle> ExportBundleFromJSON(const Json& j) {
  ExportBundle b;
  if (j.is_null()) return b;
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "ipc: export bundle: not an object");
  const Json* files = FindKey(j, "files");
  if (files == nullptr || files->is_null()) return b;
  if (!files->is_object()) return std::unexpected(Bad("export bundle", "files"));
  for (auto it = files->begin(); it != files->end(); ++it) {
    if (it.value().is_null()) {
      b.files[it.key()] = "";
      continue;
    }
    if (!it.value().is_string()) return std::unexpected(Bad("export bundle", it.key()));
    auto data = Base64Decode(it.value().get_ref<const std::string&>());
    if (!data) return std::unexpected(Bad("export bundle", it.key()));
    b.files[it.key()] = std::move(*data);
  }
  return b;
}

Json SortKeys(const Json& j) {
  if (j.is_object()) {
    std::map<std::string, const Json*> sorted;
    for (auto it = j.begin(); it != j.end(); ++it) sorted[it.key()] = &it.value();
    Json out = Json::object();
    for (const auto& [k, v] : sorted) out[k] = SortKeys(*v);
    return out;
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& e : j) out.push_back(SortKeys(e));
    return out;
  }
  return j;
}

Reply HandleRequest(const Ctx& ctx, Backend& backend, const std::string& actor,
                    std::string_view line, const std::function<void()>& subscribe) {
  auto req = DecodeRequest(line);
  if (!req) return {ErrorReply("", "requête illisible"), false};
  RequestParams params;
  if (!EmptyParams(req->params)) {
    auto p = DecodeParams(req->params);
    if (!p) return {ErrorReply(req->id, "paramètres invalides : " + p.error().text), false};
    params = std::move(*p);
  }
  auto result = Dispatch(ctx, backend, actor, *req, params, subscribe);
  if (!result) return {ErrorReply(req->id, result.error().text), false};
  if (auto* text = std::get_if<std::string>(&*result)) {
    return {RawResultReply(req->id, std::move(*text)), true};
  }
  return {ResultReply(req->id, std::get<Json>(*result)), true};
}

}  // namespace corvane::ipc
