#include "internal/agent/decisions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/base/crypto.h"
#include "internal/base/fileutil.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/rules/rules.h"

namespace corvane::agent {

namespace {

constexpr Duration kRemoteMaxAge = std::chrono::minutes(30);

}  // namespace

Decisions::Decisions(Options opts) : opts_(std::move(opts)), store_(opts_.store) {}

// Holds one alert's gate for the whole decision; the gate goes when its last user leaves.
class Decisions::Lock {
 public:
  Lock(Decisions* d, std::string id) : d_(d), id_(std::move(id)) {
    {
      std::lock_guard lock(d_->mu_);
      auto& g = d_->gates_[id_];
      if (!g) g = std::make_unique<Gate>();
      ++g->users;
      gate_ = g.get();
    }
    gate_->mu.lock();
  }
  ~Lock() {
    gate_->mu.unlock();
    std::lock_guard lock(d_->mu_);
    if (--gate_->users == 0) d_->gates_.erase(id_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Decisions* d_;
  std::string id_;
  Gate* gate_ = nullptr;
};

Result<inventory::Alert> Decisions::Act(const Ctx& ctx, const std::string& alert_id,
                                        const std::string& action, const std::string& actor) {
  Lock decide(this, alert_id);
  auto a = store_->AlertByID(alert_id);
  if (!a) {
    if (store::IsNotFound(a.error())) return Failf("alerte inconnue : %s", alert_id);
    return std::unexpected(a.error());
  }
  if (a->status != inventory::kOpen && a->status != inventory::kWatch) {
    return Fail("l'alerte n'est plus ouverte");
  }
  return apply(ctx, action, actor, std::move(*a));
}

notify::ActionResult Decisions::ActRemote(const Ctx& ctx, const std::string& alert_id,
                                          const std::string& action, const std::string& nonce,
                                          const std::string& source) {
  if (!notify::ValidAction(action)) return {{}, Fail("action inconnue")};
  Lock decide(this, alert_id);
  auto a = store_->AlertByID(alert_id);
  if (!a || a->nonce.empty()) return {{}, Fail("jeton de réponse invalide")};
  if (!ConstantTimeEqual(nonce, a->nonce)) return {{}, Fail("jeton de réponse invalide")};
  if (a->status != inventory::kOpen) return {*a, Fail("l'alerte n'est plus ouverte")};
  if (opts_.now().Sub(a->at) > kRemoteMaxAge) return {{}, Fail("jeton de réponse expiré (30 min)")};
  auto r = apply(ctx, action, source, std::move(*a));
  if (!r) return {{}, std::unexpected(r.error())};
  return {*r, Ok()};
}

std::map<std::string, inventory::Item> Decisions::currentItems(
    const std::vector<inventory::Item>& of) {
  std::vector<std::string> keys;
  keys.reserve(of.size());
  for (const auto& it : of) keys.push_back(it.key);
  std::map<std::string, inventory::Item> m;
  if (auto items = store_->ItemsWithKeys(keys)) {
    for (auto& it : *items) m[it.key] = std::move(it);
  }
  return m;
}

Result<inventory::Alert> Decisions::apply(const Ctx& ctx, const std::string& action,
                                          const std::string& actor, inventory::Alert alert) {
  std::vector<inventory::Item> items = alert.items.value_or(std::vector<inventory::Item>{});
  std::map<std::string, inventory::Item> current = currentItems(items);
  auto version = [&](const inventory::Item& it) -> const inventory::Item& {
    auto c = current.find(it.key);
    return c == current.end() ? it : c->second;
  };
  if (action == inventory::kStop) {
    if (!opts_.actor) return Fail("arrêt non disponible sur ce système");
    std::string qdir = opts_.data_dir + "/quarantine";
    TRY(MakeFolders(qdir, 0700));
    ::chmod(qdir.c_str(), 0700);  // an older folder may have another mode
    std::vector<std::string> failures;
    int stopped = 0;
    for (const auto& it : items) {
      // The intent is written before the file moves, so a crash at any point leaves either the
      // file in place or a trail to its quarantined copy (settled at the next start).
      const std::string entry_id = rules::NewID();
      std::optional<store::PendingQuarantine> pending;
      auto intend = [&](const act::Record& planned) -> corvane::Status {
        pending = store::PendingQuarantine{entry_id, "stop", alert.id, actor, planned};
        return store_->SavePending(*pending);
      };
      auto rec = opts_.actor->Stop(ctx, version(it), qdir, intend);
      if (!rec) {
        if (pending) settle(*pending);
        failures.push_back(it.key + ": " + rec.error().text);
        continue;
      }
      if (auto st = store_->SaveQuarantine(entry_id, alert.id, *rec); !st) {
        // Nothing may stay in quarantine without a record to restore it from.
        if (auto back = opts_.actor->Restore(ctx, *rec); !back) {
          logf(fmt::sprintf("stop: %s: moving back after a failed save: %s", it.key,
                            back.error().text));
        } else {
          (void)store_->DropPending(entry_id);
        }
        return std::unexpected(st.error());
      }
      ++stopped;
      (void)store_->RecordApproval({it.key, alert.id, "stop", actor, Time()});
    }
    if (stopped == 0) return Failf("rien n'a pu être arrêté : %s", Join(failures, "; "));
    if (!failures.empty()) alert.detail["stop_failures"] = Join(failures, "; ");
    alert.status = inventory::kStopped;
  } else if (action == inventory::kWatch) {
    for (const auto& it : items) {
      (void)store_->RecordApproval({it.key, alert.id, "watch", actor, Time()});
    }
    alert.status = inventory::kWatch;
  } else if (action == inventory::kApprove) {
    // All or none: a half-approved alert would leave the owner's answer neither given nor not.
    std::vector<inventory::Item> reference;
    std::vector<store::Approval> approvals;
    for (const auto& it : items) {
      if (!rules::OutsideReference(it)) reference.push_back(version(it));
      approvals.push_back({it.key, alert.id, "approve", actor, Time()});
    }
    inventory::Alert approved = alert;
    approved.status = inventory::kApproved;
    TRY(store_->ApproveAlert(reference, approvals, approved));
    alert = std::move(approved);
  } else {
    return Fail("action inconnue");
  }
  if (action != inventory::kApprove) TRY(store_->SaveAlert(alert));
  opts_.journal(
      "action",
      Json{{"alert", alert.id}, {"action", action}, {"actor", actor}, {"status", alert.status}});
  opts_.decided(ctx, alert, actor);
  return alert;
}

Status Decisions::Restore(const Ctx& ctx, const std::string& key, const std::string& actor) {
  if (!opts_.actor) return Fail("arrêt non disponible sur ce système");
  auto entry = store_->ActiveQuarantine(key);
  if (!entry) return Failf("aucune quarantaine active pour %s", key);
  const store::PendingQuarantine pending{entry->id, "restore", entry->alert_id, actor,
                                         entry->record};
  TRY(store_->SavePending(pending));
  if (auto back = opts_.actor->Restore(ctx, entry->record); !back) {
    // A restore can fail after the file is back (a bootstrap refused): the entry then follows
    // the file, so the quarantine never counts what is in place.
    settle(pending);
    return back;
  }
  TRY(store_->MarkRestored(entry->id));
  (void)store_->RecordApproval({key, entry->alert_id, "restore", actor, Time()});
  opts_.journal("restore", Json{{"key", key}, {"quarantine", entry->id}, {"actor", actor}});
  opts_.restored(ctx);
  return Ok();
}

bool Decisions::removeStoredCopy(const std::string& stored) {
  const std::string qdir = CleanPath(opts_.data_dir + "/quarantine");
  // Only ever a file directly inside our own quarantine folder.
  if (CleanPath(stored) != stored || DirName(stored) != qdir) return false;
  if (::unlink(stored.c_str()) != 0 && errno != ENOENT) {
    logf(fmt::sprintf("quarantine: remove %s: %s", Quote(stored), std::strerror(errno)));
    return false;
  }
  return true;
}

void Decisions::settle(const store::PendingQuarantine& p) {
  if (!opts_.actor) return;
  const std::string& key = p.record.item.key;
  auto where = opts_.actor->Locate(p.record);
  if (!where) {
    logf(fmt::sprintf("quarantine: %s: %s", Quote(key), where.error().text));
    return;
  }
  const act::Actor::Place& at = *where;
  if (p.op == "stop") {
    if (at.stored_intact && !at.original) {
      // The move happened: keep the entry that restores it.
      if (auto st = store_->SaveQuarantine(p.id, p.alert_id, p.record); !st) {
        logf(fmt::sprintf("quarantine: %s: %s", Quote(key), st.error().text));
        return;
      }
      (void)store_->RecordApproval({key, p.alert_id, "stop", p.actor, Time()});
      logf(fmt::sprintf("quarantine: %s: interrupted stop kept in quarantine", Quote(key)));
      return;
    }
    if (at.stored && !at.original) {
      logf(fmt::sprintf("quarantine: %s: quarantined copy does not match, kept for review",
                        Quote(key)));
      return;
    }
    // The file is still in place; a copy left half-way in quarantine goes.
    if (at.stored && !removeStoredCopy(p.record.stored_path)) return;
    (void)store_->DropPending(p.id);
    return;
  }
  if (p.op == "restore") {
    if (at.original_intact) {
      // The file is back: the entry is restored, and any copy left behind goes.
      if (at.stored && !removeStoredCopy(p.record.stored_path)) return;
      if (auto st = store_->MarkRestored(p.id); !st && !store::IsNotFound(st.error())) {
        logf(fmt::sprintf("quarantine: %s: %s", Quote(key), st.error().text));
        return;
      }
      (void)store_->DropPending(p.id);
      (void)store_->RecordApproval({key, p.alert_id, "restore", p.actor, Time()});
      opts_.journal("restore", Json{{"key", key}, {"quarantine", p.id}, {"actor", p.actor}});
      return;
    }
    // Not moved back (or something else now sits at the path): still restorable from its entry.
    (void)store_->DropPending(p.id);
    return;
  }
  (void)store_->DropPending(p.id);
}

void Decisions::SettleInterrupted() {
  if (!opts_.actor) return;
  auto pending = store_->Pending();
  if (!pending) {
    logf(fmt::sprintf("quarantine: %s", pending.error().text));
    return;
  }
  for (const auto& p : *pending) settle(p);
}

}  // namespace corvane::agent
