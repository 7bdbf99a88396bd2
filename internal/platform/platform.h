#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/collect/collect.h"
#include "internal/collect/darwin/darwin.h"
#include "internal/collect/root.h"
#include "internal/sysexec/sysexec.h"

// The platform wired for the daemon and the tool: the collectors, permissions and computer name
// of this Mac, or of a simulated Mac (a folder standing for "/" with recorded command outputs)
// for development and tests.
namespace corvane::platform {

using collect::darwin::Option;

// The Mac the daemon and the tool look at: the command runner and the view of its files, chosen
// once and shared by the collectors, the code-signature checker, the actor and the probes (the
// checker's stats then fall within the collectors' passes).
struct Mac {
  std::shared_ptr<sysexec::Runner> runner;
  collect::Root root;
};

// The Mac the options name (a simulated one gives its runner and root); this Mac, with the real
// runner, for what they leave unset.
Mac MacOf(const std::vector<Option>& options = {});

// The collectors of the Mac, in the order the agent runs them, over the given code-signature
// checker. Further options (uid, clock) apply before the Mac's runner and root.
std::vector<std::shared_ptr<collect::Collector>> Collectors(
    const Mac& mac, std::shared_ptr<collect::Signer> signer,
    const std::vector<std::string>& extra_prefixes, const std::vector<Option>& options = {});

// {"full_disk": whether the TCC database can be opened for reading}. Never fails.
std::map<std::string, bool> Permissions(const collect::Root& root);
// The same question, the root's folder opened once: the daemon asks it on every status. Each
// call still opens the file, since the right can be granted or taken away at any moment.
std::function<std::map<std::string, bool>()> PermissionsProbe(const collect::Root& root);

// The computer's name from scutil (through the runner, 5 seconds at most), else the host name.
std::string ComputerName(sysexec::Runner& runner);

// The simulated Mac named by CORVANE_SIMROOT: its root and its replay runner. Honoured only
// when allowed (the daemon's development mode; the tool's stand-alone scan always); otherwise,
// or when the variable is empty, no options.
Result<std::vector<Option>> SimOptions(bool allowed);
// The same for a given folder.
Result<std::vector<Option>> SimRootOptions(const std::string& root);

// One recorded answer of the simulated Mac.
struct SimCommand {
  std::vector<std::string> argv;  // fnmatch patterns: the program, then each argument
  std::string out;                // standard output (from "stdout" or "stdout_file")
  std::string err;                // standard error (from "stderr" or "stderr_file")
  // The fixtures, relative to <root>/.sim, read again on every run so that a test can change
  // the machine while the daemon runs; empty for inline answers.
  std::string out_file, err_file;
  // In both, "${N}" stands for the N-th argument.
  int exit = 0;
  Duration delay{};
  int write_arg = -1;      // the argv position that names the file to write
  std::string write_from;  // the fixture copied there, relative to <root>/.sim
};

// Answers commands from <root>/.sim/commands.yaml instead of running anything. The first entry
// whose patterns match the program and every argument wins; none gives exit 127 and
// "sim: no such command". Every call is counted and the most recent kKeptCalls are kept, so a
// daemon that replays for weeks does not grow.
class SimRunner : public sysexec::Runner {
 public:
  static Result<std::shared_ptr<SimRunner>> Load(const std::string& root);
  SimRunner(std::string root, std::vector<SimCommand> commands);

  sysexec::Output Run(const Ctx& ctx, Duration limit, const std::string& program,
                      const std::vector<std::string>& args) override;

  static constexpr size_t kKeptCalls = 1000;

  struct Call {
    std::string program;
    std::vector<std::string> args;
  };
  // The kept calls, oldest first.
  std::vector<Call> Calls() const;
  // Every call of that program so far.
  size_t CountCalls(const std::string& program) const;

 private:
  std::string root_;
  std::vector<SimCommand> commands_;
  mutable std::mutex mu_;
  std::deque<Call> calls_;                // Guarded by mu_.
  std::map<std::string, size_t> counts_;  // Guarded by mu_.
};

}  // namespace corvane::platform
