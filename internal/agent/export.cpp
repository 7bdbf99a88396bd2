// The signed evidence bundle.

#include <sys/stat.h>

#include "internal/agent/agent.h"
#include "internal/base/fileutil.h"
#include "internal/base/memory.h"
#include "internal/base/path.h"
#include "internal/evidence/evidence.h"

namespace corvane::agent {

namespace {

// A quarantined copy larger than this stays out of the bundle, which travels in one reply.
constexpr uint64_t kMaxQuarantined = 16 << 20;

// Indented two spaces, then a line feed.
std::string Encode(const Json& j) { return DumpJSONIndent(j, 2) + "\n"; }

// Appends j indented two spaces per level, as it stands depth levels deep in a document.
void AppendIndented(std::string& out, const Json& j, int depth) {
  const std::string text = DumpJSONIndent(j, 2);
  const std::string shift(static_cast<size_t>(2 * depth), ' ');
  size_t from = 0;
  // A line feed inside the text is always a new line: texts hold theirs escaped.
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    out.append(text, from, nl + 1 - from);
    out += shift;
    from = nl + 1;
  }
  out.append(text, from);
}

// A list as DumpJSONIndent of its whole document writes it at that depth, made one element's
// document at a time: the list's items are never all documents at once.
template <typename T, typename F>
void AppendList(std::string& out, const std::vector<T>& list, F to_json, int depth) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  const std::string shift(static_cast<size_t>(2 * depth), ' ');
  out += "[\n";
  for (size_t i = 0; i < list.size(); ++i) {
    out += shift;
    out += "  ";
    AppendIndented(out, to_json(list[i]), depth + 1);
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  out += shift;
  out += ']';
}

// A list read from the store: empty (or unreadable) is written null.
template <typename T, typename F>
std::string EncodeList(const std::vector<T>& list, F to_json) {
  if (list.empty()) return "null\n";
  std::string out;
  AppendList(out, list, to_json, 0);
  out += '\n';
  return out;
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
  files["alerts.json"] = EncodeList(alerts, [](const auto& a) { return inventory::ToJSON(a); });
  files["items.json"] = EncodeList(items, [](const auto& i) { return inventory::ToJSON(i); });
  files["baseline.json"] = EncodeList(reference, [](const auto& e) { return store::ToJSON(e); });
  files["approvals.json"] = EncodeList(approvals, [](const auto& a) { return store::ToJSON(a); });
  files["quarantine.json"] = EncodeList(quarantine, [](const auto& q) { return store::ToJSON(q); });
  files["journal.json"] =
      EncodeList(journal_entries, [](const auto& e) { return store::ToJSON(e); });
  // Read only for their files.
  items = {};
  reference = {};
  approvals = {};
  journal_entries = {};
  files["status.json"] = Encode(ipc::ToJSON(status));
  files["integrity.json"] = Encode(StringMapJSON({
      {"baseline", baseline_check ? "" : baseline_check.error().text},
      {"exported", exported},
      {"journal", journal_check ? "" : journal_check.error().text},
      {"public_key", public_key},
  }));
  // As Encode writes the object of at, items and problems, the items one at a time.
  std::string& snap = files["snapshot.json"];
  snap = "{\n  \"at\": ";
  AppendJSONString(snap, exported);
  snap += ",\n  \"items\": ";
  AppendList(
      snap, snapshot.lent.items, [](const auto& i) { return inventory::ToJSON(i); }, 1);
  snap += ",\n  \"problems\": ";
  AppendIndented(snap, snapshot.problems.empty() ? Json(nullptr) : Json(snapshot.problems), 1);
  snap += "\n}\n";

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
  // The documents and rows of the files were many small blocks, now free between the kept ones.
  ReleaseFreeMemory();
  return ipc::ExportBundle{std::move(files)};
}

}  // namespace corvane::agent
