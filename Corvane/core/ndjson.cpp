#include "Corvane/core/ndjson.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "internal/base/strings.h"

namespace corvane::app::NDJSON {

namespace {

// The deepest nesting a line may hold, the envelope included, as the record reader allows.
constexpr int kMaxDepth = 256;

// One validating pass over a JSON text that builds nothing and notes where each member of the
// outer object lies. A reply's result is the bulk of its line: handing its bytes on as they came
// spares building it, writing it back and parsing it again. It accepts no text the full parser
// refuses; when it refuses one, the full parser gives the verdict.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // False when the text is not exactly one JSON value.
  bool scan() {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    return i_ == s_.size();
  }
  bool isObject() const { return isObject_; }
  // An outer key written with an escape: only the full parser reads it as its name.
  bool escapedKey() const { return escapedKey_; }
  // The outer object's members, the last of a repeated key winning.
  const std::map<std::string_view, std::string_view>& members() const { return members_; }

 private:
  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return false;
    if (depth == 1) isObject_ = true;
    ++i_;
    skipSpace();
    if (peek('}')) return true;
    while (true) {
      size_t keyStart = i_;
      if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
      std::string_view key = s_.substr(keyStart, i_ - keyStart);
      skipSpace();
      if (!peek(':')) return false;
      skipSpace();
      size_t valueStart = i_;
      if (!value(depth)) return false;
      if (depth == 1) {
        if (key.find('\\') != std::string_view::npos) escapedKey_ = true;
        members_[key.substr(1, key.size() - 2)] = s_.substr(valueStart, i_ - valueStart);
      }
      skipSpace();
      if (peek('}')) return true;
      if (!peek(',')) return false;
      skipSpace();
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    skipSpace();
    if (peek(']')) return true;
    while (true) {
      if (!value(depth)) return false;
      skipSpace();
      if (peek(']')) return true;
      if (!peek(',')) return false;
      skipSpace();
    }
  }

  // A string's bytes past ASCII are checked as UTF-8 once its end is found: a well-formed
  // sequence holds no quote, backslash or control byte.
  bool string() {
    size_t start = ++i_;
    bool wide = false;
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return !wide || IsValidUTF8(s_.substr(start, i_ - 1 - start));
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
        continue;
      }
      wide = wide || c >= 0x80;
      ++i_;
    }
    return false;
  }

  bool escape() {
    ++i_;
    if (i_ >= s_.size()) return false;
    char c = s_[i_++];
    if (c != 'u') return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    int unit = hex4();
    if (unit < 0) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    // A high surrogate stands only before a low one.
    if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
    i_ += 2;
    int low = hex4();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  int hex4() {
    if (i_ + 4 > s_.size()) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  bool number() {
    size_t start = i_;
    peek('-');
    if (peek('0')) {
    } else if (!digits()) {
      return false;
    }
    bool fraction = false;
    if (peek('.')) {
      if (!digits()) return false;
      fraction = true;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!peek('+')) peek('-');
      if (!digits()) return false;
      fraction = true;
    }
    if (!fraction) return true;
    // The full parser refuses a number no double holds.
    std::string text(s_.substr(start, i_ - start));
    return std::isfinite(std::strtod(text.c_str(), nullptr));
  }

  bool digits() {
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool peek(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  void skipSpace() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  bool isObject_ = false;
  bool escapedKey_ = false;
  std::map<std::string_view, std::string_view> members_;
};

Result<int64_t> replyID(const JsonValue& id) {
  if (id.is_number_float()) {
    double d = std::trunc(id.get<double>());
    if (!(std::fabs(d) < 9.2e18)) return Fail(ErrorCode::kInvalid, std::string(kUnknownMessage));
    return static_cast<int64_t>(d);
  }
  if (id.is_number_unsigned()) return static_cast<int64_t>(id.get<uint64_t>());
  return id.get<int64_t>();
}

std::string errorText(const JsonValue& err) {
  return err.is_string() ? err.get<std::string>() : writeJSON(err);
}

// The whole line parsed at once: events, and the verdict on lines the scanner refused.
Result<Incoming> decodeParsed(std::string_view line) {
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
    TRY_ASSIGN(r.id, replyID(*id));
    if (auto err = j.find("error"); err != j.end() && !err->is_null()) r.error = errorText(*err);
    if (auto res = j.find("result"); res != j.end()) r.result = writeJSON(*res);
    return Incoming(std::move(r));
  }
  return Fail(ErrorCode::kInvalid, std::string(kUnknownMessage));
}

}  // namespace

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
  Scanner s(line);
  if (!s.scan() || s.escapedKey()) return decodeParsed(line);
  if (!s.isObject()) return Fail(ErrorCode::kInvalid, std::string(kNotAnObject));
  const auto& m = s.members();
  auto member = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
  auto ev = member("event");
  if (ev && ev->starts_with('"')) return decodeParsed(line);
  auto id = member("id");
  if (!id || !(id->starts_with('-') || (id->front() >= '0' && id->front() <= '9'))) {
    return Fail(ErrorCode::kInvalid, std::string(kUnknownMessage));
  }
  Response r;
  TRY_ASSIGN(JsonValue idValue, parseJSON(*id));
  TRY_ASSIGN(r.id, replyID(idValue));
  if (auto err = member("error"); err && *err != "null") {
    TRY_ASSIGN(JsonValue errValue, parseJSON(*err));
    r.error = errorText(errValue);
  }
  if (auto res = member("result")) r.result = std::string(*res);
  return Incoming(std::move(r));
}

}  // namespace corvane::app::NDJSON
