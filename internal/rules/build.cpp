#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/strings.h"
#include "internal/rules/rules.h"
#include "internal/rules/texts.h"
#include "internal/rules/traits.h"

namespace corvane::rules {
namespace {

constexpr Duration kDedupWindow = std::chrono::hours(24);
constexpr Duration kBurstWindow = std::chrono::minutes(10);
constexpr size_t kBurstThreshold = 3;

// The item's texts that an alert shows are bounded, so that its size never follows the
// item's: the name in the title, and the detail lines that also make up the summary.
constexpr size_t kMaxTitleName = 200;
constexpr size_t kMaxShownText = 1024;
const std::unordered_set<std::string_view> kShownTexts = {
    "what",    "launches", "signer",    "source", "parent",   "reason",
    "explain", "runs",     "runs_note", "signed", "placed_by"};

Time TruncateToMinute(Time t) {
  int64_t s = t.Unix();
  int64_t rem = s % 60;
  if (rem < 0) rem += 60;
  return Time::FromUnix(s - rem);
}

// Items that one source installed in the same minute share an alert; updates never share one
// with other findings.
std::string GroupKey(const Finding& f) {
  const auto& item = f.item;
  std::string key;
  if (item.source.empty()) {
    key = "item:" + item.key;
  } else {
    Time at = item.first_seen;
    std::string installed = InstalledAt(item);
    if (!installed.empty()) {
      if (auto t = ParseRFC3339(installed)) at = *t;
    }
    key = "source:" + item.source + "@" + TruncateToMinute(at.UTC()).RFC3339();
  }
  return f.rule == "UPDATE" ? "update:" + key : key;
}

// Levels come from the rule table, which a test holds to known words; anything else sorts last.
int Order(std::string_view level) {
  return Rank(level).value_or(static_cast<int>(std::size(inventory::kLevels)));
}

}  // namespace

Outcome Engine::AlertFor(const std::vector<const Finding*>& group, Time at) const {
  std::vector<const Finding*> sorted = group;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Finding* a, const Finding* b) {
    int ra = Order(RuleLevel(a->rule)), rb = Order(RuleLevel(b->rule));
    if (ra != rb) return ra < rb;
    return RuleNumber(a->rule) < RuleNumber(b->rule);
  });
  const Finding& lead = *sorted.front();

  Outcome out;
  std::vector<inventory::Item> items;
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> rules;
  for (const Finding* f : sorted) {
    if (seen.insert(f->item.key).second) {
      inventory::Item redacted = RedactItem(f->item);
      out.item_rules.emplace(redacted.key, f->rule);
      items.push_back(std::move(redacted));
    }
    if (std::find(rules.begin(), rules.end(), f->rule) == rules.end()) rules.push_back(f->rule);
  }
  const int others = static_cast<int>(items.size()) - 1;

  inventory::Alert& a = out.alert;
  a.id = NewID();
  a.rule = lead.rule;
  a.level = lead.level;
  a.title = std::string(RuleTitle(lead.rule)) + " : " +
            Truncate(redactor_.Redact(DisplayName(lead.item)), kMaxTitleName);
  a.at = at;
  a.status = std::string(inventory::kOpen);
  a.nonce = NewNonce();
  a.device = opts_.device;

  Detail detail = Describe(lead.item);
  detail["reason"] = lead.reason;
  if (rules.size() >= 2) detail["rules"] = Join(rules, ",");
  if (items.size() >= 2) detail["grouped"] = std::to_string(others);
  AppDetail(&detail, others, opts_.device, lead);
  for (auto& [key, value] : detail) {
    // Redacted before it is cut, so that no cut token escapes the redactor.
    value = redactor_.Redact(value);
    if (kShownTexts.contains(key)) value = Truncate(value, kMaxShownText);
  }
  a.summary = redactor_.Redact(SummaryText(detail, others, lead));
  a.detail = std::move(detail);
  a.items = std::move(items);
  out.notify = true;
  return out;
}

Result<std::optional<Outcome>> Engine::Burst(std::vector<Outcome>* outcomes, History* history,
                                             Time at) const {
  std::vector<Outcome*> selected;
  for (auto& o : *outcomes) {
    if (o.alert.level != inventory::kSummary) selected.push_back(&o);
  }
  if (selected.empty()) return std::optional<Outcome>();
  TRY_ASSIGN(std::vector<inventory::Alert> stored, history->AlertsSince(at.Add(-kBurstWindow)));

  const inventory::Alert* running = nullptr;
  for (const auto& s : stored) {
    if (s.rule == "ID22") {
      running = &s;
      break;
    }
  }
  if (running) {
    for (Outcome* o : selected) {
      o->notify = false;
      o->alert.detail["burst"] = running->id;
    }
    return std::optional<Outcome>();
  }
  std::vector<const inventory::Alert*> earlier;  // newest first, as stored
  for (const auto& s : stored) {
    if (s.level == inventory::kSummary || s.rule == "UPDATE") continue;
    auto b = s.detail.find("burst");
    if (b != s.detail.end() && !b->second.empty()) continue;
    earlier.push_back(&s);
  }
  const size_t total = selected.size() + earlier.size();
  if (total < kBurstThreshold || Disabled("ID22")) return std::optional<Outcome>();

  Outcome burst;
  inventory::Alert& a = burst.alert;
  a.id = NewID();
  a.rule = "ID22";
  a.level = std::string(inventory::kAlarm);
  a.status = std::string(inventory::kOpen);
  a.at = at;
  a.nonce = NewNonce();
  a.device = opts_.device;
  std::vector<std::string> ids, lines;
  std::vector<inventory::Item> items;
  std::unordered_set<std::string> keys;
  auto add = [&](const inventory::Alert& x) {
    ids.push_back(x.id);
    lines.push_back(x.rule + " " + x.title);
    if (!x.items) return;
    for (const auto& item : *x.items) {
      if (keys.insert(item.key).second) items.push_back(item);
    }
  };
  for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) add(**it);
  for (Outcome* o : selected) add(o->alert);
  for (Outcome* o : selected) {
    o->notify = false;
    o->alert.detail["burst"] = a.id;
  }
  a.title = fmt::format("{} : {} alertes en moins de 10 minutes", RuleTitle("ID22"), total);
  a.summary = "Plusieurs changements proches, typiques d'une installation non voulue :\n" +
              Join(lines, "\n");
  a.items = std::move(items);
  a.detail["alerts"] = Join(ids, ",");
  a.detail["count"] = std::to_string(total);
  burst.notify = true;
  return std::optional<Outcome>(std::move(burst));
}

