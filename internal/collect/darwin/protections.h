#pragma once

#include <string>
#include <vector>

#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// The collector "protections": the state of SIP, Gatekeeper, FileVault, the application
// firewall, the five automatic-update settings and XProtect, one item each. Read only.
class Protections {
 public:
  explicit Protections(Env& env) : files_(env.files), commands_(env.commands) {}

  Collection Collect(const Ctx& ctx);

 private:
  // The standard output of one status tool; a failure that printed nothing is a problem and
  // answers "".
  std::string RunStatus(const Ctx& ctx, Collection& c, const std::string& program,
                        const std::vector<std::string>& args);
  std::map<std::string, bool> UpdatePrefs(Collection& c);
  Item XProtect(const Ctx& ctx, Collection& c);

  const Files& files_;
  const Commands& commands_;
};

}  // namespace corvane::collect::darwin
