/*
 * Turns daemon records into JSON and back, and maps enum values to their wire texts. Bytes go
 * through parseJSON, which checks nesting before parsing; the fromJSON overloads then pull members
 * out with the read and require helpers, and the first failed step ends the decode. The decoders
 * fill a local record and assign it to *out only at the end, so a failed decode leaves the
 * caller's record as it was. The toJSON overloads build the same shapes for writeJSON. Both
 * directions share the text tables, whose order must match the enums.
 */
#include "Corvane/core/models.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>

namespace corvane::app {
namespace {

// In this and the following tables a text's position is the numeric value of its enumerator:
// rawValue indexes by the value and lenient casts the index back. Reordering a table or its enum
// alone silently changes meanings in both directions, so add or move entries in both together.
constexpr std::array<std::string_view, 5> kSignerStatusTexts = {"signed", "unsigned", "invalid",
                                                                "package", "unknown"};
constexpr std::array<std::string_view, 4> kAlertStatusTexts = {"open", "approved", "watch",
                                                               "stopped"};
constexpr std::array<std::string_view, 6> kItemStateTexts = {
    "approved", "baseline", "watch", "quarantined", "pending", "reference"};
constexpr std::array<std::string_view, 3> kLevelTexts = {"alarm", "alert", "summary"};
constexpr std::array<std::string_view, 3> kHubStateTexts = {"ok", "off", "error"};
constexpr std::array<std::string_view, 10> kCategoryTexts = {
    "startup", "root_processes", "drivers",     "management", "remote",
    "network", "accounts",       "protections", "secrets",    "software"};
constexpr std::array<std::string_view, 3> kActionTexts = {"approve", "watch", "stop"};

// Linear search by exact, case-sensitive match. With kAlertStatusTexts, "watch" is at index 2 and
// becomes the enumerator with value 2, while "Watch" matches nothing and gives the fallback.
template <typename E, size_t N>
E lenient(const std::array<std::string_view, N>& texts, std::string_view text, E fallback) {
  for (size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return fallback;
}

Error typeError(std::string_view key, std::string_view want) {
  return Error(ErrorCode::kInvalid,
               "json: \"" + std::string(key) + "\": expected " + std::string(want));
}

// Reading one member of an object. Missing and null leave *out alone (the default).
const JsonValue* member(const JsonValue& obj, std::string_view key) {
  // Callers must have established that obj is an object. On another JSON type find returns end(),
  // so each member would look missing and defaults would hide the wrong shape.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Three outcomes: a missing or null member succeeds and keeps the preset value, a string replaces
// it, and another type fails. Callers use this by setting a default in *out first. An empty string
// counts as present and does replace the default.
Status readText(const JsonValue& obj, std::string_view key, std::string* out) {
  const JsonValue* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (!v->is_string()) return std::unexpected(typeError(key, "a string"));
  *out = v->get<std::string>();
  return Ok();
}

// Keeps "absent" apart from "empty": no member leaves the optional unset, while "" sets it to an
// empty string, which putOptional later writes back.
Status readText(const JsonValue& obj, std::string_view key, std::optional<std::string>* out) {
  const JsonValue* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (!v->is_string()) return std::unexpected(typeError(key, "a string"));
  *out = v->get<std::string>();
  return Ok();
}

Status requireText(const JsonValue& obj, std::string_view key, std::string* out) {
  // Checked here because readText treats a missing or null member as success. The rule covers
  // presence only; an empty string passes.
  if (member(obj, key) == nullptr) {
    return Fail(ErrorCode::kInvalid, "json: \"" + std::string(key) + "\" missing");
  }
  return readText(obj, key, out);
}

Status readBool(const JsonValue& obj, std::string_view key, bool* out) {
  const JsonValue* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (!v->is_boolean()) return std::unexpected(typeError(key, "a boolean"));
  *out = v->get<bool>();
  return Ok();
}

// Integers: whole JSON numbers within 64 bits (3.0 is 3; 3.5 fails).
Status intValue(const JsonValue& v, std::string_view key, int64_t* out) {
  if (v.is_number_integer()) {
    *out = v.get<int64_t>();
    return Ok();
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(typeError(key, "an integer"));
    *out = static_cast<int64_t>(u);
    return Ok();
  }
  // The bound sits just under 2^63 (about 9.223e18), so the cast below cannot overflow. Infinity
  // fails the bound and NaN fails the equality, so both end in the type error.
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::floor(d) == d && std::fabs(d) < 9.2e18) {
      *out = static_cast<int64_t>(d);
      return Ok();
    }
  }
  return std::unexpected(typeError(key, "an integer"));
}

Status readInt(const JsonValue& obj, std::string_view key, int64_t* out) {
  const JsonValue* v = member(obj, key);
  if (v == nullptr) return Ok();
  return intValue(*v, key, out);
}

Status requireInt(const JsonValue& obj, std::string_view key, int64_t* out) {
  if (member(obj, key) == nullptr) {
    return Fail(ErrorCode::kInvalid, "json: \"" + std::string(key) + "\" missing");
  }
  return readInt(obj, key, out);
}

Status readTextMap(const JsonValue& obj, std::string_view key, std::optional<TextMap>* out) {
  const JsonValue* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (!v->is_object()) return std::unexpected(typeError(key, "an object"));
  // Filled aside so that a bad value halfway leaves *out unchanged. One non-string value, null
  // included, fails the whole map, and the error names the inner key. An empty object still sets
  // the optional, to an empty map.
  TextMap m;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it->is_string()) return std::unexpected(typeError(it.key(), "a string"));
    m[it.key()] = it->get<std::string>();
  }
  *out = std::move(m);
  return Ok();
}

