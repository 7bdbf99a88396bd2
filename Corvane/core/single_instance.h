#pragma once

// One copy of the app per user, and the installed one wins: the rule the app applies at
// launch, over the list of the other running copies (the running-application list on Apple,
// a per-user folder of local servers on Linux).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/core/installer.h"
#include "internal/base/error.h"

namespace corvane::app {

inline constexpr const char* kBundleIdentifier = "dev.pelmor.corvane.desktop";

struct RunningCopy {
  std::string handle;                     // how the list names the copy
  std::optional<std::string> bundlePath;  // as the copy reports it, links not resolved
};

class RunningCopies {
 public:
  virtual ~RunningCopies() = default;
  // The other copies of this app running for this user, in the order the system gives.
  virtual std::vector<RunningCopy> others() = 0;
  // Both ask and return without waiting for the other copy.
  virtual void terminate(const RunningCopy& copy) = 0;
  virtual void activate(const RunningCopy& copy) = 0;
  // Around looking at the others and joining them, so that a copy started at the same moment
  // waits; where the system keeps the list itself there is nothing to do.
  virtual Status lock() { return Ok(); }
  // From now on this copy is in the others' lists; lets go of the lock.
  virtual Status join() { return Ok(); }

  // What another copy asks of this one, where the system does not do it by itself.
  std::function<void()> onTerminate;
  std::function<void()> onActivate;
};

enum class LaunchDecision {
  proceed,   // go on launching
  exitNow,   // the installed copy runs and was brought forward: end with status 0 at once
  handOver,  // open the installed copy, go on launching, and quit once it has been opened
};

struct SingleInstanceInput {
  bool mock = false;
  std::string bundleIdentifier = kBundleIdentifier;  // empty: the rule is skipped
  std::string bundlePath;                            // this copy's own
  std::string installedPath = kApplicationsCopyPath;
  // Whether anything exists at the installed path.
  bool installedExists = false;
};

// Applies the rule: terminates or brings forward other copies as it says, and joins the list
// unless this copy is to end. A list that cannot be locked or joined does not stop the launch.
LaunchDecision ensureSingleInstance(const SingleInstanceInput& in, RunningCopies& copies);

}  // namespace corvane::app
