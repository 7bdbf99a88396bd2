#pragma once

// The French texts the window models compute about alerts and decisions, for the simple and
// the expert presentation alike: one home, so that a sentence has one spelling and a refusal
// reads the same in every window.
#include <QString>
#include <string>

#include "Corvane/core/models.h"
#include "Corvane/core/remedies.h"

namespace corvane::app {

enum class Presentation { simple, expert };

// heroTitle(for:) of the simple panel.
QString heroTitle(Verdict v);
// The keep answer's title of the simple alert window.
QString keepTitle(const Alert& alert);
// What a decided alert's window says; empty for an open one.
QString doneMessage(AlertStatus status, Presentation presentation);
// The alert window's tone: the level, but a summary on root processes, remote control,
// protections or secrets reads as an alert.
Level alertTone(const Alert& alert);
// "ALARME", "ALERTE" or "RÉSUMÉ".
QString levelTag(Level level);
// The expert alert window's title band; an alarm's while no alert is shown.
QString expertHeader(const Alert* alert);

// The daemon's or the link's message as the owner reads it: a refusal whose detail is the
// daemon's own technical wording (item keys, English) is told in French instead.
QString ownerMessage(const std::string& message);
// "Ça n'a pas marché : " and ownerMessage of the message.
QString failureText(const std::string& message);

}  // namespace corvane::app
