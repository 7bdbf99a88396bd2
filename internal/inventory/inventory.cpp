#include "internal/inventory/inventory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "internal/base/path.h"
#include "internal/base/strings.h"

namespace corvane::inventory {

std::string_view CategoryOf(std::string_view kind) {
  static const std::unordered_map<std::string_view, std::string_view> kMap = {
      {"launch_daemon", "startup"},
      {"launch_agent", "startup"},
      {"privileged_helper", "startup"},
      {"login_item", "startup"},
      {"cron", "startup"},
      {"periodic", "startup"},
      {"auth_plugin", "startup"},
      {"pam", "startup"},
      {"root_process", "root_processes"},
      {"kext", "drivers"},
      {"system_extension", "drivers"},
      {"mdm_enrollment", "management"},
      {"mdm_profile", "management"},
      {"fleet_agent", "management"},
      {"remote_tool", "remote"},
      {"remote_session", "remote"},
      {"listen_port", "network"},
      {"vpn", "network"},
      {"dns", "network"},
      {"proxy", "network"},
      {"hosts", "network"},
      {"root_cert", "network"},
      {"admin_member", "accounts"},
      {"account", "accounts"},
      {"ssh_key", "accounts"},
      {"sudoers", "accounts"},
      {"protection", "protections"},
      {"av_exclusion", "protections"},
      {"secret", "secrets"},
      {"package", "software"},
  };
  auto it = kMap.find(kind);
  return it == kMap.end() ? std::string_view("software") : it->second;
}

std::string Item::Meta(std::string_view key) const {
  auto it = meta.find(std::string(key));
  return it == meta.end() ? std::string() : it->second;
}

Json ToJSON(const Signer& s) {
  Json j = Json::object();
  j["status"] = s.status;
  if (!s.name.empty()) j["name"] = s.name;
  if (!s.team_id.empty()) j["team_id"] = s.team_id;
  if (s.apple) j["apple"] = true;
  if (s.notarized) j["notarized"] = true;
  return j;
}

Json ToJSON(const Item& item) {
  Json j = Json::object();
  j["kind"] = item.kind;
  j["key"] = item.key;
  j["name"] = item.name;
  if (!item.path.empty()) j["path"] = item.path;
  if (!item.target.empty()) j["target"] = item.target;
  if (!item.owner.empty()) j["owner"] = item.owner;
  j["signer"] = ToJSON(item.signer);
  if (!item.sha256.empty()) j["sha256"] = item.sha256;
  if (!item.source.empty()) j["source"] = item.source;
  if (!item.meta.empty()) j["meta"] = StringMapJSON(item.meta);
  j["first_seen"] = item.first_seen.RFC3339Nano();
  return j;
}

namespace {

void Field(std::string& out, std::string_view key, std::string_view value, bool first = false) {
  // The separator and the quoted name in one copy: field names are short words of our own.
  char head[32];
  size_t n = 0;
  if (!first) head[n++] = ',';
  head[n++] = '"';
  key = key.substr(0, sizeof(head) - 4);
  std::memcpy(head + n, key.data(), key.size());
  n += key.size();
  head[n++] = '"';
  head[n++] = ':';
  out.append(head, n);
  AppendJSONString(out, value);
}

}  // namespace

std::string EncodeItem(const Item& item) {
  std::string out;
  // Room for the usual item without escapes, so that the text is written without moving.
  size_t room = 192 + item.kind.size() + item.key.size() + item.name.size() + item.path.size() +
                item.target.size() + item.owner.size() + item.signer.status.size() +
                item.signer.name.size() + item.signer.team_id.size() + item.sha256.size() +
                item.source.size();
  for (const auto& [k, v] : item.meta) room += k.size() + v.size() + 6;
  out.reserve(room);
  out.push_back('{');
  Field(out, "kind", item.kind, true);
  Field(out, "key", item.key);
  Field(out, "name", item.name);
  if (!item.path.empty()) Field(out, "path", item.path);
  if (!item.target.empty()) Field(out, "target", item.target);
  if (!item.owner.empty()) Field(out, "owner", item.owner);
  out.append(",\"signer\":{");
  Field(out, "status", item.signer.status, true);
  if (!item.signer.name.empty()) Field(out, "name", item.signer.name);
  if (!item.signer.team_id.empty()) Field(out, "team_id", item.signer.team_id);
  if (item.signer.apple) out.append(",\"apple\":true");
  if (item.signer.notarized) out.append(",\"notarized\":true");
  out.push_back('}');
  if (!item.sha256.empty()) Field(out, "sha256", item.sha256);
  if (!item.source.empty()) Field(out, "source", item.source);
  if (!item.meta.empty()) {
    out.append(",\"meta\":{");
    bool first = true;
    for (const auto& [k, v] : item.meta) {
      if (!first) out.push_back(',');
      first = false;
      AppendJSONString(out, k);
      out.push_back(':');
      AppendJSONString(out, v);
    }
    out.push_back('}');
  }
  Field(out, "first_seen", item.first_seen.RFC3339Nano());
  out.push_back('}');
  return out;
}

Json ToJSON(const std::vector<Item>& items) {
  Json j = Json::array();
  for (const auto& it : items) j.push_back(ToJSON(it));
  return j;
}

Json ToJSON(const Alert& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["rule"] = a.rule;
  j["level"] = a.level;
  j["title"] = a.title;
  j["summary"] = a.summary;
  j["items"] = a.items ? ToJSON(*a.items) : Json(nullptr);
  if (!a.detail.empty()) j["detail"] = StringMapJSON(a.detail);
  j["at"] = a.at.RFC3339Nano();
  j["status"] = a.status;
  if (!a.nonce.empty()) j["nonce"] = a.nonce;
  if (!a.device.empty()) j["device"] = a.device;
  return j;
}

namespace {

Error BadField(std::string_view record, std::string_view key) {
  return Error(ErrorCode::kInvalid,
               "inventory: " + std::string(record) + ": bad value for " + std::string(key));
}

template <size_t N>
bool OneOf(std::string_view s, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), s) != std::end(words);
}

