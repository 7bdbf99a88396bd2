// The scan without a daemon: the collectors inside the tool, the verdict on the whole
// snapshot, nothing stored or sent.

#include "cmd/corvane/standalone.h"

#include <map>
#include <ostream>

#include "internal/base/base.h"
#include "internal/config/config.h"
#include "internal/notify/notify.h"
#include "internal/rules/rules.h"

namespace corvane::cli {

Status StandaloneScan(const std::vector<std::shared_ptr<collect::Collector>>& collectors, bool json,
                      std::ostream& out) {
  config::Config cfg = config::Default();
  if (collectors.empty()) return Fail("no collectors for darwin yet");
  Ctx ctx = Ctx::Background().WithTimeout(std::chrono::seconds(600));
  std::vector<inventory::Item> items;
  std::vector<std::string> problems;
  for (const auto& c : collectors) {
    collect::Collection got = c->Collect(ctx);
    items.insert(items.end(), got.items.begin(), got.items.end());
    if (got.error) problems.push_back(c->Name() + ": " + got.error->text);
  }
  rules::Engine engine = rules::New(rules::OptionsFromConfig(cfg));
  rules::Evaluation verdict = engine.Verdict(items, nullptr);
  const redact::TextRedactor& red = engine.Redactor();
  // The rules saw the items as collected; only what is printed is redacted, the way the
  // daemon stores them (the target too: a program's path can hold a token as well).
  for (auto& it : items) it = engine.RedactItem(it);
  // The alerts were built from unredacted items: they go out the way the daemon sends alerts.
  std::vector<inventory::Alert> alerts;
  alerts.reserve(verdict.outcomes.size());
  for (const auto& o : verdict.outcomes) {
    inventory::Alert a = notify::RedactAlert(red, o.alert);
    if (!o.alert.items) a.items.reset();
    alerts.push_back(std::move(a));
  }
  ctx.Cancel();

  if (json) {
    Json o = Json::object();
    Json list = nullptr;
    if (!items.empty()) list = inventory::ToJSON(items);
    o["items"] = std::move(list);
    o["problems"] = problems.empty() ? Json(nullptr) : Json(problems);
    Json v = Json::array();
    for (const auto& a : alerts) v.push_back(inventory::ToJSON(a));
    o["verdict"] = std::move(v);
    PrintJSON(out, o);
    return Ok();
  }
  out << fmt::format("{} éléments relevés (sans photo de référence) :\n", items.size());
  std::map<std::string, int> by_category;
  for (const auto& it : items) ++by_category[std::string(inventory::CategoryOf(it.kind))];
  for (const auto& [cat, n] : by_category) out << fmt::format("  {:<15} {}\n", cat, n);
  // A collector joins its problems with line feeds; a name inside one is quoted already.
  for (const auto& p : problems) {
    for (const auto& line : Split(p, "\n")) out << "  ! " << EscapeControls(line) << "\n";
  }
  PrintAlerts(out, alerts);
  return Ok();
}

}  // namespace corvane::cli
