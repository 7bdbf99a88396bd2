#include "cmd/corvaned/deps.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::daemon {
namespace {

const std::string kSimMac = std::string(CORVANE_SOURCE_DIR) + "/examples/simmac";

struct SimRootVar {
  explicit SimRootVar(const std::string& v) {
    if (v.empty()) {
      ::unsetenv("CORVANE_SIMROOT");
    } else {
      ::setenv("CORVANE_SIMROOT", v.c_str(), 1);
    }
  }
  ~SimRootVar() { ::unsetenv("CORVANE_SIMROOT"); }
};

// What the wiring builds follows the flags: the simulated Mac only in development mode, the
// actor only where actions are allowed, and everything over the one Mac it picked.
TEST(DepsTest, BuildsOverTheMacTheFlagsPick) {
  struct Case {
    const char* name;
    bool dev, allow_actions;
    bool simulated, actor;
  };
  const Case cases[] = {
      {"development", true, false, true, false},
      {"development with actions", true, true, true, true},
      {"production ignores the simulated Mac", false, false, false, true},
  };
  SimRootVar sim(kSimMac);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flags f;
    f.dev = c.dev;
    f.allow_actions = c.allow_actions;
    auto d = Deps::Create(f, config::Default());
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_EQ(!d->mac.root.IsReal(), c.simulated);
    EXPECT_EQ(d->actor != nullptr, c.actor);
    ASSERT_FALSE(d->collectors.empty());
    EXPECT_EQ(d->collectors.front()->Name(), "persistence");
    auto ao = d->ForAgent(f, config::Default(), nullptr);
    EXPECT_EQ(ao.runner, d->mac.runner);
    EXPECT_TRUE(ao.new_watcher && ao.power_watch && ao.power_detach && ao.permissions);
    if (c.simulated) {
      // The simulated Mac answers for its name and has its folders watched inside it.
      EXPECT_EQ(ao.computer_name(), "Ann's MacBook Pro");
      ASSERT_TRUE(ao.watch_dirs);
      auto dirs = ao.watch_dirs(config::Default());
      ASSERT_FALSE(dirs.empty());
      for (const auto& dir : dirs) EXPECT_TRUE(dir.starts_with(d->mac.root.Dir() + "/")) << dir;
    } else {
      // The real Mac's folders are the configuration's own.
      EXPECT_FALSE(ao.watch_dirs);
    }
  }
}

TEST(DepsTest, AMissingSimulatedMacFailsTheStart) {
  SimRootVar sim("/nonexistent/simmac");
  Flags f;
  f.dev = true;
  EXPECT_FALSE(Deps::Create(f, config::Default()));
}

}  // namespace
}  // namespace corvane::daemon
