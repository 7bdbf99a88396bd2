#include "internal/collect/darwin/plist.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "internal/base/strings.h"

namespace corvane::collect::darwin {

namespace {

// Nesting beyond this is no property list the system writes; it only risks the stack (libplist
// parses, converts and frees recursively, and a secondary thread on macOS has 512 KiB).
constexpr int kMaxDepth = 256;

std::unexpected<Error> TooDeep() { return Fail(ErrorCode::kInvalid, "plist: nested too deep"); }
// More values than any property list read here holds; a few shared objects referenced again
// and again would otherwise expand into millions of copies.
constexpr uint64_t kMaxValues = 1 << 20;
std::unexpected<Error> TooMany() { return Fail(ErrorCode::kInvalid, "plist: too many values"); }
// Texts and data may expand to this multiple of the file, plus the slack: an honest binary
// property list expands at most 1.5 times (UTF-16 to UTF-8), while one text referenced again
// and again is copied at every reference.
constexpr uint64_t kMaxExpansion = 8;
constexpr uint64_t kExpansionSlack = 1 << 20;
std::unexpected<Error> TooLarge() { return Fail(ErrorCode::kInvalid, "plist: expands too large"); }

std::unexpected<Error> Invalid() {
  return Fail(ErrorCode::kInvalid, "plist: invalid property list");
}

uint64_t BigEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

// Measures the nesting and the expanded size of a binary property list before libplist sees
// it, without recursion: a depth-first walk over the object table, each object once, that
// refuses a path longer than kMaxDepth, any cycle, and texts and data that would expand past
// kMaxExpansion times the file. What cannot be walked is refused as libplist would refuse it.
Status CheckBinaryExpansion(std::string_view bytes) {
  const auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  if (n < 8 + 32) return Invalid();
  const unsigned char* trailer = d + n - 32;
  const size_t off_size = trailer[6], ref_size = trailer[7];
  const uint64_t count = BigEndian(trailer + 8, 8), top = BigEndian(trailer + 16, 8),
                 table = BigEndian(trailer + 24, 8);
  const size_t end = n - 32;
  if (off_size < 1 || off_size > 8 || ref_size < 1 || ref_size > 8 || count == 0 || top >= count ||
      table < 8 || table > end || count > (end - table) / off_size) {
    return Invalid();
  }
  const uint64_t max_bytes = kMaxExpansion * n + kExpansionSlack;
  // The references of an object and where they lie, none for a leaf, and the bytes of text or
  // data the object holds itself.
  struct Refs {
    size_t at = 0;
    uint64_t n = 0;
    uint64_t bytes = 0;
  };
  auto refs = [&](uint64_t obj, Refs* out) -> bool {
    uint64_t o = BigEndian(d + table + obj * off_size, off_size);
    if (o < 8 || o >= table) return false;
    unsigned type = d[o] >> 4, info = d[o] & 0xF;
    *out = Refs{};
    const bool text = type == 0x5 || type == 0x6 || type == 0x7;
    if (!text && type != 0x4 && type != 0xA && type != 0xC && type != 0xD) return true;
    size_t p = o + 1;
    uint64_t items = info;
    if (info == 0xF) {
      if (p >= table || (d[p] >> 4) != 0x1 || (d[p] & 0xF) > 3) return false;
      size_t len = size_t{1} << (d[p] & 0xF);
      if (p + 1 + len > table) return false;
      items = BigEndian(d + p + 1, len);
      p += 1 + len;
    }
    if (type == 0x4) {
      out->bytes = std::min<uint64_t>(items, table - p);  // no more than the file holds
      return true;
    }
    if (text) {
      // libplist aborts on a text holding a NUL character (it asserts the C length).
      const size_t unit = type == 0x6 ? 2 : 1;
      if (items > (table - p) / unit) return false;
      for (size_t k = 0; k < items; k++) {
        if (d[p + k * unit] == 0 && (unit == 1 || d[p + k * unit + 1] == 0)) return false;
      }
      out->bytes = type == 0x6 ? items * 3 : items;  // a UTF-16 unit is at most 3 in UTF-8
      return true;
    }
    if (type == 0xD) {
      if (items > UINT64_MAX / 2) return false;
      items *= 2;  // keys, then values
    }
    if (items > (table - p) / ref_size) return false;
    *out = Refs{p, items};
    return true;
  };
  // Shared objects are walked once but count wherever they are referenced: libplist copies
  // them, so the depth, the number of values and their bytes are measured as expanded.
  enum : uint8_t { kNew, kOpen, kDone };
  std::vector<uint8_t> state(count, kNew);
  std::vector<uint16_t> height(count, 0);  // levels from the object down, itself included
  std::vector<uint64_t> values(count, 0);  // values in the expanded tree below, itself included
  std::vector<uint64_t> held(count, 0);    // text and data bytes of that tree
  struct Frame {
    uint64_t obj;
    Refs refs;
    uint64_t next = 0;
    uint16_t below = 0;
    uint64_t values = 1;
    uint64_t bytes = 0;
  };
  std::vector<Frame> stack;
  auto open = [&](uint64_t obj) -> Status {
    Refs r;
    if (!refs(obj, &r)) return Invalid();
    if (r.bytes > max_bytes) return TooLarge();
    state[obj] = kOpen;
    stack.push_back(Frame{obj, r, 0, 0, 1, r.bytes});
    return Ok();
  };
  TRY(open(top));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.refs.n) {
      const uint64_t obj = f.obj;
      state[obj] = kDone;
      height[obj] = static_cast<uint16_t>(f.below + 1);
      values[obj] = f.values;
      held[obj] = f.bytes;
      stack.pop_back();
      if (!stack.empty()) {
        Frame& parent = stack.back();
        parent.below = std::max(parent.below, height[obj]);
        parent.values += values[obj];
        parent.bytes += held[obj];
        if (parent.values > kMaxValues) return TooMany();
        if (parent.bytes > max_bytes) return TooLarge();
      }
      continue;
    }
    uint64_t child = BigEndian(d + f.refs.at + f.next * ref_size, ref_size);
    f.next++;
    if (child >= count) return Invalid();
    if (state[child] == kOpen) return TooDeep();  // a cycle never ends
    if (state[child] == kDone) {
      if (stack.size() + height[child] > kMaxDepth) return TooDeep();
      f.below = std::max(f.below, height[child]);
      f.values += values[child];
      f.bytes += held[child];
      if (f.values > kMaxValues) return TooMany();
      if (f.bytes > max_bytes) return TooLarge();
      continue;
    }
    if (stack.size() >= kMaxDepth) return TooDeep();
    TRY(open(child));
  }
  return Ok();
}

