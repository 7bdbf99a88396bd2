#pragma once

// Catalog detection: where an entry of the management or remote-control catalogs shows itself on
// this Mac, shared by the "management" and "remote" collectors.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/collect/darwin/env.h"
#include "internal/collect/lists/lists.h"

namespace corvane::collect::darwin {

// What detection found for one catalog entry.
struct Presence {
  std::vector<std::string> paths;    // existing files matching the path patterns, sorted
  std::vector<std::string> labels;   // launch-item labels matching, sorted
  std::vector<std::string> bundles;  // application bundles whose identifier matches, sorted
  std::vector<Proc> procs;           // matching processes, in process-list order

  bool Found() const;
  // The first bundle, else the first path, else the first process path; "" when none.
  std::string MainPath() const;
  // "paths", "launchd_labels", "bundles" when present; "running" always; "pids" when running.
  void Meta(std::map<std::string, std::string>& meta) const;
};

// What detection reads: the launch items' labels, the applications, the processes, and the
// expansion of a path pattern against the file system.
struct DetectSources {
  // None when unset. When their sorted list is prepared (Detector::Read's is), each pattern is
  // tried only on the labels that begin with its literal start, not on every label.
  const LaunchLabels* labels = nullptr;
  const std::vector<App>* apps = nullptr;
  const std::vector<Proc>* procs = nullptr;
  std::function<std::vector<std::string>(const std::string&)> glob;
};

// Sorts texts that come in a few sorted runs (launch labels, folder by folder): the runs are
// merged where they are; anything less orderly is sorted afresh.
void SortRuns(std::vector<std::string>& v);

// Paths under the system's own locations, where a catalog name is the system's, not a product.
bool AppleSystemPath(std::string_view path);
// Detection of one entry over its sources. Never fails.
Presence DetectIn(const lists::Entry& entry, const DetectSources& src);

// Expands a path pattern, one element at a time, through a folder lister (sorted names, none
// when unreadable) and an existence test that does not follow a final link. A pattern without
// wildcards yields itself when it exists; a malformed one yields nothing.
std::vector<std::string> ExpandGlob(
    std::string_view pattern,
    const std::function<std::optional<std::vector<std::string>>(const std::string&)>& list,
    const std::function<bool(const std::string&)>& exists);

// The item a found entry makes: kind, key, name, presence meta, path and the target of its first
// process. Signature and origin are the caller's.
Item PresenceItem(std::string_view kind, const lists::Entry& entry, const Presence& p);

// Detection over the environment's cached launch items, applications and processes, and its
// files. What cannot be read contributes nothing.
class Detector {
 public:
  explicit Detector(Env& env)
      : files_(env.files), launchd_(env.launchd), apps_(env.apps), processes_(env.processes) {}

  // The sources of one collector run, read once for all its entries.
  struct Snapshot {
    DetectSources src;
    Loaded<std::vector<LaunchEntry>> launch;
    std::shared_ptr<const LaunchLabels> labels;
    Loaded<AppIndex> apps;
    Loaded<std::vector<Proc>> procs;
  };
  Snapshot Read(const Ctx& ctx);

 private:
  const Files& files_;
  Launchd& launchd_;
  Apps& apps_;
  Processes& processes_;
};

}  // namespace corvane::collect::darwin
