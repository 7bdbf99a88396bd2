#include "internal/collect/root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/base/tempfolder.h"

namespace corvane::collect {
namespace {

namespace fs = std::filesystem;

TEST(RootTest, RealRootLeavesPathsAlone) {
  Root r("/");
  EXPECT_TRUE(r.IsReal());
  EXPECT_EQ(r.Host("/etc/../etc/hosts"), "/etc/../etc/hosts");
}

TEST(RootTest, LinksAreReRootedAndNeverEscape) {
  TempFolder folder("root-test");
  fs::path dir = folder.path();
  fs::create_directories(dir / "opt/homebrew/Cellar/jq/1.7/bin");
  fs::create_directories(dir / "opt/homebrew/bin");
  std::ofstream(dir / "opt/homebrew/Cellar/jq/1.7/bin/jq") << "x";
  // A relative link, an absolute link and one that tries to climb out of the root.
  fs::create_symlink("../Cellar/jq/1.7/bin/jq", dir / "opt/homebrew/bin/jq");
  fs::create_symlink("/opt/homebrew", dir / "brew");
  fs::create_symlink("../../../../../../../etc/passwd", dir / "escape");
  Root r(dir.string() + "/");
  EXPECT_FALSE(r.IsReal());
  EXPECT_EQ(r.Dir(), dir.string());

  EXPECT_EQ(r.Host("/brew/bin/jq"), dir.string() + "/opt/homebrew/Cellar/jq/1.7/bin/jq");
  EXPECT_EQ(r.Host("/brew/bin/jq", false), dir.string() + "/opt/homebrew/bin/jq");
  EXPECT_EQ(r.Host("/escape"), dir.string() + "/etc/passwd");
  auto real = r.Real("/brew/bin/jq");
  ASSERT_TRUE(real.has_value()) << real.error().text;
  EXPECT_EQ(*real, "/opt/homebrew/Cellar/jq/1.7/bin/jq");
  EXPECT_FALSE(r.Real("/escape").has_value());

  // A loop of links resolves to something that simply does not exist.
  fs::create_symlink("/loop", dir / "loop");
  EXPECT_FALSE(r.Real("/loop/x").has_value());

  Error e = r.Unhost(Error("open " + dir.string() + "/etc/x: permission denied"),
                     dir.string() + "/etc/x", "/etc/x");
  EXPECT_EQ(e.text, "open /etc/x: permission denied");
}

// Inside a pass every answer is the one the tree gives without one: links, "..", loops, dangling
// links and a file used as a folder, for each call.
TEST(RootTest, PassAnswersAsTheTreeDoes) {
  TempFolder folder("root-test");
  fs::path dir = folder.path();
  fs::create_directories(dir / "opt/homebrew/Cellar/jq/1.7/bin");
  fs::create_directories(dir / "opt/homebrew/bin");
  std::ofstream(dir / "opt/homebrew/Cellar/jq/1.7/bin/jq") << "x";
  std::ofstream(dir / "file") << "x";
  fs::create_symlink("../Cellar/jq/1.7/bin/jq", dir / "opt/homebrew/bin/jq");
  fs::create_symlink("/opt/homebrew", dir / "brew");
  fs::create_symlink("../../../../../../../etc/passwd", dir / "escape");
  fs::create_symlink("/loop", dir / "loop");
  fs::create_symlink("/nowhere", dir / "dangling");
  const std::vector<std::string> paths = {
      "/",
      "/brew/bin/jq",
      "/brew/bin/../bin/jq",
      "/brew/../brew/bin/jq/",
      "/opt/homebrew/bin/jq",
      "/escape",
      "/../../escape",
      "/loop/x",
      "/loop",
      "/dangling",
      "/dangling/x",
      "/file/x",
      "/brew/bin/.",
      "brew/bin/jq",
  };
  Root r(dir.string());
  struct Seen {
    std::string host, nofollow, real;
    int err = 0, lerr = 0;
    ino_t ino = 0, lino = 0;
  };
  auto look = [&r](const std::string& p) {
    Seen s;
    s.host = r.Host(p);
    s.nofollow = r.Host(p, false);
    auto real = r.Real(p);
    s.real = real ? *real : real.error().text;
    struct stat st {};
    s.err = r.Stat(p, true, st);
    s.ino = s.err == 0 ? st.st_ino : 0;
    s.lerr = r.Stat(p, false, st);
    s.lino = s.lerr == 0 ? st.st_ino : 0;
    return s;
  };
  std::vector<Seen> outside;
  for (const auto& p : paths) outside.push_back(look(p));
  auto pass = r.Begin();
  for (int round = 0; round < 2; ++round) {  // the second round answers from the memory
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i] + " round " + std::to_string(round));
      Seen in = look(paths[i]);
      const Seen& want = outside[i];
      EXPECT_EQ(in.host, want.host);
      EXPECT_EQ(in.nofollow, want.nofollow);
      EXPECT_EQ(in.real, want.real);
      EXPECT_EQ(in.err, want.err);
      EXPECT_EQ(in.ino, want.ino);
      EXPECT_EQ(in.lerr, want.lerr);
      EXPECT_EQ(in.lino, want.lino);
    }
  }
  // The answers are not stat(2) on a path that left the root.
  EXPECT_EQ(outside[5].host, dir.string() + "/etc/passwd");
  EXPECT_NE(outside[5].err, 0);
}

