#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/strings.h"  // AppleScriptString
#include "internal/notify/channel.h"
#include "internal/sysexec/sysexec.h"

namespace corvane::notify {

// A macOS notification on the Mac's screen, posted with AppleScript as the console's user,
// for when the desktop app is not there to post its own.
class Native : public Channel {
 public:
  using RunFunc = std::function<Status(const Ctx& ctx, const std::string& program,
                                       const std::vector<std::string>& args)>;

  // When it answers true (the app is subscribed) Send posts nothing. May be empty.
  std::function<bool()> has_subscribers;
  // Runs a program and waits for it; its output is discarded.
  RunFunc run;
  std::string device;
  // The system the daemon runs on; the channel acts only on "darwin".
  std::string goos;
  // The effective user and the owner of /dev/console (nullopt when it cannot be examined);
  // replaceable so the console-user path can be exercised anywhere.
  std::function<uid_t()> euid;
  std::function<std::optional<uid_t>()> console_owner;

  std::string Name() const override { return "native"; }
  Status Send(const Ctx& ctx, const Alert& alert) override;
  Status Test(const Ctx& ctx) override;

  // The program and arguments that run the script: through "launchctl asuser" when running as
  // root with a user at the console, else osascript directly.
  std::pair<std::string, std::vector<std::string>> OsascriptCommand(
      const std::string& script) const;

 private:
  Status Fallback(const Ctx& ctx, const std::string& title, const std::string& body) const;
};

// The native channel with the running system's name, the process's user and console, and a
// run of 10 seconds at most through runner (which must outlive the channel's use).
std::shared_ptr<Native> NewNative(std::function<bool()> has_subscribers, std::string device,
                                  std::shared_ptr<sysexec::Runner> runner);

// The first n pieces of text split at line feeds, joined again with line feeds.
std::string FirstLines(std::string_view text, size_t n);

}  // namespace corvane::notify
