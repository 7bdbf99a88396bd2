#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_set>

#include "internal/agent/agent.h"
#include "internal/baseline/baseline.h"

namespace corvane::agent {

namespace {

Json ProblemsJSON(const std::vector<std::string>& problems) {
  if (problems.empty()) return nullptr;
  Json j = Json::array();
  for (const auto& p : problems) j.push_back(p);
  return j;
}

std::string LastScanText(Time t) { return t.UTC().TruncateToSecond().RFC3339(); }

}  // namespace

Result<ipc::ScanResult> Agent::Scan(const Ctx& ctx) {
  std::lock_guard lock(scan_mu_);
  return scanLocked(ctx, true);
}

Result<ipc::ScanResult> Agent::ScheduledScan(const Ctx& ctx) {
  std::lock_guard lock(scan_mu_);
  return scanLocked(ctx, false);
}

Agent::Collected Agent::collect(const Ctx& ctx, bool force) {
  Collected out;
  Time t = now_();
  for (const auto& c : collectors_) {
    std::string name = c->Name();
    const Duration every = collect::RunEvery(name);
    auto last = last_run_.find(name);
    if (!force && every > Duration(0) && last != last_run_.end() && t.Sub(last->second) < every) {
      memo_.AddLast(name);
      continue;
    }
    last_run_[name] = t;
    Ctx cctx = ctx.WithTimeout(std::chrono::seconds(180));
    collect::Collection got = c->Collect(cctx);
    cctx.Cancel();
    if (got.error) out.problems.push_back(name + ": " + got.error->text);
    std::set<std::string> now_problems;
    if (got.error) {
      for (const std::string& line : Split(got.error->text, "\n")) {
        if (!line.empty()) now_problems.insert(name + ": " + line);
      }
    }
    std::set<std::string>& before = logged_problems_[name];
    std::set_difference(now_problems.begin(), now_problems.end(), before.begin(), before.end(),
                        std::back_inserter(out.appeared));
    std::set_difference(before.begin(), before.end(), now_problems.begin(), now_problems.end(),
                        std::back_inserter(out.cleared));
    before = std::move(now_problems);
    if (got.exhausted) {
      // Out of descriptors, what was read is only part of the Mac: keep the last full result,
      // and without one skip the scan rather than report the rest as removed. Either way it
      // runs again at the next scan.
      last_run_.erase(name);
      if (!memo_.AddLast(name) && !out.starved) out.starved = name;
      continue;
    }
    if (!got.error || !got.items.empty()) {
      memo_.AddNew(name, std::move(got.items));
    } else {
      // A passing failure must not turn into "removed" changes.
      memo_.AddLast(name);
    }
  }
  out.lent = memo_.Lend();
  // A problem is logged when it appears and when it clears, not at every scan in between; a
  // collection for the reference or an export counts as well, or what it saw first would
  // never be logged.
  if (!out.appeared.empty()) {
    logf_(fmt::sprintf("scan: %d collector problems: %s", out.appeared.size(),
                       Join(out.appeared, "; ")));
  }
  if (!out.cleared.empty()) {
    logf_(fmt::sprintf("scan: %d collector problems cleared: %s", out.cleared.size(),
                       Join(out.cleared, "; ")));
  }
  return out;
}

Result<ipc::ScanResult> Agent::scanLocked(const Ctx& ctx, bool force) {
  Collected got = collect(ctx, force);
  if (got.starved) {
    return Failf("scan: %s ran out of file descriptors, scan skipped", *got.starved);
  }
  TRY_ASSIGN(store::Store::Replaced replaced, memo_.Save(*store_, &got.lent));
  std::vector<inventory::Item>& stored = replaced.items;
  // Only the keys that had no row before matter here: which items are new, which ports were
  // seen by the previous scan.
  const std::unordered_set<std::string_view> fresh(replaced.new_keys.begin(),
                                                   replaced.new_keys.end());
  (void)store_->SetMeta("last_scan", LastScanText(now_()));
  ipc::ScanResult result;
  result.items = static_cast<int64_t>(stored.size());
  result.new_items = static_cast<int64_t>(fresh.size());
  auto has = store_->HasBaseline();
  if (!has) return std::unexpected(has.error());
  if (*has) {
    // Shared with the store, not copied: it changes far less often than a scan runs.
    uint64_t reference_generation = 0;
    TRY_ASSIGN(std::shared_ptr<const baseline::ItemMap> shared,
               store_->SharedBaseline(&reference_generation));
    const baseline::ItemMap& reference = *shared;
    std::vector<baseline::Change> changes =
        memo_.Diff(reference, reference_generation, got.lent, replaced);
    std::vector<baseline::Change> kept;
    kept.reserve(changes.size());
    for (auto& c : changes) {
      if (c.type == baseline::kAdded && rules::CountsOnSecondSighting(c.item) &&
          fresh.contains(c.item.key)) {
        continue;
      }
      kept.push_back(std::move(c));
    }
    TRY_ASSIGN(rules::Evaluation eval, engine_->Evaluate(kept, reference, store_));
    // Let go (reference is not used past here) so that the store changes its map in place
    // instead of copying it for this scan.
    shared.reset();
    // Every accepted update in one transaction under one signature.
    if (!eval.accepted.empty()) {
      TRY(store_->AddManyToBaseline(store::kSourceUpdate, eval.accepted));
    }
    for (const auto& item : eval.accepted) {
      (void)store_->RecordApproval({item.key, "", "update", "auto:same-signer", Time()});
    }
    emit(eval.outcomes);
    if (!eval.outcomes.empty() || !eval.accepted.empty()) {
      journal("scan", Json{{"items", result.items},
                           {"alerts", static_cast<int64_t>(eval.outcomes.size())},
                           {"auto_accepted", static_cast<int64_t>(eval.accepted.size())},
                           {"problems", ProblemsJSON(got.problems)}});
    }
  }
  memo_.GiveBack(got.lent, &replaced);
  publishStatus(ctx);
  return result;
}

void Agent::emit(const std::vector<rules::Outcome>& outcomes) {
  for (const auto& o : outcomes) {
    if (auto st = store_->SaveAlertWithRules(o.alert, o.item_rules); !st) {
      logf_(fmt::sprintf("alert: save %s: %s", o.alert.id, st.error().text));
      continue;
    }
    Json keys = Json::array();
    if (o.alert.items) {
      for (const auto& it : *o.alert.items) keys.push_back(it.key);
    }
    journal("alert", Json{{"id", o.alert.id},
                          {"rule", o.alert.rule},
                          {"level", o.alert.level},
                          {"items", std::move(keys)},
                          {"notify", o.notify}});
    publish("alert", inventory::ToJSON(o.alert));
    if (o.notify) notify(o.alert);
  }
}

Result<std::vector<inventory::Alert>> Agent::Baseline(const Ctx& ctx, bool reset) {
  std::lock_guard lock(scan_mu_);
  TRY_ASSIGN(bool has, store_->HasBaseline());
  if (has && !reset) return storedVerdict();
  if (reset) {
    if (auto open = store_->Alerts(inventory::kOpen, 0)) {
      // Only alerts still open: a decision taken meanwhile is not overwritten.
      for (const auto& a : *open) {
        (void)store_->SetAlertStatus(a.id, inventory::kApproved, inventory::kOpen);
      }
      journal("baseline_reset_closed", Json{{"alerts", static_cast<int64_t>(open->size())}});
    }
  }
  Collected got = collect(ctx, true);
  TRY_ASSIGN(store::Store::Replaced replaced, memo_.Save(*store_, &got.lent));
  std::vector<inventory::Item>& stored = replaced.items;
  (void)store_->SetMeta("last_scan", LastScanText(now_()));
  rules::Evaluation verdict = engine_->Verdict(stored, nullptr);
  std::set<std::string> excluded;
  for (const auto& o : verdict.outcomes) {
    if (o.alert.level != inventory::kAlarm || !o.alert.items) continue;
    for (const auto& it : *o.alert.items) excluded.insert(it.key);
  }
  std::vector<inventory::Item> reference;
  reference.reserve(stored.size());
  for (const auto& it : stored) {
    if (rules::OutsideReference(it) || excluded.contains(it.key)) continue;
    reference.push_back(it);
  }
  TRY(store_->SetBaseline(reference));
  memo_.GiveBack(got.lent, &replaced);
  journal("baseline", Json{{"items", static_cast<int64_t>(reference.size())},
                           {"excluded", static_cast<int64_t>(excluded.size())},
                           {"reset", reset},
                           {"problems", ProblemsJSON(got.problems)}});
  emit(verdict.outcomes);
  publishStatus(ctx);
  std::vector<inventory::Alert> alerts;
  alerts.reserve(verdict.outcomes.size());
  for (const auto& o : verdict.outcomes) alerts.push_back(o.alert);
  return alerts;
}

Result<std::vector<inventory::Alert>> Agent::storedVerdict() {
  TRY_ASSIGN(Time signed_at, store_->BaselineAt());
  TRY_ASSIGN(std::vector<inventory::Alert> all, store_->Alerts("", 0));
  Time from = signed_at.Add(-std::chrono::hours(1));
  std::vector<inventory::Alert> out;
  for (auto& a : all) {
    auto v = a.detail.find("verdict");
    if (v == a.detail.end() || v->second != "true") continue;
    if (a.at.Before(from)) continue;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace corvane::agent
