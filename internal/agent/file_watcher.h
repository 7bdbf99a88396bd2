#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace corvane::agent {

// One change in a watched folder (the folder itself or an entry directly in it).
struct FileEvent {
  std::string path;
  bool attribute_only = false;  // a change of mode, owner or times and nothing else
};

// Tells of changes in folders, each watched by itself (not its sub-folders): inotify on Linux,
// kqueue on macOS.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  virtual Status Add(const std::string& dir) = 0;
  // Waits up to timeout for events; an empty list when none came. An error when the watcher
  // failed; code kCanceled when ctx ended.
  virtual Result<std::vector<FileEvent>> Wait(const Ctx& ctx, Duration timeout) = 0;
};

Result<std::unique_ptr<FileWatcher>> NewFileWatcher();

// What one slice of a wait read: nothing yet (empty), events, or the watcher's failure.
using WaitSlice = std::function<Result<std::vector<FileEvent>>(std::chrono::milliseconds most)>;
// The wait of both watchers: slices of at most 100 ms, so that the end of ctx is noticed
// quickly, until one reads events or timeout has passed.
Result<std::vector<FileEvent>> WaitInSlices(const Ctx& ctx, Duration timeout,
                                            const WaitSlice& slice);

}  // namespace corvane::agent