// Measures the element nesting of an XML property list before libplist sees it, and refuses
// what libplist would abort on. Comments,
// CDATA, declarations and quoted attribute values are stepped over, so no "/>" inside them
// hides an opening tag. Unterminated constructs are left for libplist to refuse.
Status CheckXMLDepth(std::string_view x) {
  // No XML holds a NUL byte, and libplist aborts on a text holding one.
  if (x.find('\0') != std::string_view::npos) return Invalid();
  int depth = 0;
  size_t i = 0;
  auto skip = [&](size_t from, std::string_view end) {
    size_t e = x.find(end, from);
    i = e == std::string_view::npos ? x.size() : e + end.size();
  };
  while ((i = x.find('<', i)) != std::string_view::npos) {
    std::string_view rest = x.substr(i);
    if (rest.starts_with("<!--")) {
      skip(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skip(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      skip(i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      skip(i + 2, ">");
    } else if (rest.starts_with("</")) {
      depth = std::max(depth - 1, 0);
      skip(i + 2, ">");
    } else {
      size_t j = i + 1;
      char quote = 0;
      while (j < x.size() && (quote != 0 || x[j] != '>')) {
        if (quote == 0 && (x[j] == '"' || x[j] == '\'')) {
          quote = x[j];
        } else if (x[j] == quote) {
          quote = 0;
        }
        j++;
      }
      if (j >= x.size()) return Ok();
      if (x[j - 1] != '/' && ++depth > kMaxDepth) return TooDeep();
      i = j + 1;
    }
  }
  return Ok();
}

bool FromNode(plist_t node, PlistValue* out, int depth) {
  if (depth > kMaxDepth) return false;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      out->type = PlistValue::Type::kBool;
      out->b = b != 0;
      return true;
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      out->type = PlistValue::Type::kInt;
      out->i = static_cast<int64_t>(u);  // libplist keeps negatives as their two's complement
      return true;
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      out->type = PlistValue::Type::kReal;
      out->r = d;
      return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      out->type = PlistValue::Type::kString;
      if (s != nullptr) {
        out->s = s;
        std::free(s);
      }
      return true;
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t n = 0;
      plist_get_data_val(node, &d, &n);
      out->type = PlistValue::Type::kData;
      if (d != nullptr) {
        out->s.assign(d, n);
        std::free(d);
      }
      return true;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      out->type = PlistValue::Type::kDate;
      out->date = Time::FromUnix(kPlistEpoch + sec, static_cast<int64_t>(usec) * 1000);
      return true;
    }
    case PLIST_ARRAY: {
      out->type = PlistValue::Type::kArray;
      uint32_t n = plist_array_get_size(node);
      out->array.resize(n);
      for (uint32_t i = 0; i < n; i++) {
        if (!FromNode(plist_array_get_item(node, i), &out->array[i], depth + 1)) return false;
      }
      return true;
    }
    case PLIST_DICT: {
      out->type = PlistValue::Type::kDict;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      bool ok = true;
      while (it != nullptr) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        if (key == nullptr) break;
        PlistValue v;
        ok = val != nullptr && FromNode(val, &v, depth + 1);
        out->dict.emplace_back(key, std::move(v));
        std::free(key);
        if (!ok) break;
      }
      std::free(it);
      return ok;
    }
    default:
      out->type = PlistValue::Type::kNone;
      return true;
  }
}

