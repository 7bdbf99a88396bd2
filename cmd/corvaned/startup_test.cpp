#include "cmd/corvaned/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/base/crypto.h"
#include "internal/base/tempfolder.h"

namespace corvane::daemon {
namespace {

class StartupTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    std::string p = (dir_ / name).string();
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }
  TempFolder folder_{"corvaned-start"};
  std::filesystem::path dir_ = folder_.path();
};

TEST_F(StartupTest, FlagsDefaults) {
  ::setenv("TMPDIR", "/tmp/x//", 1);
  std::string err;
  auto f = ParseFlags({"--dev", "--data", "/srv/d/"}, &err);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->socket, "/tmp/x/corvaned.sock");
  EXPECT_EQ(f->data, "/srv/d/");
  EXPECT_EQ(f->config_path, "/srv/d/config.yaml");
  ::unsetenv("TMPDIR");
  auto prod = ParseFlags({"-socket="}, &err);
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->socket, "/var/run/corvane/corvaned.sock");
  EXPECT_EQ(prod->data, "/Library/Application Support/Corvane");
  EXPECT_EQ(prod->config_path, "/etc/corvane/config.yaml");
  auto dev = ParseFlags({"-dev"}, &err);
  EXPECT_EQ(dev->data, "/tmp/corvane");

  err.clear();
  auto bad = ParseFlags({"--version", "--bogus"}, &err);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "flag provided but not defined: -bogus");
  EXPECT_NE(err.find("Usage of corvaned:"), std::string::npos);
  EXPECT_NE(err.find("in --dev, allow stop/restore to touch the system"), std::string::npos);
  auto stop = ParseFlags({"x", "--bogus"}, &err);  // reading stops at the first non-option
  EXPECT_TRUE(stop);
}

TEST_F(StartupTest, CheckRootOnly) {
  EXPECT_TRUE(CheckRootOnly((dir_ / "missing.yaml").string()));
  struct Case {
    mode_t mode;
    bool ok_as_root;
    const char* suffix;
  } cases[] = {{0644, true, ""},
               {0600, true, ""},
               {0664, false, " is writable by group or others: refusing to start"},
               {0646, false, " is writable by group or others: refusing to start"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string p = Write("config.yaml", "a: 1\n", c.mode);
    auto st = CheckRootOnly(p);
    if (::geteuid() == 0) {
      EXPECT_EQ(st.has_value(), c.ok_as_root);
    }
    if (!c.ok_as_root) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text, p + c.suffix);
    }
  }
  std::string p = Write("owned.yaml", "", 0600);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(p.c_str(), 1, 1), 0);
  }
  auto st = CheckRootOnly(p);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, p + " must be owned by root");
}

TEST_F(StartupTest, SecretsFileLines) {
  ::setenv("CORVANE_T_KEEP", "from-env", 1);
  std::string p = Write("secrets.env",
                        "# comment\n"
                        "CORVANE_T_A = 'single'\r\n"
                        "CORVANE_T_B=\"\"\n"
                        "no equals sign\n"
                        "CORVANE_T_KEEP=from-file\n"
                        "CORVANE_T_HASH=a#b\n"
                        "export CORVANE_T_X=1\n"
                        "  \n"
                        "CORVANE_T_LAST=end",
                        0600);
  auto names = LoadSecretsFile(p, /*strict=*/false);
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_STREQ(std::getenv("CORVANE_T_A"), "single");
  EXPECT_STREQ(std::getenv("CORVANE_T_B"), "");
  EXPECT_STREQ(std::getenv("CORVANE_T_KEEP"), "from-env");
  EXPECT_STREQ(std::getenv("CORVANE_T_HASH"), "a#b");
  EXPECT_STREQ(std::getenv("CORVANE_T_LAST"), "end");
  EXPECT_EQ(std::getenv("CORVANE_T_X"), nullptr);
  EXPECT_NE(std::find(names->begin(), names->end(), "CORVANE_T_A"), names->end());

  EXPECT_TRUE(LoadSecretsFile((dir_ / "none.env").string(), true));

  std::string loose = Write("loose.env", "A=1\n", 0640);
  auto st = LoadSecretsFile(loose, /*strict=*/true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, loose + " must be owned by root with mode 0600");

  std::string longline =
      Write("long.env", "CORVANE_T_LONG=" + std::string(70000, 'x') + "\n", 0600);
  EXPECT_FALSE(LoadSecretsFile(longline, false));
  EXPECT_EQ(std::getenv("CORVANE_T_LONG"), nullptr);
}

}  // namespace
}  // namespace corvane::daemon
