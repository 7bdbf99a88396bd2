#include "internal/inventory/record.h"

namespace corvane::inventory {

Json ToJSON(const Record& r) {
  Json j = Json::object();
  j["item"] = ToJSON(r.item);
  j["original_path"] = r.original_path;
  j["stored_path"] = r.stored_path;
  j["mode"] = r.mode;
  j["uid"] = r.uid;
  j["gid"] = r.gid;
  j["sha256"] = r.sha256;
  if (!r.undo.empty()) {
    Json u = Json::array();
    for (const auto& line : r.undo) u.push_back(line);
    j["undo"] = std::move(u);
  }
  return j;
}

Result<Record> RecordFromJSON(const Json& j) {
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, "act: record: not an object");
  Record r;
  auto bad = [](const char* key) {
    return Fail(ErrorCode::kInvalid, std::string("act: record: bad value for ") + key);
  };
  if (const Json* item = FindKey(j, "item"); item != nullptr && !item->is_null()) {
    TRY_ASSIGN(r.item, ItemFromJSON(*item));
  }
  if (!ReadString(j, "original_path", &r.original_path)) return bad("original_path");
  if (!ReadString(j, "stored_path", &r.stored_path)) return bad("stored_path");
  if (!ReadString(j, "sha256", &r.sha256)) return bad("sha256");
  int64_t mode = 0;
  if (!ReadInt(j, "mode", &mode) || mode < 0 || mode > 0xFFFFFFFFLL) return bad("mode");
  r.mode = static_cast<uint32_t>(mode);
  if (!ReadInt(j, "uid", &r.uid)) return bad("uid");
  if (!ReadInt(j, "gid", &r.gid)) return bad("gid");
  if (!ReadStringList(j, "undo", &r.undo)) return bad("undo");
  return r;
}

Result<Record> ParseRecord(std::string_view text) {
  TRY_ASSIGN(Json j, ParseJSON(text));
  return RecordFromJSON(j);
}

}  // namespace corvane::inventory
