#include <string.h>

#include <algorithm>
#include <map>

#include "internal/base/crypto.h"
#include "internal/base/strings.h"
#include "internal/collect/darwin/secrets.h"

namespace corvane::collect::darwin {

namespace {

std::shared_ptr<const re2::RE2> Compile(const std::string& pattern) {
  re2::RE2::Options o;
  // Bytes, not text: invalid UTF-8 never stops a match and every class here is ASCII.
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return std::make_shared<const re2::RE2>(pattern, o);
}

struct Builtin {
  const char* typ;
  const char* prefix;
  const char* pattern;
};

// The vendors' published prefixes; each pattern's bounds keep a match's length finite.
constexpr Builtin kBuiltins[] = {
    {"github_fine_grained", "github_pat_", "github_pat_[A-Za-z0-9_]{22,255}"},
    {"github_token", "ghp_", "ghp_[A-Za-z0-9]{36,255}"},
    {"github_oauth", "gho_", "gho_[A-Za-z0-9]{36,255}"},
    {"github_user_token", "ghu_", "ghu_[A-Za-z0-9]{36,255}"},
    {"github_server_token", "ghs_", "ghs_[A-Za-z0-9]{36,255}"},
    {"github_refresh_token", "ghr_", "ghr_[A-Za-z0-9]{36,255}"},
    {"aws_access_key", "AKIA", "\\bAKIA[A-Z0-9]{16}\\b"},
    {"aws_temp_key", "ASIA", "\\bASIA[A-Z0-9]{16}\\b"},
    {"slack_token", "xox", "xox[baprs]-[A-Za-z0-9-]{10,250}"},
    {"api_secret_key", "sk-", "\\bsk-[A-Za-z0-9_-]{20,250}"},
    {"private_key", "PRIVATE KEY-----", "-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----"},
};

bool Contains(std::string_view data, const std::string& needle) {
  return ::memmem(data.data(), data.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

std::string MaskValue(std::string_view value) {
  size_t i = 0;
  for (int chars = 0; chars < 4 && i < value.size(); chars++) {
    auto b = static_cast<unsigned char>(value[i]);
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 1;
    bool ok = i + len <= value.size();
    for (size_t k = 1; ok && k < len; k++) {
      ok = (static_cast<unsigned char>(value[i + k]) & 0xC0) == 0x80;
    }
    i += ok ? len : 1;
  }
  return std::string(value.substr(0, i)) + "\u2022\u2022\u2022\u2022";
}

Scanner NewScanner(const std::vector<std::string>& prefixes) {
  Scanner s;
  for (const auto& b : kBuiltins) s.dets_.push_back({b.typ, b.prefix, Compile(b.pattern)});
  for (const auto& raw : prefixes) {
    std::string p(TrimSpace(raw));
    if (p.size() <= 2) continue;
    s.dets_.push_back(
        {"custom:" + p, p, Compile(re2::RE2::QuoteMeta(p) + "[A-Za-z0-9_-]{16,250}")});
  }
  return s;
}

bool Scanner::Prefilter(std::string_view data) const {
  return std::any_of(dets_.begin(), dets_.end(),
                     [&](const Detector& d) { return Contains(data, d.prefix); });
}

std::vector<Finding> Scanner::Scan(std::string_view data) const {
  std::vector<Finding> out;
  std::map<std::string, size_t> index;  // type + hash → position in out
  const char* base = data.data();
  const size_t n = data.size();
  // Each detector runs over the lines holding its prefix, found with one search per
  // occurrence; every line is matched at most once per detector, so the cost stays linear.
  for (const auto& d : dets_) {
    if (!d.re->ok() || d.prefix.empty()) continue;
    size_t from = 0;      // where the next prefix search starts
    size_t counted = 0;   // line feeds are counted up to here
    int64_t line_no = 1;  // the line number at `counted`
    while (from < n) {
      const void* hit = ::memmem(base + from, n - from, d.prefix.data(), d.prefix.size());
      if (hit == nullptr) break;
      size_t pos = static_cast<const char*>(hit) - base;
      const void* lf = ::memrchr(base + from, '\n', pos - from);
      size_t start = lf ? static_cast<const char*>(lf) - base + 1 : from;
      const void* nl = ::memchr(base + pos, '\n', n - pos);
      size_t end = nl ? static_cast<const char*>(nl) - base : n;
      line_no += std::count(base + counted, base + start, '\n');
      counted = start;
      std::string_view line(base + start, end - start);
      re2::StringPiece m;
      size_t at = 0;
      while (at < line.size() && d.re->Match(line, at, line.size(), re2::RE2::UNANCHORED, &m, 1)) {
        std::string_view value(m.data(), m.size());
        std::string hash = Sha256Hex(value).substr(0, 12);
        auto [it, fresh] = index.try_emplace(d.typ + hash, out.size());
        if (fresh) {
          out.push_back({d.typ, MaskValue(value), hash, line_no, 1});
        } else {
          out[it->second].Count++;
        }
        size_t next = static_cast<size_t>(m.data() - line.data()) + m.size();
        at = next > at ? next : at + 1;
      }
      from = end + 1;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return a.Line != b.Line ? a.Line < b.Line : a.Type < b.Type;
  });
  return out;
}

}  // namespace corvane::collect::darwin
