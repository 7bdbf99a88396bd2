#include "internal/ipc/rawjson.h"

#include <nlohmann/json.hpp>

namespace corvane::ipc::rawjson {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// s[i] is the opening quote; returns the index after the closing one.
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  char c = s[i];
  if (c == '"') return SkipString(s, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        i = SkipString(s, i);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !IsBlank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

std::string DecodeKey(std::string_view raw) {
  if (raw.size() >= 2 && raw.find('\\') == std::string_view::npos) {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  auto j = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, false);
  if (j.is_string()) return j.get<std::string>();
  return std::string();
}

}  // namespace

std::optional<std::vector<Member>> Members(std::string_view s) {
  size_t i = SkipBlanks(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  std::vector<Member> out;
  ++i;
  while (true) {
    i = SkipBlanks(s, i);
    if (i >= s.size() || s[i] == '}') break;
    if (s[i] == ',') {
      ++i;
      continue;
    }
    if (s[i] != '"') return std::nullopt;
    size_t kstart = i;
    i = SkipString(s, i);
    Member m;
    m.key = DecodeKey(s.substr(kstart, i - kstart));
    i = SkipBlanks(s, i);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = SkipBlanks(s, i + 1);
    size_t vstart = i;
    i = SkipValue(s, i);
    m.value = s.substr(vstart, i - vstart);
    out.push_back(std::move(m));
  }
  return out;
}

std::string Compact(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      size_t end = SkipString(s, i);
      out.append(s.substr(i, end - i));
      i = end;
    } else {
      if (!IsBlank(c)) out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string_view TypeName(std::string_view v) {
  if (v.empty()) return "null";
  switch (v[0]) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

bool Valid(std::string_view text) { return nlohmann::json::accept(text.begin(), text.end()); }

}  // namespace corvane::ipc::rawjson