Result<Evaluation> Engine::Build(std::vector<Finding> findings,
                                 std::vector<inventory::Item> accepted, History* history) const {
  const Time now = this->now();
  if (history) {
    std::vector<Finding> kept;
    kept.reserve(findings.size());
    for (auto& f : findings) {
      TRY_ASSIGN(bool recent, history->RecentAlertFor(f.rule, f.item.key, now.Add(-kDedupWindow)));
      if (!recent) kept.push_back(std::move(f));
    }
    findings = std::move(kept);
  }

  std::vector<std::vector<const Finding*>> groups;
  std::unordered_map<std::string, size_t> index;
  for (const auto& f : findings) {
    auto [it, fresh] = index.try_emplace(GroupKey(f), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&f);
  }

  Evaluation out;
  out.outcomes.reserve(groups.size() + 1);
  for (const auto& g : groups) out.outcomes.push_back(AlertFor(g, now));
  std::stable_sort(out.outcomes.begin(), out.outcomes.end(),
                   [](const Outcome& a, const Outcome& b) {
                     return Order(a.alert.level) < Order(b.alert.level);
                   });
  if (history) {
    TRY_ASSIGN(std::optional<Outcome> burst, Burst(&out.outcomes, history, now));
    if (burst) out.outcomes.insert(out.outcomes.begin(), std::move(*burst));
  }
  out.accepted = std::move(accepted);
  return out;
}

Result<Evaluation> Engine::Evaluate(const std::vector<baseline::Change>& changes,
                                    const baseline::ItemMap& reference, History* history) const {
  FindingSet fs = Findings(changes, reference);
  return Build(std::move(fs.findings), std::move(fs.accepted), history);
}

Evaluation Engine::Verdict(const std::vector<inventory::Item>& items, History* history) const {
  const std::set<std::string> known = KnownSigners(baseline::Index(items));
  std::vector<Finding> findings;
  auto make = [&](std::string_view rule, std::string_view level, const inventory::Item& item,
                  std::string reason) {
    if (Disabled(rule)) return;
    findings.push_back(
        Finding{std::string(rule), std::string(level), item, std::move(reason), false});
  };
  for (const auto& item : items) {
    const std::string& k = item.kind;
    if (k == "kext" || k == "system_extension") {
      if (IsOrphan(item)) {
        make("ID5", inventory::kSummary, item,
             "extension toujours enregistrée sans son application");
      }
    } else if (k == "secret") {
      make("ID21", inventory::kSummary, item, "secret ou jeton en clair");
    } else if (k == "sudoers") {
      if (EqualFold(item.Meta("nopasswd"), "true")) {
        make("ID14", inventory::kSummary, item, "NOPASSWD présent : élévation sans mot de passe");
      }
    } else if (k == "protection") {
      if (!Enabled(item)) {
        make("ID16", inventory::kSummary, item, "protection inactive au moment de la photo");
      }
    } else if (k == "remote_tool") {
      make("ID7", inventory::kSummary, item,
           "outil de prise de main présent : vérifier qu'il sert encore");
    } else if (k == "listen_port") {
      PortExposure e = ExposedPort(item);
      if (e.exposed) {
        make("ID9", inventory::kSummary, item,
             fmt::format("port {} ouvert sur toutes les interfaces", e.port));
      }
    } else if (k == "mdm_profile" || k == "fleet_agent" || k == "mdm_enrollment") {
      make("ID6", inventory::kSummary, item,
           "le poste est géré à distance : vérifier que c'est voulu");
    } else if (k == "root_process") {
      std::string why = SuspiciousRootProcess(known, item);
      if (!why.empty()) make("ID3", inventory::kAlarm, item, std::move(why));
    } else if (k == "remote_session") {
      make("ID8", inventory::kAlarm, item, "quelqu'un est connecté à distance en ce moment");
    }
  }

  // Without a history the building cannot fail.
  Evaluation out = *Build(std::move(findings), {}, nullptr);
  for (auto& o : out.outcomes) o.alert.detail["verdict"] = "true";
  if (history) {
    const Time since = now().Add(-kDedupWindow);
    std::erase_if(out.outcomes, [&](const Outcome& o) {
      if (!o.alert.items) return false;
      for (const auto& item : *o.alert.items) {
        auto recent = history->RecentAlertFor(o.alert.rule, item.key, since);
        if (recent && *recent) return true;
      }
      return false;
    });
  }
  out.accepted.clear();
  return out;
}

}  // namespace corvane::rules
