#pragma once

// Installing, restarting and removing the daemon's service from the app: fixed shell commands
// run with administrator rights, only from the installed copy of the app, so that the
// privileged commands always run the tool that belongs to it. The process that asks for the
// rights sits behind PrivilegedRunner (osascript on Apple, pkexec on Linux).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corvane::app {

inline constexpr const char* kInstalledDaemonPath =
    "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd";
inline constexpr const char* kDaemonPlistPath =
    "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist";
inline constexpr const char* kApplicationsCopyPath = "/Applications/Corvane.app";
inline constexpr const char* kToolInBundle = "Contents/Helpers/corvane";
inline constexpr const char* kDaemonLabel = "dev.pelmor.corvane.desktopd";

// Both service files are in place (under root, "/" by default).
bool isServiceInstalled(const std::string& root = "/");
// The bundle at this location, links resolved, is the installed copy (at installedPath).
bool isInApplicationsFolder(const std::string& bundlePath,
                            std::string_view installedPath = kApplicationsCopyPath);
// -1, 0 or 1: dotted versions compared as numbers, a missing or unreadable part counting 0.
int compareVersions(std::string_view a, std::string_view b);
// The text in single quotes for a POSIX shell.
std::string shellQuote(std::string_view text);
// The AppleScript that runs command with administrator rights behind a prompt.
std::string privilegedScript(std::string_view command, std::string_view prompt);
// The owner's text for a failed privileged command's error output.
std::string installErrorDescription(std::string_view output);
std::string wrongCopyMessage();

// The three fixed commands, built from the installed copy's own paths only.
std::string installCommand();
std::string restartCommand();
std::string uninstallCommand();

// Runs a command with administrator rights behind the system's password dialog. done gets
// the command's error output on failure (exit_status set), or a launch error; on the GUI
// thread, later.
class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  virtual void run(const std::string& command, const std::string& prompt,
                   std::function<void(Status)> done) = 0;
};

// The service operations as the store calls them: each refuses at once, before any process
// is started, unless the app runs from its installed copy.
class ServiceInstaller {
 public:
  ServiceInstaller(PrivilegedRunner& runner, std::string bundlePath)
      : runner_(runner), bundlePath_(std::move(bundlePath)) {}

  bool inApplicationsFolder() const { return isInApplicationsFolder(bundlePath_); }
  void install(std::function<void(Status)> done);
  void restart(std::function<void(Status)> done);
  void uninstall(std::function<void(Status)> done);

 private:
  void runChecked(const std::string& command, const std::string& prompt,
                  std::function<void(Status)> done);

  PrivilegedRunner& runner_;
  std::string bundlePath_;
};

}  // namespace corvane::app