plist_t ToNode(const PlistValue& v) {
  switch (v.type) {
    case PlistValue::Type::kBool:
      return plist_new_bool(v.b ? 1 : 0);
    case PlistValue::Type::kInt:
      return plist_new_uint(static_cast<uint64_t>(v.i));
    case PlistValue::Type::kReal:
      return plist_new_real(v.r);
    case PlistValue::Type::kString:
      return plist_new_string(v.s.c_str());
    case PlistValue::Type::kData:
      return plist_new_data(v.s.data(), v.s.size());
    case PlistValue::Type::kDate:
      return plist_new_date(static_cast<int32_t>(v.date.Unix() - kPlistEpoch),
                            v.date.Nanosecond() / 1000);
    case PlistValue::Type::kArray: {
      plist_t a = plist_new_array();
      for (const auto& e : v.array) plist_array_append_item(a, ToNode(e));
      return a;
    }
    case PlistValue::Type::kDict:
    case PlistValue::Type::kNone: {
      plist_t d = plist_new_dict();
      for (const auto& [k, e] : v.dict) plist_dict_set_item(d, k.c_str(), ToNode(e));
      return d;
    }
  }
  return plist_new_dict();
}

// The old text form: { key = value; }, ( a, b ), "quoted", bare words and <hex data>.
class OpenStep {
 public:
  explicit OpenStep(std::string_view s) : s_(s) {}

  Result<PlistValue> Parse() {
    PlistValue v;
    TRY(Value(&v, 0));
    Skip();
    if (i_ != s_.size()) return Bad("unexpected text after the value");
    return v;
  }

