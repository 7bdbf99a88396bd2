#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace corvane {

// A point in time with nanoseconds and the offset it is shown in, like Go's time.Time.
// The default value is Go's zero time, 0001-01-01T00:00:00Z, which IsZero() reports.
class Time {
 public:
  Time() = default;

  static Time Now();
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  static Time FromUnixNano(int64_t ns);
  static Time FromChrono(std::chrono::system_clock::time_point tp);
  // A civil date and time in UTC (month 1-12).
  static Time Date(int year, int month, int day, int hour = 0, int min = 0, int sec = 0,
                   int nsec = 0);
  // Midnight at the start of that civil day on the local clock, shown with that day's own
  // offset (not today's: the two differ across a daylight-saving change).
  static Time LocalMidnight(int year, int month, int day);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int64_t UnixNano() const { return sec_ * 1000000000 + nsec_; }
  int32_t Nanosecond() const { return nsec_; }
  int32_t Offset() const { return offset_; }

  Time Add(Duration d) const;
  Duration Sub(Time other) const;
  Time UTC() const;
  Time Local() const;
  Time In(int32_t offset_seconds) const;
  // Drops the fraction of a second.
  Time TruncateToSecond() const;

  bool Before(Time o) const { return Compare(o) < 0; }
  bool After(Time o) const { return Compare(o) > 0; }
  bool Equal(Time o) const { return Compare(o) == 0; }
  // Orders instants; the display offset plays no part.
  std::strong_ordering operator<=>(const Time& o) const { return Compare(o) <=> 0; }
  bool operator==(const Time& o) const { return Compare(o) == 0; }

  // RFC 3339 with nanoseconds: trailing zeros of the fraction dropped, no fraction when zero,
  // "Z" for a zero offset.
  std::string RFC3339Nano() const;
  // RFC 3339 to the second.
  std::string RFC3339() const;
  // "YYYY/MM/DD HH:MM:SS" in this time's own offset.
  std::string LogStamp() const;
  // "YYYY-MM-DD HH:MM:SS" style pieces for callers that need them.
  void Civil(int* year, int* month, int* day, int* hour, int* min, int* sec) const;
  int Weekday() const;  // 0 = Sunday

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int Compare(const Time& o) const {
    if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
    if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
    return 0;
  }

  int64_t sec_ = kZeroUnix;  // Seconds since the Unix epoch, UTC.
  int32_t nsec_ = 0;         // [0, 1e9)
  int32_t offset_ = 0;       // Seconds east of UTC for display.
};

// Parses RFC 3339 ("2026-01-02T03:04:05.5Z", "…+02:00"); the offset is kept for display.
Result<Time> ParseRFC3339(std::string_view text);

// Civil conversions (proleptic Gregorian), exposed for the few parsers that read dates.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);

}  // namespace corvane
