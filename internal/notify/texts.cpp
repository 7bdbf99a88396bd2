#include <fmt/format.h>

#include "internal/notify/channel.h"

namespace corvane::notify {

bool ValidAction(std::string_view action) { return inventory::IsAction(action); }

std::string ActionLabel(std::string_view action) {
  if (action == inventory::kApprove) return "C'est moi";
  if (action == inventory::kWatch) return "Je ne sais pas";
  if (action == inventory::kStop) return "Arrêter";
  return std::string(action);
}

Alert TestAlert(Time at, std::string device) {
  Alert a;
  a.id = "test";
  a.rule = "TEST";
  a.level = std::string(inventory::kSummary);
  a.title = "Message de test";
  a.summary = "Ce canal fonctionne. Aucune action n'est demandée.";
  a.at = at;
  a.status = std::string(inventory::kApproved);
  a.device = std::move(device);
  return a;
}

std::string LevelMark(std::string_view level) {
  if (level == inventory::kAlarm) return "\U0001F534";
  if (level == inventory::kAlert) return "\U0001F7E0";
  return "\u26AA";
}

std::string Headline(const Alert& alert) {
  std::string out = LevelMark(alert.level) + " Corvane — " + alert.title;
  if (!alert.device.empty()) out += " sur " + alert.device;
  return out;
}

std::string Body(const Alert& alert) {
  std::string out = Headline(alert);
  if (!alert.summary.empty()) out += "\n" + alert.summary;
  int y, mo, d, h, mi, s;
  alert.at.Local().Civil(&y, &mo, &d, &h, &mi, &s);
  out += fmt::format("\nAlerte {} ({}), {:02d}/{:02d} {:02d}:{:02d}:{:02d}", alert.id, alert.rule,
                     d, mo, h, mi, s);
  if (alert.status == inventory::kOpen && alert.rule != "TEST") {
    out += "\nQue faire : C'est moi · Je ne sais pas · Arrêter";
  }
  return out;
}

size_t RuneLen(std::string_view s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n = 1;
  if (b >= 0xF0 && b < 0xF8) {
    n = 4;
  } else if (b >= 0xE0) {
    n = 3;
  } else if (b >= 0xC0) {
    n = 2;
  }
  if (b >= 0xF8 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace corvane::notify
