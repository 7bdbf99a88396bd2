// Programs running as root.
#include "internal/collect/darwin/rootprocs.h"

#include <unistd.h>

namespace corvane::collect::darwin {

Item RootProcesses::Examine(const Ctx& ctx, const Proc& p,
                            const std::map<int64_t, const Proc*>& byPID) {
  Item it = NewItem("root_process", p.path.empty() ? "name:" + p.name : p.path, p.name);
  it.path = p.path;
  it.target = p.path;
  it.owner = "root";
  it.meta["pid"] = std::to_string(p.pid);
  it.meta["ppid"] = std::to_string(p.ppid);
  if (auto parent = byPID.find(p.ppid); parent != byPID.end()) {
    it.meta["parent"] = parent->second->path.empty() ? parent->second->name : parent->second->path;
  }
  if (!p.start.IsZero()) it.meta["started"] = p.start.UTC().TruncateToSecond().RFC3339();
  if (p.path.empty()) {
    it.meta["path_hidden"] = "true";
    return it;
  }
  auto st = files_.Stat(p.path, true);
  if (!st && st.error().is(ErrorCode::kNotExist)) {
    // The program was replaced or removed after it started: nothing on disk speaks for it.
    it.meta["deleted"] = "true";
  } else {
    it.sha256 = hashes_.Sha256File(p.path);
    targets_.Sign(ctx, it, p.path);
  }
  if (files_.UserWritableDir(p.path)) it.meta["writable_dir"] = "true";
  apps_.Attribute(ctx, it, {p.path});
  return it;
}

Collection RootProcesses::Collect(const Ctx& ctx) {
  Collection c;
  auto procs = processes_.Procs(ctx);
  if (procs.error) {
    c.Add(procs.error);
    return c;
  }
  const int64_t self = ::getpid();
  std::map<int64_t, const Proc*> byPID;
  for (const auto& p : *procs.value) byPID[p.pid] = &p;
  std::vector<const Proc*> selected;
  int hidden = 0;
  for (const auto& p : *procs.value) {
    if (p.uid != 0 || p.pid == 0 || p.pid == self) continue;
    selected.push_back(&p);
    if (p.path.empty()) hidden++;
  }
  c.items.resize(selected.size());
  Pool(ctx, 8, selected.size(), [&](size_t i) { c.items[i] = Examine(ctx, *selected[i], byPID); });
  if (hidden > 0 && !daemon_.root) {
    c.Add(Problem("root processes: %d executable paths not visible without root", hidden));
  }
  return c;
}

}  // namespace corvane::collect::darwin
