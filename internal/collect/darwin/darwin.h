#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/timeutil.h"
#include "internal/collect/collect.h"
#include "internal/collect/root.h"
#include "internal/sysexec/sysexec.h"

// The collectors of a Mac, over one environment that reads files under the Mac's root (real or
// simulated) and runs commands through the runner. Each collector walks, then parses; the
// parsers are pure and tested on small fixtures.
namespace corvane::collect::darwin {

// The monotonic clock the caches measure lifetimes with; tests inject their own.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The fields of the collection environment that options may adjust. Production sets only the
// prefixes; the simulated Mac and tests set the rest.
struct Settings {
  std::shared_ptr<sysexec::Runner> runner;  // null: the real runner
  std::string root = "/";                   // where the Mac's files lie
  // The view of those files when it is shared with others (the code-signature checker), so
  // that they share its collection passes; null: a view of its own.
  std::optional<collect::Root> view;
  std::optional<uint32_t> uid;        // null: the effective user id of this process
  Clock clock;                        // null: std::chrono::steady_clock::now
  std::vector<std::string> prefixes;  // extra secret prefixes
};

// An option adjusts the environment after its fields are set and before the collectors are
// built; options apply in the order given.
using Option = std::function<void(Settings&)>;

Option WithSecretPrefixes(std::vector<std::string> prefixes);
Option WithRunner(std::shared_ptr<sysexec::Runner> runner);
Option WithRoot(std::string root);
Option WithRoot(collect::Root root);
Option WithUID(uint32_t uid);
Option WithClock(Clock clock);

// The real command runner.
std::shared_ptr<sysexec::Runner> DefaultRunner();

// The collectors over one shared environment, in the order the agent runs them:
// "persistence" first; the others join as they are built.
std::vector<std::shared_ptr<Collector>> Collectors(std::shared_ptr<collect::Signer> signer,
                                                   const std::vector<Option>& options = {});

// ---- Users, processes and sockets -------------------------------------------------------

struct User {
  std::string name;
  int64_t uid = 0;
  std::string home;
  bool hidden = false;
  bool operator==(const User&) const = default;
};

struct Proc {
  int64_t pid = 0;
  int64_t ppid = 0;
  int64_t uid = 0;
  Time start;  // local time; zero when unreadable
  std::string path;
  std::string name;
  bool operator==(const Proc&) const = default;
};

struct Socket {
  std::string proto;   // "tcp" or "udp"
  std::string family;  // "4", "6", "46" or ""
  std::string local, port;
  std::string foreign, fport;
  std::string state;
  std::string process;
  int64_t pid = 0;
  bool operator==(const Socket&) const = default;
};

std::map<std::string, std::string> ParseDsclList(std::string_view text);
std::vector<std::string> ParseDsclMembers(std::string_view text);
std::vector<Proc> ParsePS(std::string_view text);
std::vector<Socket> ParseNetstat(std::string_view text);
std::vector<Socket> ParseLsof(std::string_view text);

// ---- Applications and receipts -------------------------------------------------------------

struct App {
  std::string path;
  std::string bundle_id;
  std::string name;
  std::string version;
  std::string exec;
  std::string owner;
  bool operator==(const App&) const = default;
};

struct Receipt {
  std::string id;
  std::string version;
  Time date;
  std::string process;
  std::string prefix;
  std::string file;
};

Result<Receipt> ParseReceipt(std::string_view bytes);

// ---- Launch items --------------------------------------------------------------------------

struct LaunchPlist {
  std::string label;
  std::string program;
  std::vector<std::string> program_arguments;
  std::string bundle_program;
  std::string user_name;
  std::string group_name;
  bool run_at_load = false;
  std::string keep_alive;
  bool disabled = false;
  bool scheduled = false;
  bool watch_paths = false;
  bool sockets = false;
  bool mach_services = false;
  std::string limit_load_to;

  // The program the job runs: Program, else the first argument, else BundleProgram.
  const std::string& Executable() const;
};

// XML, binary or the old text form.
Result<LaunchPlist> ParseLaunchPlist(std::string_view bytes);
// The script an interpreter is given: the first field after the program that is an absolute
// path once quotes are stripped; "" when none.
std::string ScriptTarget(const std::vector<std::string>& args);

// ---- Login items, cron, PAM ----------------------------------------------------------------

struct BTMItem {
  std::string uid;
  std::string name;
  std::string developer;
  std::string team_id;
  std::string type;
  std::string disposition;
  std::string identifier;
  std::string url;
  std::string executable;
  std::string bundle_id;
  std::string parent;
};

std::vector<BTMItem> ParseDumpBTM(std::string_view text);
std::vector<std::string> ParseCrontab(std::string_view text);
struct PAMModules {
  std::vector<std::string> modules;
  std::vector<std::string> external;
};
PAMModules ParsePAM(std::string_view text);

// ---- Drivers -------------------------------------------------------------------------------

// One row of the system-extension listing.
struct SysExt {
  std::string category;  // the extension point without "com.apple.system_extension."
  bool enabled = false;
  bool active = false;
  std::string team_id;  // as listed: "-" or "" when there is none
  std::string bundle_id;
  std::string version;
  std::string name;
  std::string state;  // without its brackets, e.g. "activated enabled"
  bool operator==(const SysExt&) const = default;
};

// One element of the system-extension database's "extensions" array.
struct SysExtDBEntry {
  std::string identifier;
  std::string origin_path;
  std::string state;
  std::string team_id;
  bool operator==(const SysExtDBEntry&) const = default;
};

// One loaded kernel extension.
struct Kext {
  std::string bundle_id;
  std::string version;
  std::string uuid;
  bool operator==(const Kext&) const = default;
};

std::vector<SysExt> ParseSystemExtensions(std::string_view text);
Result<std::vector<SysExtDBEntry>> ParseSystemExtensionsDB(std::string_view bytes);
std::vector<Kext> ParseKmutil(std::string_view text);

// ---- Protections ---------------------------------------------------------------------------

// Each reads a tool's output; an empty state means the output said nothing recognisable.
struct CsrutilStatus {
  std::string state;   // "on", "off", "partial" or ""
  std::string detail;  // the output trimmed
};
CsrutilStatus ParseCsrutil(std::string_view text);
std::string ParseSpctlStatus(std::string_view text);  // "on", "off" or ""
std::string ParseFdesetup(std::string_view text);     // "on", "off", "partial" or ""
struct FirewallState {
  std::string state;  // "on", "off" or ""
  std::string mode;   // "on", "block_all", "off" or ""
};
FirewallState ParseFirewall(std::string_view text);
struct XProtectVersion {
  std::string version;  // "" when none
  Time installed;       // zero when unknown
};
XProtectVersion ParseXProtect(std::string_view text);
// The five automatic-update preferences that the property list sets.
Result<std::map<std::string, bool>> ParseSoftwareUpdatePrefs(std::string_view bytes);

// ---- Device management ---------------------------------------------------------------------

// The answer of "profiles status -type enrollment".
struct EnrollmentStatus {
  bool dep = false;  // enrolled via DEP
  bool mdm = false;  // MDM enrolment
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

}  // namespace corvane::collect::darwin
