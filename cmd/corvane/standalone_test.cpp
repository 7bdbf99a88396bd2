#include "cmd/corvane/standalone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/corvane/cli.h"
#include "internal/base/json.h"
#include "internal/ipc/testdaemon.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

// The stand-alone scan on a copy of the sample Mac with a token planted in a launch item.
TEST(StandaloneScanTest, ReportsTheVerdictAndPrintsNoSecret) {
  ipc::testing::TempDir dir;
  const fs::path mac = fs::path(dir.path()) / "mac";
  fs::copy(fs::path(CORVANE_SOURCE_DIR) / "examples/simmac", mac,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // And the sample's own test secrets, which the scan reports by their masks only.
  std::vector<std::string> planted;
  const std::string plant = "bash '" + std::string(CORVANE_SOURCE_DIR) +
                            "/examples/simmac/.sim/plant-secrets.sh' '" + mac.string() + "'";
  if (FILE* f = ::popen(plant.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string l(line);
      planted.push_back(l.substr(l.find(' ') + 1, l.find_last_not_of('\n') - l.find(' ')));
    }
    ::pclose(f);
  }
  ASSERT_EQ(planted.size(), 9u);
  const std::string body = "Zq7Lk2mN8pQ4rS6tU1vW3xY5zA9bC0dE7fG2hJ";
  const fs::path plist = mac / "Library/LaunchDaemons/org.shady.updater.plist";
  std::ifstream in(plist);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  text.replace(text.find("--quiet"), 7, "--quiet --token=ghp_" + body);
  std::ofstream(plist, std::ios::trunc) << text;
  // And in the path of a suspect root process, which the verdict reports in its alert texts.
  const fs::path ps = mac / ".sim/out/ps.txt";
  std::ifstream pin(ps);
  std::stringstream pss;
  pss << pin.rdbuf();
  std::string pst = pss.str();
  pst.replace(pst.find("/Users/Shared/.updater/run.sh"), 29,
              "/Users/Shared/.updater/ghp_" + body + "/run.sh");
  std::ofstream(ps, std::ios::trunc) << pst;

  System sys;
  sys.getenv = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "CORVANE_SIMROOT") return mac.string();
    return std::nullopt;
  };
  std::ostringstream out, err;
  ASSERT_EQ(
      cli::Run({"scan", "--standalone", "--json", "--socket", "/nonexistent.sock"}, out, err, sys),
      0)
      << err.str();
  EXPECT_EQ(out.str().find(body), std::string::npos);
  for (const auto& v : planted) EXPECT_EQ(out.str().find(v.substr(4)), std::string::npos) << v;
  EXPECT_NE(out.str().find("\"secret:cli:aws:ann:default:aws_permanent_key\""), std::string::npos);
  auto j = ParseJSON(out.str());
  ASSERT_TRUE(j) << out.str();
  ASSERT_TRUE(j->is_object());
  EXPECT_EQ(j->size(), 3u);
  ASSERT_TRUE((*j)["items"].is_array());
  EXPECT_FALSE((*j)["items"].empty());
  ASSERT_TRUE((*j)["verdict"].is_array());
  EXPECT_TRUE((*j)["problems"].is_null() || (*j)["problems"].is_array());
  // The item was collected with its token, and the verdict saw it: only the output is blanked.
  EXPECT_NE(out.str().find("--token=ghp_[redacted]"), std::string::npos);
  bool reported = false;
  for (const auto& a : (*j)["verdict"]) {
    if (a["rule"] == "ID3" &&
        a["summary"].get<std::string>().find("Quoi : /Users/Shared/.updater/ghp_[redacted]") !=
            std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported) << out.str();

  out.str("");
  ASSERT_EQ(cli::Run({"scan", "--standalone"}, out, err, sys), 0) << err.str();
  const std::string report = out.str();
  EXPECT_EQ(report.find(body), std::string::npos);
  for (const auto& v : planted) EXPECT_EQ(report.find(v.substr(4)), std::string::npos) << v;
  ASSERT_TRUE(report.find(" éléments relevés (sans photo de référence) :\n") != std::string::npos)
      << report;
  // Category lines sorted by name, padded to 15.
  std::vector<std::string> cats;
  std::istringstream lines(report);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with("  ") && !line.starts_with("  !")) {
    EXPECT_EQ(line[17], ' ') << line;
    cats.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  EXPECT_FALSE(cats.empty());
  EXPECT_TRUE(std::is_sorted(cats.begin(), cats.end()));
  EXPECT_NE(report.find("\n[ALARM] "), std::string::npos) << report;
}

// A collector's problems print one marked line each, their control characters escaped.
TEST(StandaloneScanTest, ProblemLinesKeepToTheirLines) {
  struct Failing : collect::Collector {
    collect::Collection Collect(const Ctx&) override {
      collect::Collection c;
      c.error = Error("\"/Users/a\\nb\": bad\x1b[2J\nsecond\r");
      return c;
    }
    std::string Name() const override { return "accounts"; }
  };
  std::ostringstream out;
  ASSERT_TRUE(StandaloneScan({std::make_shared<Failing>()}, false, out));
  EXPECT_NE(out.str().find("\n  ! accounts: \"/Users/a\\nb\": bad\\x1b[2J\n  ! second\\r\n"),
            std::string::npos)
      << out.str();
}

TEST(StandaloneScanTest, NoCollectors) {
  std::ostringstream out;
  auto st = StandaloneScan({}, false, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "no collectors for darwin yet");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace corvane::cli
