#include "Corvane/core/single_instance.h"

#include <cstdio>

namespace corvane::app {

namespace {

LaunchDecision decide(const SingleInstanceInput& in, RunningCopies& copies) {
  const std::vector<RunningCopy> others = copies.others();
  // The installed copy, also when started through a link to it, takes over from every other.
  if (isInApplicationsFolder(in.bundlePath, in.installedPath)) {
    for (const RunningCopy& c : others) copies.terminate(c);
    return LaunchDecision::proceed;
  }
  if (!in.installedExists) return LaunchDecision::proceed;
  // Another copy counts as the installed one only by its literal path.
  for (const RunningCopy& c : others) {
    if (c.bundlePath && *c.bundlePath == in.installedPath) {
      copies.activate(c);
      return LaunchDecision::exitNow;
    }
  }
  return LaunchDecision::handOver;
}

void report(const Status& st) {
  if (!st) std::fprintf(stderr, "Corvane: %s\n", st.error().message().c_str());
}

}  // namespace

LaunchDecision ensureSingleInstance(const SingleInstanceInput& in, RunningCopies& copies) {
  if (in.mock || in.bundleIdentifier.empty()) return LaunchDecision::proceed;
  const Status locked = copies.lock();
  report(locked);
  const LaunchDecision d = decide(in, copies);
  if (d != LaunchDecision::exitNow && locked) report(copies.join());
  return d;
}

}  // namespace corvane::app
