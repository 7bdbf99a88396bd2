#include "internal/collect/root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace corvane::collect
