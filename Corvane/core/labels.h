#pragma once

// The French labels the windows show for the daemon's records: kinds, categories, levels,
// statuses and states, an item's one-line description and signer, dates as a day, a time or
// an age; and the sentences the windows say about alerts and decisions, for the simple and the
// expert presentation alike. One home, so that a text has one spelling and a refusal reads the
// same in every window. Every text goes through the translation lookup keyed by the French
// text.
#include <string>

#include "Corvane/core/models.h"
#include "Corvane/core/remedies.h"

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

std::string label(AlertStatus s);
std::string label(ItemState s);

enum class Presentation { simple, expert };

// heroTitle(for:) of the simple panel.
std::string heroTitle(Verdict v);
// The keep answer's title of the simple alert window.
std::string keepTitle(const Alert& alert);
// What a decided alert's window says; empty for an open one.
std::string doneMessage(AlertStatus status, Presentation presentation);
// "ALARME", "ALERTE" or "RÉSUMÉ".
std::string levelTag(Level level);
// The expert alert window's title band; an alarm's while no alert is shown.
std::string expertHeader(const Alert* alert);

// The daemon's or the link's message as the owner reads it: a refusal whose detail is the
// daemon's own technical wording (item keys, English) is told in French instead.
std::string ownerMessage(const std::string& message);
// "Ça n'a pas marché : " and ownerMessage of the message.
std::string failureText(const std::string& message);

}  // namespace corvane::app
