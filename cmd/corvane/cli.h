#pragma once

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/json.h"
#include "internal/inventory/inventory.h"
#include "internal/sysexec/sysexec.h"

// The command-line tool `corvane`: one command per run, driving the daemon over its socket.
namespace corvane::cli {

inline constexpr std::string_view kDefaultSocket = "/var/run/corvane/corvaned.sock";

// The usage text, every line ended by a line feed.
std::string Usage();

// Looks an environment variable up; nullopt when unset.
using Getenv = std::function<std::optional<std::string>(const std::string& name)>;
Getenv ProcessEnv();

// The socket path: --socket, else CORVANE_SOCKET, else with --dev "corvaned.sock" in $TMPDIR
// (or /tmp), else the system path.
std::string SocketPath(const std::string& socket, bool dev, const Getenv& getenv);

// Two-space indented JSON with sorted keys and "<", ">", "&" escaped, then a line feed.
void PrintJSON(std::ostream& out, const Json& value);
// A list of alerts as the daemon sent it; null stays absent.
Result<std::optional<std::vector<inventory::Alert>>> DecodeAlerts(const Json& j);
// The text listing of alerts shared by the commands.
void PrintAlerts(std::ostream& out, const std::vector<inventory::Alert>& alerts);

// What the commands reach of the machine besides the socket; tests replace each part.
struct System {
  Getenv getenv = ProcessEnv();
  std::istream* in = nullptr;               // uninstall's confirmation; null: standard input
  std::shared_ptr<sysexec::Runner> runner;  // launchctl, open, codesign; null: the real one
  std::string fsroot;                       // where "/" lies for (un)install; empty: here
  std::function<uid_t()> euid;              // null: geteuid
  std::function<bool(const std::string& path, Duration timeout)> wait_for_socket;  // null: real
  Duration pause = std::chrono::milliseconds(250);  // install's waits between launchctl calls
};

// Runs one command line (the arguments after the program name). Reports go to out; usage
// after an unknown command, flag complaints and the final "corvane: <error>" go to err.
// Returns the process's exit status: 0, or 1 after a failure.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const System& sys);
inline int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Getenv& getenv = ProcessEnv()) {
  System sys;
  sys.getenv = getenv;
  return Run(args, out, err, sys);
}

}  // namespace corvane::cli
