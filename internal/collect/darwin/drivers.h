#pragma once

#include <map>
#include <string>

#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// The collector "drivers": system extensions as the system-extension facility lists them, and
// loaded kernel extensions with their bundles on disk.
class Drivers {
 public:
  explicit Drivers(Env& env)
      : files_(env.files), commands_(env.commands), apps_(env.apps), targets_(env.targets) {}

  Collection Collect(const Ctx& ctx);

 private:
  Collection SystemExtensions(const Ctx& ctx);
  Collection KernelExtensions(const Ctx& ctx);
  // The installed bundle of a kernel extension; the last match of both folders wins.
  void FindBundle(const std::string& bundle_id, Item& it);

  const Files& files_;
  const Commands& commands_;
  Apps& apps_;
  Targets& targets_;
};

}  // namespace corvane::collect::darwin
