#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/collect/darwin/catalog.h"
#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// The collector "remote": the means of taking control of this Mac from afar that are installed
// or switched on (remote-control tools of the catalog, the system's own remote services) and
// the sessions open through them now.
class Remote {
 public:
  explicit Remote(Env& env)
      : commands_(env.commands),
        files_(env.files),
        processes_(env.processes),
        apps_(env.apps),
        targets_(env.targets),
        detector_(env) {}

  Collection Collect(const Ctx& ctx);
  // Whether launchd has the job loaded in the system domain ("launchctl print"); any failure,
  // a missing job as much as a missing program, is "no".
  bool LaunchdLoaded(const Ctx& ctx, const std::string& label);

 private:
  const Commands& commands_;
  const Files& files_;
  Processes& processes_;
  Apps& apps_;
  Targets& targets_;
  Detector detector_;
};

// How a listening socket's bind address is written: "*" is "::" for IPv6 only, else "0.0.0.0".
std::string BindAddress(std::string_view local, std::string_view family);
// Whether a foreign address is this machine itself.
bool Loopback(std::string_view address);
// The listening sockets of a tool's processes: "proto:bind:port", sorted, unique.
std::vector<std::string> Listening(const std::set<int64_t>& pids,
                                   const std::vector<Socket>& sockets);
// The sessions in progress through one tool: established incoming connections on its ports
// (owned by its processes when it has any), else its first session process.
Items Sessions(std::string_view tool, std::string_view name, const std::vector<int>& ports,
               const std::set<int64_t>* pids, const std::vector<std::string>& session_patterns,
               const std::vector<Socket>& sockets, const std::vector<Proc>& procs);

}  // namespace corvane::collect::darwin