// Only a non-string member is an error here. For a string, whatever parseDaemonDate returns is
// stored, replacing what *out held, so the text itself does not make this step fail.
Status readDate(const JsonValue& obj, std::string_view key, std::optional<Date>* out) {
  const JsonValue* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (!v->is_string()) return std::unexpected(typeError(key, "a string"));
  *out = parseDaemonDate(v->get_ref<const std::string&>());
  return Ok();
}

// Missing or null keeps what *out already holds, an unknown text stores the fallback, and a
// non-string fails. A level of "critical" therefore decodes as Level::alert instead of rejecting
// the whole alert, which lets new texts appear without breaking the reader.
template <typename E, size_t N>
Status readEnum(const JsonValue& obj, std::string_view key,
                const std::array<std::string_view, N>& texts, E fallback, E* out) {
  const JsonValue* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (!v->is_string()) return std::unexpected(typeError(key, "a string"));
  *out = lenient(texts, v->get_ref<const std::string&>(), fallback);
  return Ok();
}

// The type of *out picks the fromJSON overload. A missing member keeps the default record. On
// failure the outer key is added to the inner error, so a signer whose "apple" is 1 reports both
// "signer" and "apple".
template <typename T>
Status readRecord(const JsonValue& obj, std::string_view key, T* out) {
  const JsonValue* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (auto st = fromJSON(*v, out); !st) {
    return Fail(st.error().Wrap("json: \"" + std::string(key) + "\": "));
  }
  return Ok();
}

// Has to run before members are read, since the lenient readers would turn an array or a number
// into a record of defaults.
Status needObject(const JsonValue& j) {
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "json: expected an object");
  return Ok();
}

// An unset optional leaves the key out instead of writing null. The readers treat the two alike.
void putOptional(JsonValue& j, const char* key, const std::optional<std::string>& v) {
  if (v) j[key] = *v;
}

JsonValue textMapJSON(const TextMap& m) {
  // Starting from object() makes an empty map come out as {}; a default JsonValue with no members
  // added would be null.
  JsonValue j = JsonValue::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

}  // namespace

// These lookups do not check the index, so the value must be a real enumerator with an entry in
// its table.
std::string_view rawValue(SignerStatus v) { return kSignerStatusTexts[static_cast<size_t>(v)]; }
std::string_view rawValue(AlertStatus v) { return kAlertStatusTexts[static_cast<size_t>(v)]; }
std::string_view rawValue(ItemState v) { return kItemStateTexts[static_cast<size_t>(v)]; }
std::string_view rawValue(Level v) { return kLevelTexts[static_cast<size_t>(v)]; }
std::string_view rawValue(HubState v) { return kHubStateTexts[static_cast<size_t>(v)]; }
std::string_view rawValue(Category v) { return kCategoryTexts[static_cast<size_t>(v)]; }
std::string_view rawValue(AlertAction v) { return kActionTexts[static_cast<size_t>(v)]; }