// What a pass remembers is forgotten when the next one opens and when the last one closes: a
// link pointed elsewhere, a file grown or a folder swapped for a link between two passes is seen
// at once.
TEST(RootTest, ChangesBetweenPassesAreSeen) {
  TempFolder folder("root-test");
  fs::path dir = folder.path();
  fs::create_directories(dir / "one/bin");
  fs::create_directories(dir / "two/bin");
  fs::create_directories(dir / "apps/bin");
  std::ofstream(dir / "one/bin/tool") << "1";
  std::ofstream(dir / "two/bin/tool") << "22";
  std::ofstream(dir / "apps/bin/tool") << "333";
  fs::create_symlink("/one", dir / "current");
  Root r(dir.string());
  Root copy = r;  // copies share the memory and its passes
  auto size_of = [](const Root& root, const std::string& p) -> int64_t {
    struct stat st {};
    return root.Stat(p, true, st) == 0 ? st.st_size : -1;
  };
  {
    auto pass = r.Begin();
    EXPECT_EQ(size_of(r, "/current/bin/tool"), 1);
    EXPECT_EQ(copy.Host("/current/bin/tool"), dir.string() + "/one/bin/tool");
    EXPECT_EQ(size_of(r, "/apps/bin/tool"), 3);
  }
  fs::remove(dir / "current");
  fs::create_symlink("two", dir / "current");
  std::ofstream(dir / "apps/bin/tool") << "4444";
  // Between passes, and in the next one.
  EXPECT_EQ(size_of(copy, "/current/bin/tool"), 2);
  EXPECT_EQ(size_of(r, "/apps/bin/tool"), 4);
  {
    auto first = r.Begin();
    EXPECT_EQ(r.Host("/current/bin/tool"), dir.string() + "/two/bin/tool");
    EXPECT_EQ(size_of(r, "/apps/bin/tool"), 4);
    // A folder swapped for a link that climbs out while a pass is open: the pass that opens
    // next walks it again, re-rooted, even with the first one still open.
    fs::rename(dir / "apps", dir / "apps.old");
    fs::create_symlink("../../../../../../../../one", dir / "apps");
    auto second = copy.Begin();
    EXPECT_EQ(r.Host("/apps/bin/tool"), dir.string() + "/one/bin/tool");
    EXPECT_EQ(size_of(r, "/apps/bin/tool"), 1);
    EXPECT_EQ(r.Real("/apps/bin/tool").value_or(""), "/one/bin/tool");
  }
}

}  // namespace
}  // namespace corvane::collect
