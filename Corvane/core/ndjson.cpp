#include "Corvane/core/ndjson.h"

#include <algorithm>
#include <cmath>

namespace corvane::app::NDJSON {

std::vector<std::string> LineBuffer::append(std::string_view bytes) {
  // What was pending held no line feed: search only the new bytes, so a long line costs
  // one pass however many receives it takes.
  size_t searchFrom = pending_.size();
  pending_.append(bytes);
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = pending_.find('\n', std::max(start, searchFrom));
    if (nl == std::string::npos) break;
    size_t end = nl;
    if (end > start && pending_[end - 1] == '\r') --end;
    std::string_view line(pending_.data() + start, end - start);
    start = nl + 1;
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    lines.emplace_back(line);
  }
  pending_.erase(0, start);
  if (static_cast<int64_t>(pending_.size()) > maxLineBytes_) {
    pending_.clear();
    pending_.shrink_to_fit();
  }
  return lines;
}

Result<std::string> encodeRequest(int64_t id, std::string_view method,
                                  const std::optional<TextMap>& params) {
  JsonValue j = {{"id", id}, {"method", std::string(method)}};
  if (params) {
    JsonValue p = JsonValue::object();
    for (const auto& [k, v] : *params) p[k] = v;
    j["params"] = std::move(p);
  }
  // The strict handler makes invalid UTF-8 a writer error for the caller, as a JSON writer
  // refuses text it cannot encode.
  try {
    std::string line = j.dump(-1, ' ', false, JsonValue::error_handler_t::strict);
    line.push_back('\n');
    return line;
  } catch (const JsonValue::exception& e) {
    return Fail(ErrorCode::kInvalid, std::string("json: ") + e.what());
  }
}

Result<Incoming> decode(std::string_view line) {
  TRY_ASSIGN(JsonValue j, parseJSON(line));
  if (!j.is_object()) return Fail(ErrorCode::kInvalid, std::string(kNotAnObject));
  if (auto ev = j.find("event"); ev != j.end() && ev->is_string()) {
    Event e;
    e.name = ev->get<std::string>();
    auto data = j.find("data");
    e.data = data == j.end() ? "null" : writeJSON(*data);
    return Incoming(std::move(e));
  }
  if (auto id = j.find("id"); id != j.end() && id->is_number()) {
    Response r;
    if (id->is_number_float()) {
      double d = std::trunc(id->get<double>());
      if (!(std::fabs(d) < 9.2e18)) return Fail(ErrorCode::kInvalid, std::string(kUnknownMessage));
      r.id = static_cast<int64_t>(d);
    } else if (id->is_number_unsigned()) {
      r.id = static_cast<int64_t>(id->get<uint64_t>());
    } else {
      r.id = id->get<int64_t>();
    }
    if (auto err = j.find("error"); err != j.end() && !err->is_null()) {
      r.error = err->is_string() ? err->get<std::string>() : writeJSON(*err);
    }
    if (auto res = j.find("result"); res != j.end()) r.result = writeJSON(*res);
    return Incoming(std::move(r));
  }
  return Fail(ErrorCode::kInvalid, std::string(kUnknownMessage));
}

}  // namespace corvane::app::NDJSON
