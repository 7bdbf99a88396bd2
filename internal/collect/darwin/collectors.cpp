// The collectors of this Mac, in their fixed order, over one shared environment.
#include "internal/collect/darwin/drivers.h"
#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/management.h"
#include "internal/collect/darwin/network.h"
#include "internal/collect/darwin/persistence.h"
#include "internal/collect/darwin/protections.h"
#include "internal/collect/darwin/remote.h"
#include "internal/collect/darwin/rights.h"
#include "internal/collect/darwin/rootprocs.h"
#include "internal/collect/darwin/secrets.h"
#include "internal/collect/darwin/software.h"

namespace corvane::collect::darwin {

std::vector<std::shared_ptr<Collector>> Collectors(std::shared_ptr<collect::Signer> signer,
                                                   const std::vector<Option>& options) {
  Settings s;
  for (const auto& o : options) {
    if (o) o(s);
  }
  auto env = std::make_shared<Env>(std::move(signer), s);
  // Each collector holds the environment its views point into for as long as it lives. Each
  // run is one pass over the files: what it learns of them is kept for that run only.
  auto guard = [&env](std::string name, auto collector) -> std::shared_ptr<Collector> {
    return std::make_shared<Guarded>(std::move(name), [env, collector](const Ctx& ctx) {
      auto pass = env->files.Root().Begin();
      return collector->Collect(ctx);
    });
  };
  return {
      guard("persistence", std::make_shared<Persistence>(*env)),
      guard("root_processes", std::make_shared<RootProcesses>(*env)),
      guard("drivers", std::make_shared<Drivers>(*env)),
      guard("management", std::make_shared<Management>(*env)),
      guard("remote", std::make_shared<Remote>(*env)),
      guard("network", std::make_shared<Network>(*env)),
      guard("accounts", std::make_shared<AccountRights>(*env)),
      guard("protections", std::make_shared<Protections>(*env)),
      guard("software", std::make_shared<Software>(*env)),
      guard("secrets", std::make_shared<Secrets>(*env)),
  };
}

}  // namespace corvane::collect::darwin
