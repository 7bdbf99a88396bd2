#pragma once

#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// The collector "root_processes": one item per process that runs as root, with where its
// program lies, its parent, its start, the program's hash, signature and origin, and whether
// the program was deleted or lies where users can write.
class RootProcesses {
 public:
  explicit RootProcesses(Env& env)
      : daemon_(env.daemon),
        files_(env.files),
        processes_(env.processes),
        hashes_(env.hashes),
        targets_(env.targets),
        apps_(env.apps) {}

  Collection Collect(const Ctx& ctx);

 private:
  Item Examine(const Ctx& ctx, const Proc& p, const std::map<int64_t, const Proc*>& byPID);

  const Daemon& daemon_;
  const Files& files_;
  Processes& processes_;
  Hashes& hashes_;
  Targets& targets_;
  Apps& apps_;
};

}  // namespace corvane::collect::darwin
