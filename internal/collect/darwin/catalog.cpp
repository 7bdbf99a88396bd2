// Catalog detection: where an entry of the management or remote-control catalogs shows itself.
#include "internal/collect/darwin/catalog.h"

#include <algorithm>

#include "internal/base/strings.h"
#include "internal/collect/root.h"

namespace corvane::collect::darwin {

namespace {

std::string JoinPids(const std::vector<Proc>& procs) {
  std::string out;
  for (const auto& p : procs) {
    if (!out.empty()) out += ',';
    out += std::to_string(p.pid);
  }
  return out;
}

}  // namespace

bool Presence::Found() const {
  return !paths.empty() || !labels.empty() || !bundles.empty() || !procs.empty();
}

std::string Presence::MainPath() const {
  if (!bundles.empty()) return bundles.front();
  if (!paths.empty()) return paths.front();
  for (const auto& p : procs) {
    if (!p.path.empty()) return p.path;
  }
  return "";
}

void Presence::Meta(std::map<std::string, std::string>& m) const {
  if (!paths.empty()) m["paths"] = Join(paths, ",");
  if (!labels.empty()) m["launchd_labels"] = Join(labels, ",");
  if (!bundles.empty()) m["bundles"] = Join(bundles, ",");
  m["running"] = BoolStr(!procs.empty());
  if (!procs.empty()) m["pids"] = JoinPids(procs);
}

bool AppleSystemPath(std::string_view path) {
  for (std::string_view p : {"/System/", "/usr/libexec/", "/usr/sbin/", "/usr/bin/", "/sbin/",
                             "/bin/", "/Library/Apple/"}) {
    if (path.starts_with(p)) return true;
  }
  return false;
}

std::vector<std::string> ExpandGlob(
    std::string_view pattern,
    const std::function<std::optional<std::vector<std::string>>(const std::string&)>& list,
    const std::function<bool(const std::string&)>& exists) {
  std::vector<std::string> out;
  if (pattern.empty()) return out;
  if (!lists::HasWildcard(pattern)) {
    std::string p(pattern);
    if (exists(p)) out.push_back(std::move(p));
    return out;
  }
  // Each candidate is a path built so far; "" stands for the root of an absolute pattern.
  const bool absolute = pattern.front() == '/';
  std::vector<std::string> cur = {absolute ? "" : "."};
  for (const auto& comp : Split(pattern, "/")) {
    if (comp.empty()) continue;
    std::vector<std::string> next;
    for (const auto& c : cur) {
      if (!lists::HasWildcard(comp)) {
        next.push_back(c + "/" + comp);
        continue;
      }
      auto names = list(c.empty() ? "/" : c);
      if (!names) continue;
      for (const auto& n : *names) {
        if (lists::Match(comp, n)) next.push_back(c + "/" + n);
      }
    }
    cur = std::move(next);
    if (cur.empty()) return out;
  }
  for (auto& c : cur) {
    if (!absolute) c = c.substr(2);  // drop the "./" a relative pattern started from
    if (exists(c)) out.push_back(std::move(c));
  }
  return out;
}

Presence DetectIn(const lists::Entry& entry, const DetectSources& src) {
  Presence p;
  if (src.glob) {
    for (const auto& pat : entry.paths) {
      auto hits = src.glob(pat);
      p.paths.insert(p.paths.end(), hits.begin(), hits.end());
    }
  }
  static const LaunchLabels kNoLabels;
  const std::vector<std::string>& labels = (src.labels ? *src.labels : kNoLabels).listed;
  const std::vector<std::string>& sorted = (src.labels ? *src.labels : kNoLabels).sorted;
  if (!entry.launchd_labels.empty() && sorted.size() == labels.size()) {
    // A name a pattern matches begins with the pattern's text before its first wildcard (or
    // quoting backslash): only the labels in that range of the sorted list are tried.
    std::vector<size_t> hits;
    for (const auto& pat : entry.launchd_labels) {
      std::string_view start = std::string_view(pat).substr(0, pat.find_first_of("*?[\\"));
      auto it = std::lower_bound(sorted.begin(), sorted.end(), start,
                                 [](const std::string& l, std::string_view s) { return l < s; });
      for (; it != sorted.end() && std::string_view(*it).starts_with(start); ++it) {
        if (lists::Match(pat, *it)) hits.push_back(static_cast<size_t>(it - sorted.begin()));
      }
    }
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    for (size_t i : hits) p.labels.push_back(sorted[i]);
  } else if (!entry.launchd_labels.empty()) {
    for (const auto& l : labels) {
      if (lists::MatchAny(entry.launchd_labels, l)) p.labels.push_back(l);
    }
  }
  if (src.apps != nullptr && !entry.bundle_ids.empty()) {
    for (const auto& a : *src.apps) {
      if (!a.bundle_id.empty() && lists::MatchAny(entry.bundle_ids, a.bundle_id)) {
        p.bundles.push_back(a.path);
      }
    }
  }
  if (src.procs != nullptr && !entry.processes.empty()) {
    for (const auto& pr : *src.procs) {
      if (lists::MatchAny(entry.processes, pr.name) && !AppleSystemPath(pr.path)) {
        p.procs.push_back(pr);
      }
    }
  }
  std::sort(p.paths.begin(), p.paths.end());
  std::sort(p.labels.begin(), p.labels.end());
  std::sort(p.bundles.begin(), p.bundles.end());
  return p;
}

Item PresenceItem(std::string_view kind, const lists::Entry& entry, const Presence& p) {
  Item it = NewItem(kind, entry.id, entry.name);
  p.Meta(it.meta);
  it.path = p.MainPath();
  if (!p.procs.empty() && !p.procs.front().path.empty()) it.target = p.procs.front().path;
  return it;
}

void SortRuns(std::vector<std::string>& v) {
  constexpr size_t kMostRuns = 16;
  std::vector<size_t> starts;
  for (size_t i = 1; i < v.size(); i++) {
    if (v[i] >= v[i - 1]) continue;
    if (starts.size() == kMostRuns) {
      std::sort(v.begin(), v.end());
      return;
    }
    starts.push_back(i);
  }
  for (size_t k = 0; k < starts.size(); k++) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : v.size();
    std::inplace_merge(v.begin(), v.begin() + static_cast<ptrdiff_t>(starts[k]),
                       v.begin() + static_cast<ptrdiff_t>(end));
  }
}

