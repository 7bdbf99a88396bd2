#include "Corvane/core/dates.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

Date utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(DatesTest, Parse) {
  struct Case {
    const char* text;
    std::optional<Date> want;
  } cases[] = {
      {"2024-05-01T10:00:00Z", utc(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T10:00:00.000Z", utc(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T10:00:00.123456789Z", utc(2024, 5, 1, 10, 0, 0, 123)},
      {"2024-05-01T10:00:00.9999Z", utc(2024, 5, 1, 10, 0, 0, 999)},  // cut, not rounded
      {"2024-05-01T10:00:00.5+02:00", utc(2024, 5, 1, 8, 0, 0, 500)},
      {"2024-05-01T10:00:00-01:30", utc(2024, 5, 1, 11, 30, 0)},
      {" \t2024-05-01T10:00:00Z \t", utc(2024, 5, 1, 10, 0, 0)},
      {"1970-01-01T00:00:00Z", utc(1970, 1, 1, 0, 0, 0)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\n2024-05-01T10:00:00Z", std::nullopt},  // line breaks are not blanks here
      {"0001-01-01T00:00:00Z", std::nullopt},    // the daemon's zero time
      {"2024-05-01 10:00:00Z", std::nullopt},
      {"2024-05-01T10:00:00", std::nullopt},
      {"2024-13-01T10:00:00Z", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-05-01T10:00:00Zjunk", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDaemonDate(c.text), c.want);
  }
}

TEST(DatesTest, EarliestLimitIsKept) {
  // -62,000,000,000 s is 0005-04-26T… : exactly at the limit is a date, one second before none.
  Date limit = QDateTime::fromSecsSinceEpoch(-62000000000LL, Qt::UTC);
  EXPECT_EQ(parseDaemonDate(formatDaemonDate(limit)), limit);
  EXPECT_EQ(parseDaemonDate(formatDaemonDate(limit.addSecs(-1))), std::nullopt);
}

TEST(DatesTest, NormalizeFraction) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2024-05-01T10:00:00.123456789Z", "2024-05-01T10:00:00.123Z"},
      {"2024-05-01T10:00:00.5+02:00", "2024-05-01T10:00:00.500+02:00"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024.05.01T10:00:00.1Z", "2024.05.01T10:00:00.100Z"},  // the "." after "T" counts
      {"no tee.123", "no tee.123"},
      {"2024-05-01T10:00:00.Z", "2024-05-01T10:00:00.Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeFraction(c.in), c.want);
  }
}

TEST(DatesTest, FormatDropsFractionAndRoundTrips) {
  EXPECT_EQ(formatDaemonDate(utc(2024, 5, 1, 10, 0, 0, 123)), "2024-05-01T10:00:00Z");
  EXPECT_EQ(formatDaemonDate(earliestDate()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseDaemonDate(formatDaemonDate(earliestDate())), std::nullopt);
  Date local = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::OffsetFromUTC, 7200);
  EXPECT_EQ(formatDaemonDate(local), "2024-05-01T10:00:00Z");
}

}  // namespace
}  // namespace corvane::app
