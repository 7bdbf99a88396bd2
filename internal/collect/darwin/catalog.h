#pragma once

// Catalog detection and the pure halves of the management and remote-access collectors:
// what a catalog entry's patterns found on the machine, the readers of the "profiles" outputs
// and the recogniser of remote sessions. Private to the collectors.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/collect/darwin/darwin.h"
#include "internal/collect/lists/lists.h"
#include "internal/inventory/inventory.h"

namespace corvane::collect::darwin {

// What detection found for one catalog entry.
struct presence {
  std::vector<std::string> paths;    // existing files matching the path patterns, sorted
  std::vector<std::string> labels;   // launch-item labels matching, sorted
  std::vector<std::string> bundles;  // application bundles whose identifier matches, sorted
  std::vector<Proc> procs;           // matching processes, in process-list order

  bool found() const;
  // The first bundle, else the first path, else the first process path; "" when none.
  std::string mainPath() const;
  // "paths", "launchd_labels", "bundles" when present; "running" always; "pids" when running.
  void meta(std::map<std::string, std::string>& m) const;
};

// What detection reads: the launch items' labels, the applications, the processes, and the
// expansion of a path pattern against the file system.
struct detectSources {
  std::vector<std::string> labels;
  const std::vector<App>* apps = nullptr;
  const std::vector<Proc>* procs = nullptr;
  std::function<std::vector<std::string>(const std::string&)> glob;
};

// The label a launch item answers to: its Label, else its file name without ".plist".
std::string launchLabel(std::string_view label, std::string_view plist_path);
// Paths under the system's own locations, where a catalog name is the system's, not a product.
bool appleSystemPath(std::string_view path);
// Detection of one entry over its sources. Never fails.
presence detectIn(const lists::Entry& entry, const detectSources& src);

// Expands a path pattern, one element at a time, through a folder lister (sorted names, none
// when unreadable) and an existence test that does not follow a final link. A pattern without
// wildcards yields itself when it exists; a malformed one yields nothing.
std::vector<std::string> expandGlob(
    std::string_view pattern,
    const std::function<std::optional<std::vector<std::string>>(const std::string&)>& list,
    const std::function<bool(const std::string&)>& exists);

// The item a found entry makes: kind, key, name, presence meta, path and the target of its first
// process. Signature and origin are the caller's.
inventory::Item presenceItem(std::string_view kind, const lists::Entry& entry, const presence& p);

// ---- management ----------------------------------------------------------------------------

// The answer of "profiles status -type enrollment".
struct EnrollmentStatus {
  bool dep = false;
  bool mdm = false;
  std::string detail;
  std::string server;
  bool operator==(const EnrollmentStatus&) const = default;
};

// One configuration profile of "profiles list -all".
struct Profile {
  std::string scope;  // a user name, or a machine-level scope beginning with "_"
  std::string identifier;
  std::string name;
  std::string uuid;
  std::string org;
  std::string installed;
  std::string type;
  bool operator==(const Profile&) const = default;
};

EnrollmentStatus ParseProfilesStatus(std::string_view text);
std::vector<Profile> ParseProfilesList(std::string_view text);

// The "mdm_enrollment" item of a status, none when neither DEP nor MDM enrolment is on.
std::optional<inventory::Item> enrollmentItem(const EnrollmentStatus& s);
// The "mdm_profile" item of a profile; none for a profile without identity and for the system's
// own managed settings.
std::optional<inventory::Item> profileItem(const Profile& p);

// ---- remote access -------------------------------------------------------------------------

// How a listening socket's bind address is written: "*" is "::" for IPv6 only, else "0.0.0.0".
std::string BindAddress(std::string_view local, std::string_view family);
// Whether a foreign address is this machine itself.
bool Loopback(std::string_view address);
// The listening sockets of a tool's processes: "proto:bind:port", sorted, unique.
std::vector<std::string> listening(const std::set<int64_t>& pids,
                                   const std::vector<Socket>& sockets);
// The sessions in progress through one tool: established incoming connections on its ports
// (owned by its processes when it has any), else its first session process.
std::vector<inventory::Item> sessions(std::string_view tool, std::string_view name,
                                      const std::vector<int>& ports, const std::set<int64_t>* pids,
                                      const std::vector<std::string>& session_patterns,
                                      const std::vector<Socket>& sockets,
                                      const std::vector<Proc>& procs);

}  // namespace corvane::collect::darwin
