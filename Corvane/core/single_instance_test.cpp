// The launch rule over a list of running copies that records what it is asked; the installed
// path is a temporary folder, so that links to it and its absence can be set up.
#include "Corvane/core/single_instance.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

class FakeCopies : public RunningCopies {
 public:
  std::vector<RunningCopy> list;
  std::vector<std::string> calls;
  std::vector<RunningCopy> others() override {
    calls.push_back("others");
    return list;
  }
  void terminate(const RunningCopy& c) override { calls.push_back("terminate " + c.handle); }
  void activate(const RunningCopy& c) override { calls.push_back("activate " + c.handle); }
  Status lock() override {
    calls.push_back("lock");
    return Ok();
  }
  Status join() override {
    calls.push_back("join");
    return Ok();
  }
};

TEST(SingleInstance, TheInstalledCopyWins) {
  const fs::path root = fs::path(testing::TempDir()) / "single-instance";
  fs::remove_all(root);
  fs::create_directories(root / "Applications" / "Corvane.app");
  fs::create_directories(root / "Downloads" / "Corvane.app");
  fs::create_directory_symlink(root / "Applications" / "Corvane.app", root / "link.app");
  const std::string installed = (root / "Applications" / "Corvane.app").string();
  const std::string elsewhere = (root / "Downloads" / "Corvane.app").string();
  const std::string link = (root / "link.app").string();

  const RunningCopy other{"b", elsewhere};
  const RunningCopy installedCopy{"i", installed};
  const RunningCopy linkedCopy{"l", link};
  const RunningCopy noPath{"n", std::nullopt};
  struct Case {
    const char* name;
    SingleInstanceInput in;
    std::vector<RunningCopy> running;
    LaunchDecision want;
    std::vector<std::string> calls;
  } cases[] = {
      {"mock copies run side by side",
       {.mock = true, .bundlePath = elsewhere, .installedPath = installed, .installedExists = true},
       {installedCopy},
       LaunchDecision::proceed,
       {}},
      {"no bundle identifier",
       {.bundleIdentifier = "", .bundlePath = elsewhere, .installedPath = installed},
       {installedCopy},
       LaunchDecision::proceed,
       {}},
      {"the installed copy terminates every other one",
       {.bundlePath = installed, .installedPath = installed, .installedExists = true},
       {other, installedCopy},
       LaunchDecision::proceed,
       {"lock", "others", "terminate b", "terminate i", "join"}},
      {"started through a link to the installed copy, it is the installed one",
       {.bundlePath = link, .installedPath = installed, .installedExists = true},
       {other},
       LaunchDecision::proceed,
       {"lock", "others", "terminate b", "join"}},
      {"no installed copy: copies from elsewhere run side by side",
       {.bundlePath = elsewhere,
        .installedPath = (root / "nothing" / "Corvane.app").string(),
        .installedExists = false},
       {other},
       LaunchDecision::proceed,
       {"lock", "others", "join"}},
      {"the installed copy runs: it comes forward and this one ends",
       {.bundlePath = elsewhere, .installedPath = installed, .installedExists = true},
       {noPath, other, installedCopy},
       LaunchDecision::exitNow,
       {"lock", "others", "activate i"}},
      {"a running copy reached through a link is not the installed one",
       {.bundlePath = elsewhere, .installedPath = installed, .installedExists = true},
       {linkedCopy, noPath},
       LaunchDecision::handOver,
       {"lock", "others", "join"}},
      {"the installed copy exists but does not run: hand over",
       {.bundlePath = elsewhere, .installedPath = installed, .installedExists = true},
       {},
       LaunchDecision::handOver,
       {"lock", "others", "join"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCopies copies;
    copies.list = c.running;
    EXPECT_EQ(ensureSingleInstance(c.in, copies), c.want);
    EXPECT_EQ(copies.calls, c.calls);
  }
}

}  // namespace
}  // namespace corvane::app