// An empty word is an absent one; any other must be known.
Status CheckWord(std::string_view record, std::string_view key, const std::string& value,
                 bool (*known)(std::string_view)) {
  if (value.empty() || known(value)) return Ok();
  return Fail(ErrorCode::kInvalid,
              fmt::format("inventory: {}: unknown {} {}", record, key, Quote(value)));
}

}  // namespace

bool IsLevel(std::string_view s) { return OneOf(s, kLevels); }
bool IsAlertStatus(std::string_view s) { return OneOf(s, kAlertStatuses); }
bool IsSignerStatus(std::string_view s) { return OneOf(s, kSignerStatuses); }
bool IsAction(std::string_view s) { return OneOf(s, kActions); }

std::string LaunchLabel(std::string_view label, std::string_view plist_path) {
  if (!label.empty()) return std::string(label);
  return std::string(TrimSuffix(BaseNameView(plist_path), ".plist"));
}

Status CheckWords(const Alert& alert) {
  TRY(CheckWord("alert", "level", alert.level, IsLevel));
  return CheckWord("alert", "status", alert.status, IsAlertStatus);
}

Result<Signer> SignerFromJSON(const Json& j) {
  Signer s;
  if (j.is_null()) return s;
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "inventory: signer: not an object");
  if (!ReadString(j, "status", &s.status)) return std::unexpected(BadField("signer", "status"));
  TRY(CheckWord("signer", "status", s.status, IsSignerStatus));
  if (!ReadString(j, "name", &s.name)) return std::unexpected(BadField("signer", "name"));
  if (!ReadString(j, "team_id", &s.team_id)) return std::unexpected(BadField("signer", "team_id"));
  if (!ReadBool(j, "apple", &s.apple)) return std::unexpected(BadField("signer", "apple"));
  if (!ReadBool(j, "notarized", &s.notarized)) {
    return std::unexpected(BadField("signer", "notarized"));
  }
  return s;
}

Result<Item> ItemFromJSON(const Json& j) {
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "inventory: item: not an object");
  Item it;
  struct {
    const char* key;
    std::string* field;
  } texts[] = {{"kind", &it.kind},     {"key", &it.key},       {"name", &it.name},
               {"path", &it.path},     {"target", &it.target}, {"owner", &it.owner},
               {"sha256", &it.sha256}, {"source", &it.source}};
  for (auto& t : texts) {
    if (!ReadString(j, t.key, t.field)) return std::unexpected(BadField("item", t.key));
  }
  if (const Json* s = FindKey(j, "signer")) {
    TRY_ASSIGN(it.signer, SignerFromJSON(*s));
  }
  if (!ReadStringMap(j, "meta", &it.meta)) return std::unexpected(BadField("item", "meta"));
  if (!ReadTime(j, "first_seen", &it.first_seen)) {
    return std::unexpected(BadField("item", "first_seen"));
  }
  return it;
}

Result<Alert> AlertFromJSON(const Json& j) {
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "inventory: alert: not an object");
  Alert a;
  struct {
    const char* key;
    std::string* field;
  } texts[] = {{"id", &a.id},       {"rule", &a.rule},       {"level", &a.level},
               {"title", &a.title}, {"summary", &a.summary}, {"status", &a.status},
               {"nonce", &a.nonce}, {"device", &a.device}};
  for (auto& t : texts) {
    if (!ReadString(j, t.key, t.field)) return std::unexpected(BadField("alert", t.key));
  }
  TRY(CheckWords(a));
  if (const Json* items = FindKey(j, "items"); items != nullptr && !items->is_null()) {
    if (!items->is_array()) return std::unexpected(BadField("alert", "items"));
    std::vector<Item> list;
    list.reserve(items->size());
    for (const auto& e : *items) {
      TRY_ASSIGN(Item it, ItemFromJSON(e));
      list.push_back(std::move(it));
    }
    a.items = std::move(list);
  }
  if (!ReadStringMap(j, "detail", &a.detail)) return std::unexpected(BadField("alert", "detail"));
  if (!ReadTime(j, "at", &a.at)) return std::unexpected(BadField("alert", "at"));
  return a;
}

Result<Item> ParseItem(std::string_view text) {
  TRY_ASSIGN(Json j, ParseJSON(text));
  return ItemFromJSON(j);
}

Result<Alert> ParseAlert(std::string_view text) {
  TRY_ASSIGN(Json j, ParseJSON(text));
  return AlertFromJSON(j);
}

}  // namespace corvane::inventory
