#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/timeutil.h"
#include "internal/baseline/baseline.h"
#include "internal/inventory/inventory.h"
#include "internal/redact/redact.h"
#include "internal/rules/history.h"

namespace corvane::config {
struct Config;
}

// The detection rules: from the inventory, the approved reference and the alert history, the
// findings of each rule and the alerts they group into, with their French texts. The engine
// opens no file and no database: it reads its inputs, its options and the history it is given.
namespace corvane::rules {

// Every rule identifier: ID1 to ID22, then UPDATE.
inline constexpr std::string_view kRuleIDs[] = {
    "ID1",  "ID2",  "ID3",  "ID4",  "ID5",  "ID6",  "ID7",    "ID8",
    "ID9",  "ID10", "ID11", "ID12", "ID13", "ID14", "ID15",   "ID16",
    "ID17", "ID18", "ID19", "ID20", "ID21", "ID22", "UPDATE",
};

// The rule table; an unknown identifier gives empty texts (and no level).
std::string_view RuleLevel(std::string_view rule);
std::string_view RuleTitle(std::string_view rule);
std::string_view RuleShort(std::string_view rule);
std::string_view RuleExplain(std::string_view rule);

// "ID7" → 7, a bare "7" → 7, anything that is not a whole number (such as "UPDATE") → 1000.
int RuleNumber(std::string_view rule);
// 0 for "alarm", 1 for "alert", 2 for "summary"; nullopt for a text that is no level.
std::optional<int> Rank(std::string_view level);

// The maker's signing team identifier (a build setting): the product's own components carry it.
extern const std::string_view kMakerTeamID;

// The engine's settings.
struct Options {
  std::string device;
  std::set<std::string> disabled;            // rules whose findings are dropped
  std::set<int64_t> ignore_ports;            // listening ports that never count as exposed
  std::vector<std::string> trusted_signers;  // publisher names, compared ignoring case
  std::vector<std::string> trusted_paths;    // path prefixes of trusted programs
  std::vector<std::string> secret_prefixes;  // extra token prefixes for the redactor
};

// The options from the daemon's configuration: device name, disabled rules, the union of every
// rule's ignored ports and extra prefixes, trusted signers and paths.
Options OptionsFromConfig(const config::Config& cfg);
// The extra secret prefixes of every rule, gathered in one list: what the secret scan looks for
// beyond its own, and what the redactor hides.
std::vector<std::string> SecretPrefixes(const config::Config& cfg);

// An item that never enters the reference, neither when it is taken nor when the owner approves
// it: a remote session is a passing state, approving it approves that session only.
bool OutsideReference(const inventory::Item& item);
// An item whose arrival counts only once two consecutive scans have seen it: a new listening
// port may be a passing one.
bool CountsOnSecondSighting(const inventory::Item& item);

// One rule matched by one item.
struct Finding {
  std::string rule;
  inventory::Level level;
  inventory::Item item;
  std::string reason;  // French, shown after the explanation and in the summary
  bool new_publisher = false;

  bool operator==(const Finding&) const = default;
};

// One alert to record.
struct Outcome {
  inventory::Alert alert;                         // complete and redacted
  std::map<std::string, std::string> item_rules;  // item key → rule; empty for a burst alert
  bool notify = false;                            // false for alerts folded into a burst
};

// What an evaluation or a verdict yields.
struct Evaluation {
  std::vector<Outcome> outcomes;
  // Items to add to the reference without the owner (legitimate updates, quiet drifts).
  std::vector<inventory::Item> accepted;
};

// Findings on a list of changes, with the items accepted silently.
struct FindingSet {
  std::vector<Finding> findings;
  std::vector<inventory::Item> accepted;
};

// Where a listening item listens, and whether that counts as open to the network.
struct PortExposure {
  std::string address;
  int64_t port = 0;
  bool exposed = false;
};

// The rules engine. Holds its options and redactor; none of its operations changes it, so one
// engine may serve several threads (replace Now before first use only).
class Engine {
 public:
  explicit Engine(Options opts);

  // The clock; the system clock unless its owner installs another before first use.
  std::function<Time()> Now;

  const Options& options() const { return opts_; }
  const redact::TextRedactor& Redactor() const { return redactor_; }

  // Now(), in UTC: every time the engine writes or compares.
  Time now() const;

  // A redacted copy of an item (the given item is not changed).
  inventory::Item RedactItem(const inventory::Item& item) const;

  // At most one finding per added or changed item, plus "ID5" for drivers whose application
  // was removed in the same scan, and the items accepted as updates or quiet drifts.
  FindingSet Findings(const std::vector<baseline::Change>& changes,
                      const baseline::ItemMap& reference) const;

  // Findings, then 24-hour de-duplication, grouping into alerts, ordering by gravity and burst
  // folding into "ID22". `history` may be null (no de-duplication, no burst); its error is the
  // only failure, and ends the evaluation with no outcome.
  Result<Evaluation> Evaluate(const std::vector<baseline::Change>& changes,
                              const baseline::ItemMap& reference, History* history) const;

  // The states of a whole snapshot that deserve a look, each alert marked "verdict" = "true".
  // `history` may be null; a history failure counts as "not reported", so this never fails and
  // `accepted` is always empty.
  Evaluation Verdict(const std::vector<inventory::Item>& items, History* history) const;

  // Traits that read the options.
  bool Trustworthy(const inventory::Item& item) const;
  bool TrustworthySignerName(std::string_view name) const;
  PortExposure ExposedPort(const inventory::Item& item) const;
  // Why a root process is suspect, or "" when it is not.
  std::string SuspiciousRootProcess(const std::set<std::string>& known,
                                    const inventory::Item& item) const;

 private:
  std::optional<Finding> Added(const std::set<std::string>& known,
                               const inventory::Item& item) const;
  std::optional<Finding> Changed(const baseline::Change& change) const;
  Result<Evaluation> Build(std::vector<Finding> findings, std::vector<inventory::Item> accepted,
                           History* history) const;
  Outcome AlertFor(const std::vector<const Finding*>& group, Time at) const;
  Result<std::optional<Outcome>> Burst(std::vector<Outcome>* outcomes, History* history,
                                       Time at) const;
  bool Disabled(std::string_view rule) const;

  Options opts_;
  redact::TextRedactor redactor_;
};

// The engine for these options; absent sets are empty, the clock is the system clock.
Engine New(Options opts);

// 16 lowercase hexadecimal characters from 8 bytes of the secure random source.
std::string NewID();
std::string NewNonce();

}  // namespace corvane::rules