 private:
  std::unexpected<Error> Bad(const char* why) const {
    return Failf(ErrorCode::kInvalid, "plist: %s at offset %d", why, static_cast<int>(i_));
  }

  void Skip() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        i_++;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') i_++;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        size_t end = s_.find("*/", i_ + 2);
        i_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  static bool Bare(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '+' ||
           c == '/' || c == ':' || c == '.' || c == '-';
  }

  Status Value(PlistValue* out, int depth) {
    if (depth > kMaxDepth) return TooDeep();
    Skip();
    if (i_ >= s_.size()) return Bad("unexpected end");
    char c = s_[i_];
    if (c == '{') {
      i_++;
      out->type = PlistValue::Type::kDict;
      for (;;) {
        Skip();
        if (i_ < s_.size() && s_[i_] == '}') {
          i_++;
          return Ok();
        }
        PlistValue key;
        TRY(String(&key));
        Skip();
        if (i_ >= s_.size() || s_[i_] != '=') return Bad("expected =");
        i_++;
        PlistValue v;
        TRY(Value(&v, depth + 1));
        Skip();
        if (i_ >= s_.size() || s_[i_] != ';') return Bad("expected ;");
        i_++;
        out->dict.emplace_back(std::move(key.s), std::move(v));
      }
    }
    if (c == '(') {
      i_++;
      out->type = PlistValue::Type::kArray;
      for (;;) {
        Skip();
        if (i_ < s_.size() && s_[i_] == ')') {
          i_++;
          return Ok();
        }
        PlistValue v;
        TRY(Value(&v, depth + 1));
        out->array.push_back(std::move(v));
        Skip();
        if (i_ < s_.size() && s_[i_] == ',') {
          i_++;
        } else if (i_ >= s_.size() || s_[i_] != ')') {
          return Bad("expected , or )");
        }
      }
    }
    if (c == '<') {
      i_++;
      out->type = PlistValue::Type::kData;
      int nibble = -1;
      while (i_ < s_.size() && s_[i_] != '>') {
        char h = s_[i_++];
        if (std::isspace(static_cast<unsigned char>(h))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(h))) return Bad("bad data");
        int d =
            std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10);
        if (nibble < 0) {
          nibble = d;
        } else {
          out->s.push_back(static_cast<char>(nibble * 16 + d));
          nibble = -1;
        }
      }
      if (i_ >= s_.size() || nibble >= 0) return Bad("unterminated data");
      i_++;
      return Ok();
    }
    return String(out);
  }

  Status String(PlistValue* out) {
    Skip();
    out->type = PlistValue::Type::kString;
    if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
      char q = s_[i_++];
      while (i_ < s_.size() && s_[i_] != q) {
        char c = s_[i_++];
        if (c != '\\') {
          out->s.push_back(c);
          continue;
        }
        if (i_ >= s_.size()) break;
        char e = s_[i_++];
        switch (e) {
          case 'n':
            out->s.push_back('\n');
            break;
          case 't':
            out->s.push_back('\t');
            break;
          case 'r':
            out->s.push_back('\r');
            break;
          case 'a':
            out->s.push_back('\a');
            break;
          case 'b':
            out->s.push_back('\b');
            break;
          case 'f':
            out->s.push_back('\f');
            break;
          case 'v':
            out->s.push_back('\v');
            break;
          case 'U':
            Unicode(out);
            break;
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7': {
            // Up to three octal digits; the upper half is read as Latin-1.
            unsigned v = static_cast<unsigned>(e - '0');
            for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; k++) {
              v = v * 8 + static_cast<unsigned>(s_[i_++] - '0');
            }
            AppendUTF8(out->s, v & 0xFF);
            break;
          }
          default:
            out->s.push_back(e);
            break;
        }
      }
      if (i_ >= s_.size()) return Bad("unterminated string");
      i_++;
      return Ok();
    }
    size_t start = i_;
    while (i_ < s_.size() && Bare(s_[i_])) i_++;
    if (i_ == start) return Bad("expected a value");
    out->s = std::string(s_.substr(start, i_ - start));
    return Ok();
  }

  // Up to four hexadecimal digits after "\U": one UTF-16 unit; a surrogate pair joins with
  // the "\U" escape that follows it.
  int Unit() {
    int v = 0, n = 0;
    while (n < 4 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
      char h = s_[i_++];
      v = v * 16 +
          (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
      n++;
    }
    return n == 0 ? -1 : v;
  }

  void Unicode(PlistValue* out) {
    int u = Unit();
    if (u < 0) {
      out->s.push_back('U');
      return;
    }
    if (u >= 0xD800 && u < 0xDC00 && s_.substr(i_, 2) == "\\U") {
      size_t back = i_;
      i_ += 2;
      int lo = Unit();
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUTF8(out->s, 0x10000 + ((static_cast<unsigned>(u) - 0xD800) << 10) +
                               (static_cast<unsigned>(lo) - 0xDC00));
        return;
      }
      i_ = back;
    }
    // A lone surrogate has no UTF-8 form.
    AppendUTF8(out->s, u >= 0xD800 && u < 0xE000 ? 0xFFFD : static_cast<unsigned>(u));
  }

  static void AppendUTF8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

