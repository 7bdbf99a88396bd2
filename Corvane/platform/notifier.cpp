// What both platforms' notifiers share: the texts of a notification and the meaning of its
// buttons.
#include "Corvane/platform/notifier.h"

#include "Corvane/core/guides.h"

namespace corvane::app {

// The texts are plain here; escaping is left to the sender.
NotificationTexts notificationTexts(const Alert& a, const std::optional<std::string>& deviceName,
                                    bool expertMode) {
  NotificationTexts t;
  if (expertMode) {
    t.title = a.title;
    t.body = a.summary;
  } else {
    Guide guide(a);
    t.title = std::move(guide.headline);
    t.body = std::move(guide.what);
  }
  // An alert's own device wins even when empty: device "" with deviceName "MacBook" gives no
  // subtitle. Only an unset device falls back to deviceName.
  t.subtitle = a.device ? *a.device : deviceName.value_or("");
  return t;
}

// The match is exact and case-sensitive; "default" and unknown keys give nullopt.
std::optional<AlertAction> actionFor(const std::string& id) {
  if (id == kApproveID) return AlertAction::approve;
  if (id == kWatchID) return AlertAction::watch;
  if (id == kStopID) return AlertAction::stop;
  return std::nullopt;
}

// An action takes precedence over the tap; with neither, as after a dismissal, nothing is called.
void Notifier::route(std::optional<AlertAction> action, const std::string& alertID,
                     bool isDefaultTap) {
  if (action) {
    if (onAction) onAction(*action, alertID);
  } else if (isDefaultTap) {
    if (onOpen) onOpen(alertID);
  }
}

}  // namespace corvane::app
