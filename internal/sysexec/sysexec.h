#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

// Runs system commands without a shell, with a time limit and a clean environment, keeping
// both outputs beside any error. Everything that runs a program holds the Runner interface, so
// tests and the simulated Mac can answer in place of the real programs.
namespace corvane::sysexec {

// What a run produced. The output is kept in every case, also beside an error, so callers can
// parse what a failing program printed.
struct Output {
  std::string out;  // everything written on standard output
  std::string err;  // everything written on standard error
  int code = 0;     // exit status; -1 when a signal ended it; 0 on time-out or start failure
  // Set when the run failed:
  //   kExit    "<program>: exit <code>: <first stderr line>" (or without ": <line>"),
  //            exit_status = code;
  //   kTimeout "<program>: timed out after <limit>" (also when the caller's context ended);
  //   otherwise "<program>: <system message>" when it could not be started (the code follows
  //   the system error: kNotExist for a missing program, kPermission, else kOther) or its
  //   output could not be collected (kOther, also when the output stayed open 1 second after
  //   a successful end).
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// Runs a system command. Callers hold this interface so tests and the simulated Mac can answer
// in place of the real programs.
class Runner {
 public:
  virtual ~Runner() = default;
  // A limit of zero or less means 10 seconds.
  virtual Output Run(const Ctx& ctx, Duration limit, const std::string& program,
                     const std::vector<std::string>& args) = 0;
};

inline constexpr Duration kDefaultLimit = std::chrono::seconds(10);

// The real runner: posix_spawn, no shell, standard input from /dev/null, the environment of
// ChildEnvironment(), the program alone killed when the limit passes, then at most 1 second
// more for its output streams to close.
class Exec : public Runner {
 public:
  Output Run(const Ctx& ctx, Duration limit, const std::string& program,
             const std::vector<std::string>& args) override;
};

// The environment a child sees: this process's environment in its order without LANG, PATH,
// LC_ALL, LC_MESSAGES, the dynamic-loader variables (DYLD_* named ones, LD_PRELOAD,
// LD_LIBRARY_PATH, LD_AUDIT) and every hidden variable, then "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
// "LANG=C", "LC_ALL=C".
std::vector<std::string> ChildEnvironment();

// Names of variables that hold the daemon's secrets (those set from secrets.env, those the
// configuration names for passwords and tokens): never passed to a child.
void HideFromChildren(const std::vector<std::string>& names);

}  // namespace corvane::sysexec
