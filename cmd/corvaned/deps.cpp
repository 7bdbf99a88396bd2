#include "cmd/corvaned/deps.h"

#include "internal/act/darwin/darwin.h"
#include "internal/rules/rules.h"
#include "internal/signer/signer.h"

namespace corvane::daemon {

Result<Deps> Deps::Create(const Flags& flags, const config::Config& cfg) {
  // The simulated Mac, in development mode only.
  TRY_ASSIGN(std::vector<collect::darwin::Option> sim, platform::SimOptions(flags.dev));
  Deps d;
  d.mac = platform::MacOf(sim);
  d.signer = signer::NewWithRunner(d.mac.runner, d.mac.root);
  d.collectors = platform::Collectors(d.mac, d.signer, rules::SecretPrefixes(cfg));
  if (!flags.dev || flags.allow_actions)
    d.actor = act::darwin::New(*d.mac.runner, d.mac.root.Dir());
  d.permissions = platform::PermissionsProbe(d.mac.root);
  d.computer_name = [runner = d.mac.runner] { return platform::ComputerName(*runner); };
  d.new_watcher = agent::NewFileWatcher;
  d.power = std::make_shared<power::Watcher>(power::PlatformSource());
  d.power_watch = [w = d.power](power::Handler h) { return w->Watch(std::move(h)); };
  d.power_detach = [w = d.power] { w->Detach(); };
  const collect::Root root = d.mac.root;
  if (!root.IsReal()) {
    // Watch the simulated folders, so that a file dropped there raises the alarm.
    d.watch_dirs = [root](const config::Config& c) {
      std::string users = root.Host("/Users");
      std::vector<std::string> out;
      for (auto& dir : config::WatchDirectoriesIn(c, users)) {
        out.push_back(dir.starts_with(users + "/") ? dir : root.Host(dir));
      }
      return out;
    };
  }
  return d;
}

agent::AgentOptions Deps::ForAgent(const Flags& flags, const config::Config& cfg,
                                   store::Store* store) const {
  agent::AgentOptions ao;
  ao.config = cfg;
  ao.store = store;
  ao.collectors = collectors;
  ao.actor = actor;
  ao.data_dir = flags.data;
  ao.config_path = flags.config_path;
  ao.dev = flags.dev;
  ao.permissions = permissions;
  ao.computer_name = computer_name;
  ao.runner = mac.runner;
  ao.new_watcher = new_watcher;
  ao.power_watch = power_watch;
  ao.power_detach = power_detach;
  ao.watch_dirs = watch_dirs;
  return ao;
}

}  // namespace corvane::daemon