SignerStatus signerStatusFrom(std::string_view t) {
  return lenient(kSignerStatusTexts, t, SignerStatus::unknown);
}
AlertStatus alertStatusFrom(std::string_view t) {
  return lenient(kAlertStatusTexts, t, AlertStatus::open);
}
ItemState itemStateFrom(std::string_view t) {
  return lenient(kItemStateTexts, t, ItemState::reference);
}
Level levelFrom(std::string_view t) { return lenient(kLevelTexts, t, Level::alert); }
HubState hubStateFrom(std::string_view t) { return lenient(kHubStateTexts, t, HubState::off); }
// Unlike the other lookups this one has no fallback, so the caller can tell an unknown name from a
// real category. The Counts decoder relies on that to avoid filing a count under the wrong one.
std::optional<Category> categoryFrom(std::string_view t) {
  for (size_t i = 0; i < kCategoryTexts.size(); ++i) {
    if (kCategoryTexts[i] == t) return static_cast<Category>(i);
  }
  return std::nullopt;
}

Category Kind::category() const {
  // Built once, on the first call. The keys are views of string literals, which live as long as
  // the program; a key made from a temporary string would dangle.
  static const std::map<std::string_view, Category> kTable = {
      {"launch_daemon", Category::startup},
      {"launch_agent", Category::startup},
      {"privileged_helper", Category::startup},
      {"login_item", Category::startup},
      {"cron", Category::startup},
      {"periodic", Category::startup},
      {"auth_plugin", Category::startup},
      {"pam", Category::startup},
      {"root_process", Category::rootProcesses},
      {"system_extension", Category::drivers},
      {"kext", Category::drivers},
      {"mdm_enrollment", Category::management},
      {"mdm_profile", Category::management},
      {"fleet_agent", Category::management},
      {"remote_tool", Category::remote},
      {"remote_session", Category::remote},
      {"listen_port", Category::network},
      {"vpn", Category::network},
      {"dns", Category::network},
      {"proxy", Category::network},
      {"hosts", Category::network},
      {"root_cert", Category::network},
      {"admin_member", Category::accounts},
      {"account", Category::accounts},
      {"sudoers", Category::accounts},
      {"ssh_key", Category::accounts},
      {"protection", Category::protections},
      {"secret", Category::secrets},
  };
  auto it = kTable.find(rawValue);
  // Kinds not listed land in software: "kext" gives drivers, while an unlisted "foo" gives
  // software. A new kind that belongs elsewhere needs a row above.
  return it == kTable.end() ? Category::software : it->second;
}

