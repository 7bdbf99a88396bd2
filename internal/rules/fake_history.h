#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/rules/rules.h"

namespace corvane::rules {

// A signer record in one line, for the tests' tables.
inline inventory::Signer Sig(std::string status, std::string name = "", std::string team = "",
                             bool apple = false, bool notarized = false) {
  inventory::Signer s;
  s.status = std::move(status);
  s.name = std::move(name);
  s.team_id = std::move(team);
  s.apple = apple;
  s.notarized = notarized;
  return s;
}

// An in-memory alert history with the store's semantics: one row per item of every saved
// alert, carrying the rule recorded for that item.
class FakeHistory : public History {
 public:
  struct Row {
    std::string rule, key;
    Time at;
    std::string alert_id;
  };

  void Save(const Outcome& o) {
    alerts.push_back(o.alert);
    if (!o.alert.items) return;
    for (const auto& item : *o.alert.items) {
      auto it = o.item_rules.find(item.key);
      rows.push_back(
          {it == o.item_rules.end() ? o.alert.rule : it->second, item.key, o.alert.at, o.alert.id});
    }
  }
  void SaveAll(const std::vector<Outcome>& os) {
    for (const auto& o : os) Save(o);
  }

  Result<std::vector<inventory::Alert>> AlertsSince(Time since) override {
    ++alerts_since_calls;
    if (fail) return std::unexpected(*fail);
    std::vector<inventory::Alert> out;
    for (const auto& a : alerts) {
      if (a.at >= since) out.push_back(a);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      if (a.at != b.at) return a.at > b.at;
      return a.id > b.id;
    });
    return out;
  }

  Result<bool> RecentAlertFor(const std::string& rule, const std::string& key,
                              Time since) override {
    ++recent_calls;
    if (fail) return std::unexpected(*fail);
    for (const auto& r : rows) {
      if (r.rule != rule || r.key != key || r.at < since) continue;
      for (const auto& a : alerts) {
        if (a.id == r.alert_id && (a.status == "open" || a.status == "watch")) return true;
      }
    }
    return false;
  }

  std::vector<inventory::Alert> alerts;
  std::vector<Row> rows;
  std::optional<Error> fail;
  int alerts_since_calls = 0;
  int recent_calls = 0;
};

}  // namespace corvane::rules
