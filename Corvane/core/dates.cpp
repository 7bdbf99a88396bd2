/*
 * Turns the daemon's timestamp text into UTC dates and back. parseDaemonDate() trims the text,
 * brings its fraction to three digits and tries a strict reader twice, first with a fraction and
 * then without. formatDaemonDate() writes whole seconds, so a date that had a fraction does not
 * survive a round trip exactly. Reading and writing share one lock.
 */
#include "Corvane/core/dates.h"

#include <fmt/format.h>

#include <cctype>
#include <mutex>

namespace corvane::app {
namespace {

// Seconds from 1970 below which a text gives no date.
constexpr qint64 kEarliestSeconds = -62000000000LL;

// Reads exactly n digits at a fixed place. The bounds are checked first, and out is written only
// on success. The cast matters because isdigit is undefined for negative char values.
bool digits(std::string_view s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// The internet date-time form: date "T" time, an optional fraction of exactly three digits
// when fraction is true (none otherwise), then "Z" or ±HH:MM.
std::optional<Date> readInternetDateTime(std::string_view s, bool fraction) {
  int y, mo, d, h, mi, se;
  // The size test comes before the first direct index, and || stops at the first failure, so no
  // s[...] here reads past the end.
  if (!digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, &mo) ||
      s[7] != '-' || !digits(s, 8, 2, &d) || s[10] != 'T' || !digits(s, 11, 2, &h) ||
      s[13] != ':' || !digits(s, 14, 2, &mi) || s[16] != ':' || !digits(s, 17, 2, &se)) {
    return std::nullopt;
  }
  size_t at = 19;
  int ms = 0;
  if (fraction) {
    if (at >= s.size() || s[at] != '.' || !digits(s, at + 1, 3, &ms)) return std::nullopt;
    // The point and three digits: the zone is then expected at 23 instead of 19.
    at += 4;
  }
  if (at >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[at] == 'Z') {
    at += 1;
  } else if (s[at] == '+' || s[at] == '-') {
    int oh, om;
    if (!digits(s, at + 1, 2, &oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, &om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Seconds east of UTC: +02:00 gives 7200, which is subtracted below, so 10:00+02:00 becomes
    // 08:00Z.
    offset = (oh * 60 + om) * 60 * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text unreadable.
  if (at != s.size()) return std::nullopt;
  QDate date(y, mo, d);
  QTime time(h, mi, se, ms);
  // Qt rejects impossible values such as 30 February, hour 24 or second 60.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  QDateTime dt(date, time, Qt::UTC);
  return dt.addSecs(-offset);
}

std::mutex& dateFormatLock() {
  static std::mutex mu;
  return mu;
}

}  // namespace

Date earliestDate() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC); }

// Digits are cut, not rounded: .123456789 becomes .123 and .5 becomes .500. A point without digits
// is left alone, and both readers then refuse it.
std::string normalizeFraction(std::string_view text) {
  size_t t = text.find('T');
  if (t == std::string_view::npos) return std::string(text);
  size_t dot = text.find('.', t);
  if (dot == std::string_view::npos) return std::string(text);
  size_t end = dot + 1;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == dot + 1) return std::string(text);
  std::string run(text.substr(dot + 1, end - dot - 1));
  run.resize(3, '0');
  return std::string(text.substr(0, dot)) + "." + run + std::string(text.substr(end));
}

std::optional<Date> parseDaemonDate(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  if (b == e) return std::nullopt;
  std::string s = normalizeFraction(text.substr(b, e - b));
  // Our readers are pure functions; the lock keeps the contract that every read and write of
  // a date is serialised, should a stateful formatter ever replace them.
  std::lock_guard lock(dateFormatLock());
  auto d = readInternetDateTime(s, true);
  if (!d) d = readInternetDateTime(s, false);
  if (!d) return std::nullopt;
  // The limit is in seconds, hence the factor. 0001-01-01T00:00:00Z lies at -62135596800, below
  // -62000000000, so it gives no date.
  if (d->toMSecsSinceEpoch() < kEarliestSeconds * 1000) return std::nullopt;
  return d;
}

std::string formatDaemonDate(const Date& date) {
  std::lock_guard lock(dateFormatLock());
  QDateTime u = date.toUTC();
  QDate d = u.date();
  QTime t = u.time();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", d.year(), d.month(), d.day(),
                     t.hour(), t.minute(), t.second());
}

}  // namespace corvane::app