// Folds three cases into nullopt: no detail map, no such key, and an empty value. Callers need no
// separate test for empty text.
std::optional<std::string> Alert::detailValue(std::string_view key) const {
  if (!detail) return std::nullopt;
  auto it = detail->find(std::string(key));
  if (it == detail->end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The four built-in names come first in fixed order, present in the map or not, followed by the
// others in key order. Only names matter here, not whether a channel is on. With "sms", "hub" and
// "email" in the map the result is native, email, telegram, hub, sms.
std::vector<std::string> Channels::orderedNames() const {
  std::vector<std::string> names = {"native", "email", "telegram", "hub"};
  // std::map keeps byte order, which is code-point order for UTF-8.
  for (const auto& [name, on] : enabled) {
    // Searching the first four is enough, because map keys are unique and an added name cannot
    // come up twice. The iterators are taken anew on each pass since push_back may move the
    // storage.
    if (std::find(names.begin(), names.begin() + 4, name) == names.begin() + 4) {
      names.push_back(name);
    }
  }
  return names;
}

// Decoders.

Status fromJSON(const JsonValue& j, Kind* out) {
  if (!j.is_string()) return Fail(ErrorCode::kInvalid, "json: kind: expected a string");
  out->rawValue = j.get<std::string>();
  return Ok();
}

Status fromJSON(const JsonValue& j, Signer* out) {
  TRY(needObject(j));
  Signer s;
  TRY(readEnum(j, "status", kSignerStatusTexts, SignerStatus::unknown, &s.status));
  TRY(readText(j, "name", &s.name));
  TRY(readText(j, "team_id", &s.teamID));
  TRY(readBool(j, "apple", &s.apple));
  TRY(readBool(j, "notarized", &s.notarized));
  *out = std::move(s);
  return Ok();
}

Status fromJSON(const JsonValue& j, Item* out) {
  TRY(needObject(j));
  Item it;
  const JsonValue* kind = member(j, "kind");
  // Tested by hand because the Kind decoder would report null as a wrong type, and a missing
  // member has no value to pass to it.
  if (kind == nullptr) return Fail(ErrorCode::kInvalid, "json: \"kind\" missing");
  TRY(fromJSON(*kind, &it.kind));
  TRY(requireText(j, "key", &it.key));
  // Must come after the key is read and before the name is. An item with key "k1" and no name is
  // then called "k1"; a name that is present, even an empty one, overrides this.
  it.name = it.key;
  TRY(readText(j, "name", &it.name));
  TRY(readText(j, "path", &it.path));
  TRY(readText(j, "target", &it.target));
  TRY(readText(j, "owner", &it.owner));
  TRY(readRecord(j, "signer", &it.signer));
  TRY(readText(j, "sha256", &it.sha256));
  TRY(readText(j, "source", &it.source));
  TRY(readTextMap(j, "meta", &it.meta));
  TRY(readDate(j, "first_seen", &it.firstSeen));
  *out = std::move(it);
  return Ok();
}

Status fromJSON(const JsonValue& j, Alert* out) {
  TRY(needObject(j));
  Alert a;
  TRY(requireText(j, "id", &a.id));
  TRY(readText(j, "rule", &a.rule));
  TRY(readEnum(j, "level", kLevelTexts, Level::alert, &a.level));
  TRY(readText(j, "title", &a.title));
  TRY(readText(j, "summary", &a.summary));
  TRY(readRecord(j, "items", &a.items));
  TRY(readTextMap(j, "detail", &a.detail));
  // Alert::at is a plain Date while readDate fills an optional. The detour keeps the default of
  // a.at when no date was obtained.
  std::optional<Date> at;
  TRY(readDate(j, "at", &at));
  if (at) a.at = *at;
  TRY(readEnum(j, "status", kAlertStatusTexts, AlertStatus::open, &a.status));
  TRY(readText(j, "nonce", &a.nonce));
  TRY(readText(j, "device", &a.device));
  *out = std::move(a);
  return Ok();
}

Status fromJSON(const JsonValue& j, Permissions* out) {
  TRY(needObject(j));
  Permissions p;
  TRY(readBool(j, "full_disk", &p.fullDisk));
  *out = p;
  return Ok();
}

// No member is required, so {} decodes to a status made of defaults. A member that is present with
// the wrong type still fails the whole record.
Status fromJSON(const JsonValue& j, DaemonStatus* out) {
  TRY(needObject(j));
  DaemonStatus s;
  TRY(readText(j, "device", &s.device));
  TRY(readText(j, "version", &s.version));
  TRY(readDate(j, "last_scan", &s.lastScan));
  TRY(readDate(j, "baseline_at", &s.baselineAt));
  TRY(readInt(j, "items", &s.items));
  TRY(readInt(j, "approved_month", &s.approvedMonth));
  TRY(readInt(j, "quarantined", &s.quarantined));
  TRY(readInt(j, "open_alarms", &s.openAlarms));
  TRY(readInt(j, "open_alerts", &s.openAlerts));
  TRY(readEnum(j, "hub", kHubStateTexts, HubState::off, &s.hub));
  TRY(readRecord(j, "permissions", &s.permissions));
  TRY(readInt(j, "phones", &s.phones));
  *out = std::move(s);
  return Ok();
}

Status fromJSON(const JsonValue& j, InventoryEntry* out) {
  TRY(needObject(j));
  InventoryEntry e;
  const JsonValue* item = member(j, "item");
  if (item == nullptr) return Fail(ErrorCode::kInvalid, "json: \"item\" missing");
  TRY(readRecord(j, "item", &e.item));
  // readEnum would accept a missing state and keep the default, so presence is checked first. An
  // unknown text is still accepted and becomes ItemState::reference.
  if (member(j, "state") == nullptr) return Fail(ErrorCode::kInvalid, "json: \"state\" missing");
  TRY(readEnum(j, "state", kItemStateTexts, ItemState::reference, &e.state));
  *out = std::move(e);
  return Ok();
}

Status fromJSON(const JsonValue& j, CategoryCount* out) {
  TRY(needObject(j));
  CategoryCount c;
  TRY(readInt(j, "total", &c.total));
  TRY(readInt(j, "pending", &c.pending));
  *out = c;
  return Ok();
}

Status fromJSON(const JsonValue& j, Counts* out) {
  TRY(needObject(j));
  Counts c;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // Every value must still be a count, as in a map decoded as a whole.
    CategoryCount cc;
    if (auto st = fromJSON(*it, &cc); !st) return Fail(st.error().Wrap("json: counts: "));
    // Names outside the category table are dropped after their value has been checked. From
    // {"startup":{"total":3},"other":{}} only startup is kept, but "other":5 would fail the whole
    // record.
    if (auto cat = categoryFrom(it.key())) c.byCategory[*cat] = cc;
  }
  *out = std::move(c);
  return Ok();
}

// Names are kept whatever they are, so channels unknown to orderedNames survive a round trip.
// Values are read directly and not through readBool, which makes null an error here.
Status fromJSON(const JsonValue& j, Channels* out) {
  TRY(needObject(j));
  Channels c;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it->is_boolean()) return std::unexpected(typeError(it.key(), "a boolean"));
    c.enabled[it.key()] = it->get<bool>();
  }
  *out = std::move(c);
  return Ok();
}

