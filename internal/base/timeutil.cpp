#include "internal/base/timeutil.h"

#include <fmt/format.h>

#include <ctime>

#include "internal/base/strings.h"

namespace corvane {

namespace {

constexpr int64_t kNs = 1000000000;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yy + (*m <= 2);
}

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Time Time::Now() { return FromChrono(std::chrono::system_clock::now()); }

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  Time t;
  sec += FloorDiv(nsec, kNs);
  nsec -= FloorDiv(nsec, kNs) * kNs;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  return t;
}

Time Time::FromUnixNano(int64_t ns) { return FromUnix(0, ns); }

Time Time::FromChrono(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnixNano(ns);
}

Time Time::Date(int year, int month, int day, int hour, int min, int sec, int nsec) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return FromUnix(days * 86400 + hour * 3600 + min * 60 + sec, nsec);
}

Time Time::Add(Duration d) const {
  int64_t n = d.count();
  Time t = FromUnix(sec_ + n / kNs, nsec_ + n % kNs);
  t.offset_ = offset_;
  return t;
}

Duration Time::Sub(Time o) const { return Duration((sec_ - o.sec_) * kNs + (nsec_ - o.nsec_)); }

Time Time::UTC() const {
  Time t = *this;
  t.offset_ = 0;
  return t;
}

Time Time::In(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::LocalMidnight(int year, int month, int day) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;  // let the zone's rules say whether that day is in summer time
  time_t s = mktime(&tm);
  return FromUnix(static_cast<int64_t>(s)).Local();
}

Time Time::Local() const {
  time_t s = static_cast<time_t>(sec_);
  struct tm tm {};
  localtime_r(&s, &tm);
  return In(static_cast<int32_t>(tm.tm_gmtoff));
}

Time Time::TruncateToSecond() const {
  Time t = *this;
  t.nsec_ = 0;
  return t;
}

void Time::Civil(int* year, int* month, int* day, int* hour, int* min, int* sec) const {
  int64_t local = sec_ + offset_;
  int64_t days = FloorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  *year = static_cast<int>(y);
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
  *hour = static_cast<int>(rem / 3600);
  *min = static_cast<int>((rem % 3600) / 60);
  *sec = static_cast<int>(rem % 60);
}

int Time::Weekday() const {
  int64_t days = FloorDiv(sec_ + offset_, 86400);
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((days % 7) + 11) % 7);
}

namespace {

std::string ZoneText(int32_t offset) {
  if (offset == 0) return "Z";
  char sign = offset < 0 ? '-' : '+';
  int32_t a = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
}

}  // namespace

std::string Time::RFC3339Nano() const {
  int y, mo, d, h, mi, s;
  Civil(&y, &mo, &d, &h, &mi, &s);
  if (y < 0 || y > 9999) {
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, mo, d, h, mi, s);
    if (nsec_ != 0) {
      std::string frac = fmt::format("{:09}", nsec_);
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      out += "." + frac;
    }
    return out + ZoneText(offset_);
  }
  // Every stored row carries times: written by hand, without a format string or a heap step.
  char buf[40];
  auto two = [&](char* at, int v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  two(buf, y / 100);
  two(buf + 2, y % 100);
  buf[4] = '-';
  two(buf + 5, mo);
  buf[7] = '-';
  two(buf + 8, d);
  buf[10] = 'T';
  two(buf + 11, h);
  buf[13] = ':';
  two(buf + 14, mi);
  buf[16] = ':';
  two(buf + 17, s);
  size_t n = 19;
  if (nsec_ != 0) {
    buf[n++] = '.';
    int32_t v = nsec_;
    int digits = 9;
    while (v % 10 == 0) {
      v /= 10;
      --digits;
    }
    for (int i = digits - 1; i >= 0; --i) {
      buf[n + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    n += static_cast<size_t>(digits);
  }
  if (offset_ == 0) {
    buf[n++] = 'Z';
    return std::string(buf, n);
  }
  return std::string(buf, n) + ZoneText(offset_);
}

std::string Time::RFC3339() const {
  int y, mo, d, h, mi, s;
  Civil(&y, &mo, &d, &h, &mi, &s);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, mo, d, h, mi, s) + ZoneText(offset_);
}

std::string Time::LogStamp() const {
  int y, mo, d, h, mi, s;
  Civil(&y, &mo, &d, &h, &mi, &s);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

Result<Time> ParseRFC3339(std::string_view text) {
  auto bad = [&] {
    return Failf(ErrorCode::kInvalid, "parsing time %s as RFC 3339: invalid format", Quote(text));
  };
  auto num = [&](size_t pos, size_t len, int* out) {
    if (pos + len > text.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!num(0, 4, &y) || text.size() < 19 || text[4] != '-' || !num(5, 2, &mo) || text[7] != '-' ||
      !num(8, 2, &d) || (text[10] != 'T' && text[10] != 't') || !num(11, 2, &h) ||
      text[13] != ':' || !num(14, 2, &mi) || text[16] != ':' || !num(17, 2, &s)) {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return bad();
  size_t i = 19;
  int64_t nsec = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t start = i;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (digits < 9) {
        nsec = nsec * 10 + (text[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (i == start) return bad();
    for (; digits < 9; ++digits) nsec *= 10;
  }
  if (i >= text.size()) return bad();
  int32_t offset = 0;
  if (text[i] == 'Z' || text[i] == 'z') {
    ++i;
  } else if (text[i] == '+' || text[i] == '-') {
    int oh, om;
    if (!num(i + 1, 2, &oh) || i + 3 >= text.size() || text[i + 3] != ':' || !num(i + 4, 2, &om)) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != text.size()) return bad();
  Time t =
      Time::Date(y, mo, d, h, mi, s, static_cast<int>(nsec)).Add(std::chrono::seconds(-offset));
  return t.In(offset);
}

}  // namespace corvane
