#pragma once

// Four short French texts that explain one alert to an owner who is not a technician: the
// headline, what happened, how serious it is and what to do. Computed on demand, never stored.
#include <string>

#include "Corvane/core/models.h"

namespace corvane::app {

struct Guide {
  std::string headline;
  std::string what;
  std::string serious;
  std::string todo;

  explicit Guide(const Alert& alert);
  bool operator==(const Guide&) const = default;
};

}  // namespace corvane::app
