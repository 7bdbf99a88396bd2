#pragma once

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

}  // namespace corvane::agent
