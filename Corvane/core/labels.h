#pragma once

// The short French labels the windows show for the daemon's records: kinds, categories,
// levels, an item's one-line description and signer, and dates as a day, a time or an age.
// Every text goes through the translation lookup keyed by the French text.
#include <string>

#include "Corvane/core/models.h"

namespace corvane::app {

std::string label(const Kind& kind);
std::string title(Category c);
std::string subtitle(Category c);
std::string plainTitle(Category c);
std::string label(Level level);
std::string plainLabel(Level level);
std::string subtitle(const Item& item);
std::string signerLabel(const Item& item);

// Dates in the French locale and the local calendar; now is the moment of the call.
std::string shortDate(const Date& date);
std::string dayLabel(const Date& date, const Date& now);
std::string timeLabel(const Date& date, const Date& now);
std::string relativeAge(const Date& date, const Date& now);

}  // namespace corvane::app
