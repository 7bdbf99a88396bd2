#include "internal/base/duration.h"

#include <cstring>

#include "internal/base/strings.h"

namespace corvane {

namespace {

struct Unit {
  const char* name;
  uint64_t ns;
};
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},  // U+03BC Greek mu
    {"ms", 1000000},
    {"s", 1000000000ULL},
    {"m", 60ULL * 1000000000ULL},
    {"h", 3600ULL * 1000000000ULL},
};

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  auto bad = [&] { return Failf(ErrorCode::kInvalid, "time: invalid duration %s", Quote(text)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return bad();
  // Accumulate in unsigned nanoseconds with overflow checks, as Go does.
  constexpr uint64_t kMax = uint64_t{1} << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    uint64_t whole = 0;
    bool any_digit = false;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return bad();
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (whole > (kMax - 1) / 10) return bad();
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kMax) return bad();
      ++i;
      any_digit = true;
    }
    uint64_t frac = 0;
    double scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      bool overflow = false;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        any_digit = true;
        if (overflow) {
          ++i;
          continue;
        }
        if (frac > (kMax - 1) / 10) {
          overflow = true;
          ++i;
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
        scale *= 10;
        ++i;
      }
    }
    if (!any_digit) return bad();
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return Failf(ErrorCode::kInvalid, "time: missing unit in duration %s", Quote(text));
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    const Unit* found = nullptr;
    for (const auto& k : kUnits) {
      if (unit == k.name) found = &k;
    }
    if (found == nullptr) {
      return Failf(ErrorCode::kInvalid, "time: unknown unit %s in duration %s", Quote(unit),
                   Quote(text));
    }
    if (whole > (kMax - 1) / found->ns) return bad();
    uint64_t v = whole * found->ns;
    if (frac > 0) {
      v += static_cast<uint64_t>(static_cast<double>(frac) *
                                 (static_cast<double>(found->ns) / scale));
      if (v > kMax) return bad();
    }
    total += v;
    if (total > kMax) return bad();
  }
  if (neg) return Duration(-static_cast<int64_t>(total));
  if (total > kMax - 1) return bad();
  return Duration(static_cast<int64_t>(total));
}

namespace {

// Writes v/10^prec with trailing fraction zeros dropped, as Go's fmtFrac + fmtInt.
std::string FracText(uint64_t v, int prec, uint64_t* rest) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) frac.insert(frac.begin(), '.');
  *rest = v;
  return frac;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    int prec = 0;
    const char* unit;
    if (u < 1000) {
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t rest = 0;
    std::string frac = FracText(u, prec, &rest);
    out = std::to_string(rest) + frac + unit;
  } else {
    uint64_t rest = 0;
    std::string frac = FracText(u, 9, &rest);
    uint64_t secs = rest % 60;
    rest /= 60;
    out = std::to_string(secs) + frac + "s";
    if (rest > 0) {
      uint64_t mins = rest % 60;
      rest /= 60;
      out = std::to_string(mins) + "m" + out;
      if (rest > 0) out = std::to_string(rest) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace corvane
