#include "internal/act/darwin/label.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace corvane::act::darwin {
namespace {

std::optional<std::string> LibplistLabel(std::string_view data) {
  if (data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (root == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t node = plist_dict_get_item(root, "Label");
    if (node != nullptr && plist_get_node_type(node) == PLIST_STRING) {
      char* val = nullptr;
      plist_get_string_val(node, &val);
      if (val != nullptr) {
        out = std::string(val);
        std::free(val);
      }
    }
  }
  plist_free(root);
  return out;
}

// Just enough of the OpenStep text form to find the top-level Label: comments, quoted and bare
// strings, <data>, and the nesting of dictionaries and arrays.
class OpenStepScanner {
 public:
  explicit OpenStepScanner(std::string_view s) : s_(s) {}

  std::optional<std::string> Label() {
    enum class Want { kKey, kEquals, kValue, kEnd } want = Want::kKey;
    bool is_label = false;
    int depth = 0;
    std::string tok;
    for (;;) {
      SkipSpace();
      if (i_ >= s_.size()) return std::nullopt;
      char c = s_[i_];
      if (c == '{' || c == '(') {
        ++i_;
        ++depth;
        if (depth == 1 && c != '{') return std::nullopt;  // not a dictionary at the top
        continue;
      }
      if (c == '}' || c == ')') {
        ++i_;
        if (--depth <= 0) return std::nullopt;
        if (depth == 1) want = Want::kEnd;  // a nested value ended
        continue;
      }
      if (depth == 0) return std::nullopt;  // something before the opening brace
      if (c == '<') {
        size_t end = s_.find('>', i_);
        if (end == std::string_view::npos) return std::nullopt;
        i_ = end + 1;
        if (depth == 1) want = Want::kEnd;
        continue;
      }
      if (c == '=' || c == ';' || c == ',') {
        ++i_;
        if (depth != 1) continue;
        if (c == '=') {
          if (want != Want::kEquals) return std::nullopt;
          want = Want::kValue;
        } else if (c == ';') {
          want = Want::kKey;
          is_label = false;
        }
        continue;
      }
      if (!ReadString(&tok)) return std::nullopt;
      if (depth != 1) continue;
      if (want == Want::kKey) {
        is_label = tok == "Label";
        want = Want::kEquals;
      } else if (want == Want::kValue) {
        if (is_label) return tok.empty() ? std::nullopt : std::optional<std::string>(tok);
        want = Want::kEnd;
      } else {
        return std::nullopt;
      }
    }
  }

 private:
  void SkipSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (s_.substr(i_, 2) == "//") {
        size_t end = s_.find('\n', i_);
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
      } else if (s_.substr(i_, 2) == "/*") {
        size_t end = s_.find("*/", i_ + 2);
        i_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else if (i_ == 0 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
        i_ = 3;
      } else {
        return;
      }
    }
  }

  static bool Bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
  }

  bool ReadString(std::string* out) {
    out->clear();
    char q = s_[i_];
    if (q == '"' || q == '\'') {
      ++i_;
      while (i_ < s_.size() && s_[i_] != q) {
        char c = s_[i_++];
        if (c == '\\' && i_ < s_.size()) {
          char e = s_[i_++];
          switch (e) {
            case 'n':
              c = '\n';
              break;
            case 't':
              c = '\t';
              break;
            case 'r':
              c = '\r';
              break;
            default:
              c = e;
              break;
          }
        }
        out->push_back(c);
      }
      if (i_ >= s_.size()) return false;  // unterminated
      ++i_;
      return true;
    }
    size_t start = i_;
    while (i_ < s_.size() && Bare(s_[i_])) ++i_;
    if (i_ == start) return false;
    out->assign(s_.substr(start, i_ - start));
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<std::string> PlistLabel(std::string_view data) {
  if (auto l = LibplistLabel(data)) return l->empty() ? std::nullopt : l;
  return OpenStepScanner(data).Label();
}

}  // namespace corvane::act::darwin
