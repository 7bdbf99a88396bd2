// The signed evidence bundle.

#include <sys/stat.h>

#include "internal/agent/agent.h"
#include "internal/base/fileutil.h"
#include "internal/base/path.h"
#include "internal/evidence/evidence.h"

namespace corvane::agent {

namespace {

// A quarantined copy larger than this stays out of the bundle, which travels in one reply.
constexpr uint64_t kMaxQuarantined = 16 << 20;

// Indented two spaces, then a line feed.
std::string Encode(const Json& j) { return DumpJSONIndent(j, 2) + "\n"; }

// A list read from the store: empty (or unreadable) is written null.
template <typename T, typename F>
Json ListOrNull(const std::vector<T>& list, F to_json) {
  if (list.empty()) return nullptr;
  Json j = Json::array();
  for (const auto& e : list) j.push_back(to_json(e));
  return j;
}

template <typename T>
std::vector<T> OrEmpty(Result<std::vector<T>> r) {
  return r ? std::move(*r) : std::vector<T>{};
}

}  // namespace

Result<ipc::ExportBundle> Agent::Export(const Ctx& ctx) {
  Collected snapshot;
  {
    std::lock_guard lock(scan_mu_);
    snapshot = collect(ctx, true);
  }

  TRY_ASSIGN(std::vector<inventory::Alert> alerts, store_->Alerts("", 0));
  std::vector<inventory::Item> items = OrEmpty(store_->Items());
  std::vector<store::BaselineEntry> reference = OrEmpty(store_->BaselineEntries());
  std::vector<store::Approval> approvals = OrEmpty(store_->Approvals(""));
  std::vector<store::QuarantineEntry> quarantine = OrEmpty(store_->QuarantineEntries(false));
  std::vector<store::JournalEntry> journal_entries = OrEmpty(store_->JournalEntries());

  ipc::DaemonStatus status;
  (void)fillStatus(ctx, &status);

  auto baseline_check = store_->VerifyBaseline();
  auto journal_check = store_->VerifyJournal();
  const std::string public_key = HexEncode(store_->PublicKey());
  const std::string exported = now_().UTC().TruncateToSecond().RFC3339();

  std::map<std::string, std::string> files;
  files["alerts.json"] =
      Encode(ListOrNull(alerts, [](const auto& a) { return inventory::ToJSON(a); }));
  files["items.json"] =
      Encode(ListOrNull(items, [](const auto& i) { return inventory::ToJSON(i); }));
  files["baseline.json"] =
      Encode(ListOrNull(reference, [](const auto& e) { return store::ToJSON(e); }));
  files["approvals.json"] =
      Encode(ListOrNull(approvals, [](const auto& a) { return store::ToJSON(a); }));
  files["quarantine.json"] =
      Encode(ListOrNull(quarantine, [](const auto& q) { return store::ToJSON(q); }));
  files["journal.json"] =
      Encode(ListOrNull(journal_entries, [](const auto& e) { return store::ToJSON(e); }));
  files["status.json"] = Encode(ipc::ToJSON(status));
  files["integrity.json"] = Encode(StringMapJSON({
      {"baseline", baseline_check ? "" : baseline_check.error().text},
      {"exported", exported},
      {"journal", journal_check ? "" : journal_check.error().text},
      {"public_key", public_key},
  }));
  Json snap = Json::object();
  snap["at"] = exported;
  snap["items"] = inventory::ToJSON(snapshot.lent.items);
  snap["problems"] = snapshot.problems.empty() ? Json(nullptr) : Json(snapshot.problems);
  files["snapshot.json"] = Encode(snap);

  // Copies still in the quarantine folder; restored entries have none.
  const std::string qdir = CleanPath(opts_.data_dir + "/quarantine");
  for (const auto& e : quarantine) {
    std::string stored = CleanPath(e.record.stored_path);
    if (!stored.starts_with(qdir + "/")) continue;
    std::string rel = stored.substr(qdir.size() + 1);
    if (rel.starts_with("..")) continue;
    ReadOptions ro;
    ro.limit = kMaxQuarantined;
    auto data = ReadFileBounded(stored, ro);
    if (!data) continue;
    files["quarantine/" + e.id + "/" + BaseName(stored)] = std::move(*data);
  }

  files[std::string(evidence::kReadme)] =
      evidence::Readme(status.device, status.version, now_(), public_key, alerts,
                       snapshot.lent.items.size(), snapshot.problems, quarantine.size());

  std::string sums = evidence::Sums(files);
  TRY_ASSIGN(std::string signature, store_->Sign(evidence::SignedMessage(sums)));
  files[std::string(evidence::kSums)] = std::move(sums);
  files[std::string(evidence::kSignature)] = HexEncode(signature) + "\n";

  journal("export", Json{{"files", static_cast<int64_t>(files.size())},
                         {"snapshot", static_cast<int64_t>(snapshot.lent.items.size())}});
  return ipc::ExportBundle{std::move(files)};
}

}  // namespace corvane::agent
