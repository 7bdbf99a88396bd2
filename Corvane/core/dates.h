#pragma once

#include <QDateTime>
#include <optional>
#include <string>
#include <string_view>

// The daemon's timestamps: RFC 3339 in UTC with up to nine fraction digits. Reading is
// forgiving (unreadable text gives no date); writing is to the whole second.
namespace corvane::app {

// Dates are UTC QDateTimes with millisecond precision.
using Date = QDateTime;

// The earliest date a record can carry, 0001-01-01T00:00:00Z: an alert's date when the daemon
// sent none that reads.
Date earliestDate();

// Text to date: blanks and tabs around are ignored; empty, unreadable or too-early text
// (before about the year 5, which turns the daemon's zero time into no date) gives none.
std::optional<Date> parseDaemonDate(std::string_view text);

// The fraction after the first "." that follows the "T", cut or padded to three digits.
std::string normalizeFraction(std::string_view text);

// Date to text: YYYY-MM-DDTHH:MM:SSZ in UTC, any fraction dropped.
std::string formatDaemonDate(const Date& date);

}  // namespace corvane::app
