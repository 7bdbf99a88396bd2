#pragma once

// The simple presentation's judgements and remedies: the one remedy of an alert, the verdict
// of each category and of the whole Mac, and the order of the findings. Nothing is stored:
// everything follows the store's current state.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Corvane/core/models.h"
#include "internal/base/error.h"

namespace corvane::app {

class AppStore;

// The OS's file viewer and settings opener; the windows pass the platform's, tests a fake.
struct Workspace {
  std::function<void(const std::string& url)> openURL;
  std::function<void(const std::string& path)> reveal;
};

// The kinds the daemon can stop and quarantine: launch daemons, launch agents and privileged
// helpers. It refuses every other kind.
bool stoppable(const Kind& kind);

struct Fix {
  struct Settings {
    std::string url;
    std::string label;
    bool operator==(const Settings&) const = default;
  };
  struct Reveal {
    std::string path;
    bool operator==(const Reveal&) const = default;
  };
  struct Stop {
    bool operator==(const Stop&) const = default;
  };
  std::variant<Settings, Reveal, Stop> action;

  static std::optional<Fix> forAlert(const Alert& alert);
  // Opening a pane or a file never fails; stopping fails with the store's error.
  void perform(const Alert& alert, AppStore& store, const Workspace& workspace,
               std::function<void(corvane::Status)> done) const;
  bool operator==(const Fix&) const = default;
};

std::string protectionSettingsURL(const Item& item);

enum class Verdict { normal = 0, check = 1, danger = 2 };
std::string label(Verdict v);

struct DomainStatus {
  Category category = Category::startup;
  Verdict verdict = Verdict::normal;
  int64_t total = 0;
  int64_t open = 0;

  DomainStatus(Category category, const std::vector<Alert>& openAlerts,
               const std::optional<Counts>& counts);
  DomainStatus(Category category, const AppStore& store);
  static std::vector<DomainStatus> all(const AppStore& store);
  static std::vector<DomainStatus> all(const std::vector<Alert>& openAlerts,
                                       const std::optional<Counts>& counts);
  bool operator==(const DomainStatus&) const = default;
};

Verdict overall(const std::vector<DomainStatus>& statuses);
Verdict overall(const AppStore& store);

// 0 for an alarm, 1 for an alert or a summary on root processes, remote control,
// protections or secrets, else 2 (also a summary without items).
int findingRank(const Alert& alert);
// The alert window's tone: the level, but a summary on root processes, remote control,
// protections or secrets reads as an alert.
Level alertTone(const Alert& alert);
bool findingPrecedes(const Alert& a, const Alert& b);
// Stable: findings of equal rank and time keep the order given.
void sortFindings(std::vector<Alert>& alerts);

}  // namespace corvane::app