const PlistValue* PlistValue::Get(std::string_view key) const {
  for (const auto& [k, v] : dict) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string PlistValue::Str(std::string_view key) const {
  const PlistValue* v = Get(key);
  return v != nullptr && v->IsString() ? v->s : std::string();
}

Result<PlistValue> DecodePlist(std::string_view bytes) {
  std::string_view t = bytes;
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  size_t lead = 0;
  while (lead < t.size() && std::isspace(static_cast<unsigned char>(t[lead]))) lead++;
  bool libplist = t.substr(0, 6) == "bplist" ||
                  (lead < t.size() && t[lead] == '<' && t.substr(lead, 2) != "<*");
  if (!libplist) {
    // A text plist whose top value is data would also start with "<"; the system never writes
    // one for the files read here, so "<" means XML.
    return OpenStep(t).Parse();
  }
  if (bytes.size() > UINT32_MAX) return Fail(ErrorCode::kInvalid, "plist: too large");
  if (t.substr(0, 6) == "bplist") {
    TRY(CheckBinaryExpansion(t));
  } else {
    TRY(CheckXMLDepth(t));
  }
  plist_t root = nullptr;
  plist_from_memory(t.data(), static_cast<uint32_t>(t.size()), &root);
  if (root == nullptr) return Fail(ErrorCode::kInvalid, "plist: invalid property list");
  PlistValue v;
  bool ok = FromNode(root, &v, 0);
  plist_free(root);
  if (!ok) return TooDeep();
  return v;
}

std::string EncodeBinaryPlist(const PlistValue& v) {
  plist_t node = ToNode(v);
  char* out = nullptr;
  uint32_t n = 0;
  plist_to_bin(node, &out, &n);
  std::string s(out != nullptr ? out : "", n);
  std::free(out);
  plist_free(node);
  return s;
}

std::string EncodeXMLPlist(const PlistValue& v) {
  plist_t node = ToNode(v);
  char* out = nullptr;
  uint32_t n = 0;
  plist_to_xml(node, &out, &n);
  std::string s(out != nullptr ? out : "", n);
  std::free(out);
  plist_free(node);
  return s;
}

std::optional<bool> boolValue(const PlistValue* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->type) {
    case PlistValue::Type::kBool:
      return v->b;
    case PlistValue::Type::kInt:
      return v->i != 0;
    case PlistValue::Type::kReal:
      return v->r != 0;
    case PlistValue::Type::kString:
      return v->s == "1" || EqualFold(v->s, "true") || EqualFold(v->s, "yes");
    default:
      return std::nullopt;
  }
}

}  // namespace corvane::collect::darwin
