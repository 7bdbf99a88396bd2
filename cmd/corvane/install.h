#pragma once

// Installing and removing the daemon's launchd service: the files, the binary, launchctl.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/sysexec/sysexec.h"

namespace corvane::cli {

inline constexpr std::string_view kDaemonLabel = "dev.pelmor.corvane.desktopd";
inline constexpr std::string_view kAppLabel = "dev.pelmor.corvane.desktop";
inline constexpr std::string_view kDaemonPlistPath =
    "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist";
inline constexpr std::string_view kAppPlistPath =
    "/Library/LaunchAgents/dev.pelmor.corvane.desktop.plist";
inline constexpr std::string_view kConfigPath = "/etc/corvane/config.yaml";
inline constexpr std::string_view kDaemonBin =
    "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd";
inline constexpr std::string_view kLogDir = "/var/log/corvane";
inline constexpr std::string_view kDataDir = "/Library/Application Support/Corvane";
inline constexpr std::string_view kDefaultBinSrc =
    "/Applications/Corvane.app/Contents/Helpers/corvaned";
inline constexpr std::string_view kDefaultAppBin =
    "/Applications/Corvane.app/Contents/MacOS/Corvane";
inline constexpr std::string_view kLaunchctl = "/bin/launchctl";

// One request to the daemon (method, params or null, result or null).
using CallFunc = std::function<Status(std::string_view method, const Json* params, Json* result)>;
// Runs a program to its end; fails when it cannot start or exits non-zero.
using RunCommandFunc =
    std::function<Status(const std::string& program, const std::vector<std::string>& args)>;

// The settings of one installation. The operations are the seams to launchd, the socket and
// the signature checker.
struct InstallOptions {
  std::string root = "/";  // where the files go; "/" for a real installation
  std::string daemon_bin = std::string(kDaemonBin);
  std::string daemon_src;  // the binary to copy; empty: none
  // The maker's signature test, run on the copy about to be installed (real installation only).
  std::function<Status(const std::string& path)> verify_src;
  std::string app_bin = std::string(kDefaultAppBin);
  bool launchctl = true;
  bool no_baseline = false;
  std::string device_name;
  std::string socket;
  RunCommandFunc run_command;
  std::function<bool(const std::string& path, Duration timeout)> wait_for_sock;
  std::function<bool(const std::string& label)> loaded;
  Duration pause = std::chrono::milliseconds(250);

  // Seams of this build for tests: where "/" lies (empty: this machine's own) and the
  // effective user (null: geteuid).
  std::string fsroot;
  std::function<uid_t()> euid;
};

// The installation steps, in order; reports go to out, the daemon is reached through call.
Status InstallWith(const InstallOptions& o, std::ostream& out, const CallFunc& call);

// Copies the binary through a temporary ".corvaned-*" file beside the destination, made 0755
// (root-owned when run as root), checked with verify (when set) and renamed into place. Nothing
// is left behind on failure.
Status InstallBinary(const std::string& source, const std::string& destination,
                     const std::function<Status(const std::string& temporary)>& verify,
                     bool as_root);

// The binary's signature must be "signed" by the maker's team. The checker runs its tools
// through runner on files under fsroot (empty: this machine).
Status VerifyOwnSignature(const std::string& path, const std::string& shown,
                          std::shared_ptr<sysexec::Runner> runner, const std::string& fsroot);

// Unloads (when loaded) and loads the daemon's service.
Status Reload(const std::string& plist, const InstallOptions& o);

// "launchctl print system/<label>" exits 0.
bool ServiceLoaded(sysexec::Runner& runner, const std::string& label);
// Runs the program through runner, passing its output on to out and err.
Status RunCommand(sysexec::Runner& runner, std::ostream& out, std::ostream& err,
                  const std::string& program, const std::vector<std::string>& args);
// True as soon as a connection to the socket succeeds, false once timeout has passed.
bool WaitForSocket(const std::string& path, Duration timeout);

struct UninstallOptions {
  std::string root = "/";
  bool yes = false;
  bool launchctl = true;
  RunCommandFunc run_command;
  std::string fsroot;
  std::function<uid_t()> euid;
};

// Tells the daemon, unloads the service, removes the binary and both lists; data and
// configuration stay. Without yes, asks on in first.
Status Uninstall(const UninstallOptions& o, std::istream& in, std::ostream& out, std::ostream& err,
                 const CallFunc& call);

}  // namespace corvane::cli