Status fromJSON(const JsonValue& j, ScanResult* out) {
  TRY(needObject(j));
  ScanResult r;
  // Both numbers must be present, though zero is fine. A missing count thus fails instead of
  // passing for a scan that found nothing.
  TRY(requireInt(j, "items", &r.items));
  TRY(requireInt(j, "new", &r.new_));
  *out = r;
  return Ok();
}

Status fromJSON(const JsonValue& j, PairCode* out) {
  TRY(needObject(j));
  PairCode p;
  TRY(requireText(j, "pair_code", &p.code));
  TRY(readDate(j, "expires_at", &p.expiresAt));
  TRY(readText(j, "hub_url", &p.hubURL));
  *out = std::move(p);
  return Ok();
}

Status fromJSON(const JsonValue& j, EvidenceBundle* out) {
  TRY(needObject(j));
  const JsonValue* files = member(j, "files");
  if (files == nullptr) return Fail(ErrorCode::kInvalid, "json: \"files\" missing");
  if (!files->is_object()) return std::unexpected(typeError("files", "an object"));
  EvidenceBundle b;
  for (auto it = files->begin(); it != files->end(); ++it) {
    if (!it->is_string()) return std::unexpected(typeError(it.key(), "Base64 text"));
    const auto& text = it->get_ref<const std::string&>();
    // fromRawData only points at the text inside j, which outlives this call, and decoding
    // produces its own buffer. The abort option matters: by default Qt skips illegal characters
    // and would return altered bytes as if they were the file.
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::unexpected(typeError(it.key(), "Base64 text"));
    // The conversion goes by length, so zero bytes inside a file are kept. "aGk=" becomes the two
    // bytes "hi", and an empty text becomes an empty file.
    b.files[it.key()] = decoded.decoded.toStdString();
  }
  *out = std::move(b);
  return Ok();
}

// Encoders.

JsonValue toJSON(const Kind& v) { return v.rawValue; }

JsonValue toJSON(const Signer& v) {
  JsonValue j = {{"status", rawValue(v.status)}};
  putOptional(j, "name", v.name);
  putOptional(j, "team_id", v.teamID);
  // The two flags are written only when true. A reader keeps its default for an absent flag, so
  // the defaults in Signer must be false for a round trip to hold.
  if (v.apple) j["apple"] = true;
  if (v.notarized) j["notarized"] = true;
  return j;
}

JsonValue toJSON(const Item& v) {
  JsonValue j = {{"kind", v.kind.rawValue}, {"key", v.key}, {"name", v.name}};
  putOptional(j, "path", v.path);
  putOptional(j, "target", v.target);
  putOptional(j, "owner", v.owner);
  // Written even when nothing is known about the signer; its status then carries that.
  j["signer"] = toJSON(v.signer);
  putOptional(j, "sha256", v.sha256);
  putOptional(j, "source", v.source);
  if (v.meta) j["meta"] = textMapJSON(*v.meta);
  if (v.firstSeen) j["first_seen"] = formatDaemonDate(*v.firstSeen);
  return j;
}