std::shared_ptr<const LaunchLabels> Launchd::Labels(
    const std::shared_ptr<const std::vector<LaunchEntry>>& entries) {
  std::lock_guard lock(labels_mu_);
  // The same list: the same control block, which a weak reference keeps from being reused.
  if (labels_ && !labels_of_.owner_before(entries) && !entries.owner_before(labels_of_)) {
    return labels_;
  }
  auto made = std::make_shared<LaunchLabels>();
  made->listed.reserve(entries->size());
  for (const auto& l : *entries)
    made->listed.push_back(inventory::LaunchLabel(l.plist.label, l.path));
  made->sorted = made->listed;
  SortRuns(made->sorted);
  labels_of_ = entries;
  labels_ = std::move(made);
  return labels_;
}

Detector::Snapshot Detector::Read(const Ctx& ctx) {
  Snapshot s;
  s.launch = launchd_.Entries(ctx);
  s.apps = apps_.Index(ctx);
  s.procs = processes_.Procs(ctx);
  s.labels = launchd_.Labels(s.launch.value);
  s.src.labels = s.labels.get();
  s.src.apps = &s.apps.value->apps;
  s.src.procs = s.procs.value.get();
  const Files& files = files_;
  s.src.glob = [&files](const std::string& pattern) {
    return ExpandGlob(
        pattern,
        [&files](const std::string& dir) -> std::optional<std::vector<std::string>> {
          auto names = files.ReadDir(dir);
          if (!names) return std::nullopt;
          return std::move(*names);
        },
        [&files](const std::string& p) { return files.Exists(p); });
  };
  return s;
}

}  // namespace corvane::collect::darwin
