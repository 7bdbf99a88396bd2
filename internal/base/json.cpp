#include "internal/base/json.h"

#include <cstdint>
#include <cstring>

#include "internal/base/strings.h"

namespace corvane {

namespace {

std::string HtmlEscape(std::string s) {
  // Outside strings JSON holds none of these characters, so replacing them everywhere is safe.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string DumpJSON(const Json& j, bool html_escape) {
  std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  return html_escape ? HtmlEscape(std::move(s)) : s;
}

namespace {

// Whether any of the eight bytes needs a look of its own: a control character, '"', '\\' or a
// byte of a multi-byte sequence.
bool NeedsLook(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below_space | zero_byte(w ^ (kOnes * '"')) |
          zero_byte(w ^ (kOnes * '\\'))) != 0;
}

bool Plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The length of the start of s that is written as it is, eight bytes at a step.
size_t PlainPrefix(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (NeedsLook(w)) break;
  }
  while (i < s.size() && Plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  size_t plain = PlainPrefix(s);
  if (plain == s.size()) {
    // Most texts (keys, paths, names) need no escape: one copy between the quotes.
    const size_t at = out.size();
    const size_t size = at + s.size() + 2;
    // The size handed to the callback is not used: g++ 12 passes the grown capacity there.
    out.resize_and_overwrite(size, [&](char* p, size_t) {
      p[at] = '"';
      if (!s.empty()) std::memcpy(p + at + 1, s.data(), s.size());
      p[size - 1] = '"';
      return size;
    });
    return;
  }
  if (!IsValidUTF8(s.substr(plain))) {
    // The serializer's own replacement rules, rare enough to pay for a document.
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  const auto* p = begin + plain;
  const auto* run = begin;  // start of the bytes not yet copied
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (!NeedsLook(w)) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c >= 0x80) {  // part of a sequence found well-formed above
      ++p;
      continue;
    }
    if (Plain(c)) {
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    run = ++p;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, 6);
      }
    }
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  out.push_back('"');
}

std::string DumpJSONIndent(const Json& j, int indent, bool html_escape) {
  std::string s = j.dump(indent, ' ', false, Json::error_handler_t::replace);
  return html_escape ? HtmlEscape(std::move(s)) : s;
}

bool JSONDepthWithin(std::string_view text, int max) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '"') {
      for (i++; i < text.size() && text[i] != '"'; i++) {
        if (text[i] == '\\') i++;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > max) return false;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return true;
}

Result<Json> ParseJSON(std::string_view text) {
  if (!JSONDepthWithin(text)) return Fail(ErrorCode::kInvalid, "json: nested too deep");
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return Fail(ErrorCode::kInvalid, "invalid JSON");
  return j;
}

const Json* FindKey(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFold(i.key(), key)) return &i.value();
  }
  return nullptr;
}

bool ReadString(const Json& obj, std::string_view key, std::string* out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  *out = v->get<std::string>();
  return true;
}

bool ReadBool(const Json& obj, std::string_view key, bool* out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_boolean()) return false;
  *out = v->get<bool>();
  return true;
}

bool ReadInt(const Json& obj, std::string_view key, int64_t* out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (v->is_number_integer()) {
    *out = v->get<int64_t>();
    return true;
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (d != static_cast<double>(static_cast<int64_t>(d))) return false;
    *out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

bool ReadTime(const Json& obj, std::string_view key, Time* out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  auto t = ParseRFC3339(v->get<std::string>());
  if (!t) return false;
  *out = *t;
  return true;
}

bool ReadStringMap(const Json& obj, std::string_view key, std::map<std::string, std::string>* out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_object()) return false;
  out->clear();
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string()) return false;
    (*out)[it.key()] = it.value().get<std::string>();
  }
  return true;
}

bool ReadStringList(const Json& obj, std::string_view key, std::vector<std::string>* out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_array()) return false;
  out->clear();
  for (const auto& e : *v) {
    if (!e.is_string()) return false;
    out->push_back(e.get<std::string>());
  }
  return true;
}

Json StringMapJSON(const std::map<std::string, std::string>& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

Json BoolMapJSON(const std::map<std::string, bool>& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

Json StringListJSON(const std::optional<std::vector<std::string>>& v) {
  if (!v) return nullptr;
  Json j = Json::array();
  for (const auto& s : *v) j.push_back(s);
  return j;
}

}  // namespace corvane
