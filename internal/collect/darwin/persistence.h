#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// The collector "persistence": start-up items. Launch daemons and agents, privileged helpers,
// login items, cron, periodic and legacy start-up files, authorization plug-ins and PAM.
class Persistence {
 public:
  explicit Persistence(Env& env)
      : daemon_(env.daemon),
        files_(env.files),
        commands_(env.commands),
        accounts_(env.accounts),
        apps_(env.apps),
        launchd_(env.launchd),
        hashes_(env.hashes),
        targets_(env.targets) {}

  Collection Collect(const Ctx& ctx);

 private:
  Collection LaunchItems(const Ctx& ctx);
  using OriginsOnce = std::function<const Apps::Origins&()>;
  // Fills it; the problem the entry met, if any.
  std::optional<Error> LaunchItem(const Ctx& ctx, const LaunchEntry& e,
                                  const std::set<std::string>& labels, const OriginsOnce& origins,
                                  Item& it);
  Collection Helpers(const Ctx& ctx);
  Collection LoginItems(const Ctx& ctx);
  Collection Crons(const Ctx& ctx);
  Collection FileSet(const Ctx& ctx, std::string_view kind, const std::vector<std::string>& folders,
                     const std::vector<std::string>& files);
  Collection AuthPlugins(const Ctx& ctx);
  Collection Pam(const Ctx& ctx);

  const Daemon& daemon_;
  const Files& files_;
  const Commands& commands_;
  Accounts& accounts_;
  Apps& apps_;
  Launchd& launchd_;
  Hashes& hashes_;
  Targets& targets_;
};

// Helpers of the launch-item and start-up parsers.
std::string StripParen(std::string_view text);
bool IsInterpreter(std::string_view program);
// The path of a "file://" URL, percent-decoded; any other text as it is.
std::string FileURLPath(std::string_view url);
// The cron lines of a crontab's text as items.
Items CronItems(std::string_view text, const std::string& owner, const std::string& path);

}  // namespace corvane::collect::darwin
