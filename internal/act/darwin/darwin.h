#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/act/act.h"
#include "internal/base/timeutil.h"
#include "internal/sysexec/sysexec.h"

// The macOS actor: stops and restores launch items with launchctl, ps and kill through the
// command runner, touching only files under the allowed folders of the Mac's root (real or
// simulated), with every path walked without following links.
namespace corvane::act::darwin {

// The folders in which items may be stopped and restored, as glob patterns ("*" is one path
// element).
std::vector<std::string> DefaultAllowed();

struct Options {
  sysexec::Runner* run = nullptr;  // required; not owned, must outlive the actor
  std::function<Time()> now;       // empty: the system clock
  std::vector<std::string> allowed = DefaultAllowed();
  std::string daemon_dir = "/Library/LaunchDaemons";  // the system daemons' property lists
  // The console owner's user id, nullopt when nobody is logged in. Empty: the owner of
  // <root>/dev/console when not 0 (on Linux with root "/": nobody).
  std::function<std::optional<int64_t>()> console_uid;
  // Where the Mac's file system lies. Item paths are macOS paths and records keep them; every
  // file operation on them (and on daemon_dir, dev/console) happens under this root. The
  // quarantine folder and stored paths are the daemon's own paths, never re-rooted.
  std::string root = "/";
  std::string launchctl = "/bin/launchctl";
  std::string ps = "/bin/ps";
  std::string kill = "/bin/kill";
};

// The macOS quarantine actor: launchd through launchctl, processes through ps and kill, all
// run by the runner, so it works the same against a simulated Mac.
class Actor final : public act::Actor {
 public:
  explicit Actor(Options opts);

  Status Restore(const Ctx& ctx, const Record& record) override;
  Result<Record> Stop(const Ctx& ctx, const inventory::Item& item,
                      const std::string& quarantine_dir, const BeforeMove& before_move) override;
  Result<Place> Locate(const Record& record) override;
  // A stop without an intent to write first.
  Result<Record> Stop(const Ctx& ctx, const inventory::Item& item,
                      const std::string& quarantine_dir) {
    return Stop(ctx, item, quarantine_dir, nullptr);
  }

 private:
  std::string Host(const std::string& mac_path) const;
  bool Permitted(const std::string& path) const;
  std::string LabelOf(const std::string& plist_path, const inventory::Item& item) const;
  std::vector<std::string> Domains(int64_t owner, const inventory::Item& item) const;
  std::optional<int64_t> UserOf(int64_t owner, const inventory::Item& item) const;
  void Rebootstrap(const std::vector<std::string>& domains, const std::string& plist_path) const;
  std::vector<int64_t> PidsOf(const Ctx& ctx, const std::string& program,
                              std::optional<int64_t> user) const;

  const Options opts_;
};

// The actor the daemon uses on a Mac (or on a simulated one under root).
std::unique_ptr<Actor> New(sysexec::Runner& run, std::string root = "/");

// Pieces of the actor with no I/O, open to tests.

// Absolute, already clean, and directly inside one of the allowed folders.
bool Permitted(const std::string& path, const std::vector<std::string>& allowed);
// A bootout failure that only says the job was not loaded in that domain.
bool NotLoaded(const sysexec::Output& out);
// A bootstrap failure that only says the job is loaded already.
bool AlreadyLoaded(const sysexec::Output& out);
// Process ids from "ps -axo pid=,comm=" (or "pid=,uid=,comm=" when user is set) whose command
// is exactly program (and whose owner is user), ids 1 and self left out, in listed order.
std::vector<int64_t> ParsePids(std::string_view out, const std::string& program,
                               std::optional<int64_t> user, int64_t self);

}  // namespace corvane::act::darwin