JsonValue toJSON(const Alert& v) {
  JsonValue j = {{"id", v.id},       {"rule", v.rule},       {"level", rawValue(v.level)},
                 {"title", v.title}, {"summary", v.summary}, {"items", toJSON(v.items)}};
  if (v.detail) j["detail"] = textMapJSON(*v.detail);
  j["at"] = formatDaemonDate(v.at);
  j["status"] = rawValue(v.status);
  putOptional(j, "nonce", v.nonce);
  putOptional(j, "device", v.device);
  return j;
}

JsonValue toJSON(const Permissions& v) { return {{"full_disk", v.fullDisk}}; }

// Writes the full set of keys each time. Unlike Item and PairCode, which leave out an unset date,
// this record writes it as an empty string.
JsonValue toJSON(const DaemonStatus& v) {
  return {{"device", v.device},
          {"version", v.version},
          {"last_scan", v.lastScan ? formatDaemonDate(*v.lastScan) : ""},
          {"baseline_at", v.baselineAt ? formatDaemonDate(*v.baselineAt) : ""},
          {"items", v.items},
          {"approved_month", v.approvedMonth},
          {"quarantined", v.quarantined},
          {"open_alarms", v.openAlarms},
          {"open_alerts", v.openAlerts},
          {"hub", rawValue(v.hub)},
          {"permissions", toJSON(v.permissions)},
          {"phones", v.phones}};
}

JsonValue toJSON(const InventoryEntry& v) {
  return {{"item", toJSON(v.item)}, {"state", rawValue(v.state)}};
}

JsonValue toJSON(const CategoryCount& v) { return {{"total", v.total}, {"pending", v.pending}}; }

JsonValue toJSON(const Counts& v) {
  // Keeps the result an object when there are no counts, which the decoder insists on.
  JsonValue j = JsonValue::object();
  for (const auto& [cat, c] : v.byCategory) j[std::string(rawValue(cat))] = toJSON(c);
  return j;
}

JsonValue toJSON(const Channels& v) {
  JsonValue j = JsonValue::object();
  for (const auto& [name, on] : v.enabled) j[name] = on;
  return j;
}

JsonValue toJSON(const ScanResult& v) { return {{"items", v.items}, {"new", v.new_}}; }

JsonValue toJSON(const PairCode& v) {
  JsonValue j = {{"pair_code", v.code}};
  if (v.expiresAt) j["expires_at"] = formatDaemonDate(*v.expiresAt);
  putOptional(j, "hub_url", v.hubURL);
  return j;
}

JsonValue toJSON(const EvidenceBundle& v) {
  JsonValue files = JsonValue::object();
  for (const auto& [name, bytes] : v.files) {
    // Wraps the bytes without copying them; toBase64 then allocates the encoded text, so nothing
    // in the result points into v.
    files[name] = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))
                      .toBase64()
                      .toStdString();
  }
  return {{"files", files}};
}

// Nesting deeper than this is refused before parsing: writing such a value again (and
// reading it) recurses once per level, and no record of the daemon comes close.
constexpr int kMaxDepth = 256;

// A plain scan without recursion that counts open brackets outside strings. Depth 256 passes and
// the 257th open level is refused. It does not check that brackets pair up: a stray closer lowers
// the count, but such text is invalid JSON and the parser rejects it.
bool tooDeep(std::string_view bytes) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string. Otherwise
        // brackets in the rest of the text would be counted as nesting.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Result<JsonValue> parseJSON(std::string_view bytes) {
  if (tooDeep(bytes)) return Fail(ErrorCode::kInvalid, "json: nested too deeply");
  // The final false turns exceptions off, so bad input, empty input included, comes back as a
  // discarded value. It must be tested before use, as the next line does.
  JsonValue j = JsonValue::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded()) return Fail(ErrorCode::kInvalid, "json: the data is not valid JSON");
  return j;
}

std::string writeJSON(const JsonValue& j) {
  // Compact output on one line, with non-ASCII text left as UTF-8. The replace handler puts U+FFFD
  // in place of invalid UTF-8; the default handler would throw, for example on a file name with
  // stray bytes.
  return j.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace corvane::app
