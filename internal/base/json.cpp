#include "internal/base/json.h"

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

void AppendJSONString(std::string& out, std::string_view s) {
  if (!IsValidUTF8(s)) {
    // The serializer's own replacement rules, rare enough to pay for a document.
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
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
  out.append(s.data() + run, s.size() - run);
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

Json StringListJSON(const std::optional<std::vector<std::string>>& v) {
  if (!v) return nullptr;
  Json j = Json::array();
  for (const auto& s : *v) j.push_back(s);
  return j;
}

}  // namespace corvane
