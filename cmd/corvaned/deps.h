#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/corvaned/startup.h"
#include "internal/act/act.h"
#include "internal/agent/agent.h"
#include "internal/base/error.h"
#include "internal/collect/collect.h"
#include "internal/config/config.h"
#include "internal/platform/platform.h"
#include "internal/power/power.h"

namespace corvane::daemon {

// Everything the agent stands on, built once and in one place from the flags and the
// configuration: the Mac (the command runner and the view of its files, the simulated one in
// development mode), the code-signature checker, the collectors, the actor, the probes, the
// power events and the file watcher. Nothing below picks a default of its own.
struct Deps {
  platform::Mac mac;
  std::shared_ptr<collect::Signer> signer;
  std::vector<std::shared_ptr<collect::Collector>> collectors;
  std::shared_ptr<act::Actor> actor;  // none in development mode without --allow-actions
  std::function<std::map<std::string, bool>()> permissions;
  std::function<std::string()> computer_name;
  std::function<Result<std::unique_ptr<agent::FileWatcher>>()> new_watcher;
  // The power events over the platform's source, one watcher for the daemon's life.
  std::shared_ptr<power::Watcher> power;
  std::function<Status(power::Handler)> power_watch;
  std::function<void()> power_detach;
  // The folders to watch, as host paths; empty on the real Mac: the configuration's.
  std::function<std::vector<std::string>(const config::Config&)> watch_dirs;

  static Result<Deps> Create(const Flags& flags, const config::Config& cfg);

  // The agent's options over these, for the given configuration and store.
  agent::AgentOptions ForAgent(const Flags& flags, const config::Config& cfg,
                               store::Store* store) const;
};

}  // namespace corvane::daemon
