#include "Corvane/core/installer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "Corvane/core/evidence_folder.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

TEST(InstallerTest, CompareVersions) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"0.2.5", "0.3", -1},
      {"2.0b1", "2.0", 0},
      {"v1.2", "1.2", -1},
      {"1..2", "1.2", 0},
      {"0.3", "0.2.5", 1},
      {"", "0", 0},
      {"99999999999999999999", "1", -1},  // an overflowing part counts 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersions(c.a, c.b), c.want);
  }
}

TEST(InstallerTest, CommandTexts) {
  EXPECT_EQ(shellQuote("/Applications/Corvane.app/Contents/Helpers/corvane"),
            "'/Applications/Corvane.app/Contents/Helpers/corvane'");
  EXPECT_EQ(shellQuote("/tmp/a b/it's \"x\"/$(rm -rf ~)"), "'/tmp/a b/it'\\''s \"x\"/$(rm -rf ~)'");
  EXPECT_EQ(installCommand(),
            "'/Applications/Corvane.app/Contents/Helpers/corvane' install --no-baseline");
  EXPECT_EQ(uninstallCommand(),
            "'/Applications/Corvane.app/Contents/Helpers/corvane' uninstall --yes");
  EXPECT_EQ(restartCommand(),
            "/bin/launchctl kickstart -k system/dev.pelmor.corvane.desktopd 2>/dev/null || "
            "/bin/launchctl bootstrap system "
            "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist");
  // Quotes and backslashes reach the shell unchanged once AppleScript has read its string.
  EXPECT_EQ(privilegedScript("echo \"a\\b\" 'c'", "Corvane \"veut\""),
            "do shell script \"echo \\\"a\\\\b\\\" 'c'\" with prompt \"Corvane \\\"veut\\\"\" "
            "with administrator privileges");
}

TEST(InstallerTest, ErrorDescriptions) {
  struct Case {
    const char* output;
    const char* want;
  } cases[] = {
      {"0:180: execution error: corvane: uninstall needs sudo (1)\n",
       "corvane: uninstall needs sudo"},
      {"12:34: execution error: User canceled. (-128)\n", "Opération annulée."},
      {"before (-128) after", "Opération annulée."},
      {"   \n\t \n", "L'opération a échoué."},
      {"", "L'opération a échoué."},
      {"first line\n  last line (-1)  \n", "last line (-1)"},
      {"0:1: execution error: line one\nline two (2)", "line two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(installErrorDescription(c.output), c.want);
  }
}

TEST(InstallerTest, InstalledAndApplicationsCopy) {
  fs::path root = fs::temp_directory_path() / ("corvane-inst-" + std::to_string(::getpid()));
  fs::create_directories(root / "Library/PrivilegedHelperTools");
  fs::create_directories(root / "Library/LaunchDaemons");
  EXPECT_FALSE(isServiceInstalled(root.string()));
  std::ofstream(root / "Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd") << "x";
  EXPECT_FALSE(isServiceInstalled(root.string()));
  std::ofstream(root / "Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist") << "x";
  EXPECT_TRUE(isServiceInstalled(root.string()));

  fs::create_symlink("/Applications/Corvane.app", root / "Corvane.app");
  EXPECT_TRUE(isInApplicationsFolder((root / "Corvane.app").string()));
  EXPECT_TRUE(isInApplicationsFolder("/Applications/Corvane.app/"));
  EXPECT_FALSE(isInApplicationsFolder(root.string()));
  EXPECT_FALSE(isInApplicationsFolder("/Applications/Corvane.app/Contents"));
  fs::remove_all(root);
}

// A runner that records what it was asked and answers as told.
class FakeRunner : public PrivilegedRunner {
 public:
  std::vector<std::string> commands;
  corvane::Status answer = Ok();
  void run(const std::string& command, const std::string&,
           std::function<void(corvane::Status)> done) override {
    commands.push_back(command);
    done(answer);
  }
};

TEST(InstallerTest, OnlyTheApplicationsCopyRunsCommands) {
  FakeRunner runner;
  ServiceInstaller elsewhere(runner, "/opt/Corvane.app");
  std::optional<corvane::Status> got;
  elsewhere.install([&](corvane::Status s) { got = s; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().text,
            "Cette copie de Corvane n'est pas celle du dossier Applications. Ouvrez Corvane "
            "depuis Applications.");
  EXPECT_TRUE(runner.commands.empty());

  ServiceInstaller installed(runner, "/Applications/Corvane.app");
  runner.answer = Fail(ErrorCode::kExit, "0:1: execution error: corvane: refused (1)\n");
  got.reset();
  installed.uninstall([&](corvane::Status s) { got = s; });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->error().text, "corvane: refused");
  EXPECT_EQ(runner.commands, std::vector<std::string>{uninstallCommand()});
}

TEST(EvidenceFolderTest, SafeRelativePath) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"alerts.json", true}, {"quarantine/0123/com.x.plist", true},
      {"..hidden/x", true},  {"/etc/passwd", false},
      {"a/../b", false},     {"a//b", false},
      {"a/", false},         {"", false},
      {"./a", false},        {"..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeRelativePath(c.name).has_value(), c.ok);
  }
}

TEST(EvidenceFolderTest, WritesANewPrivateFolder) {
  fs::path base = fs::temp_directory_path() / ("corvane-ev-" + std::to_string(::getpid()));
  fs::create_directories(base);
  Date at = QDateTime(QDate(2024, 5, 1), QTime(9, 5, 7), Qt::LocalTime).toUTC();
  EXPECT_EQ(evidenceFolderName(at), "Preuves Corvane 2024-05-01-090507");
  std::map<std::string, std::string> files = {
      {"LISEZMOI.txt", "bonjour\n"}, {"quarantine/abc/com.x.plist", std::string("\0x", 2)}};
  auto first = writeEvidenceFolder(files, at, base.string());
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(*first, (base / "Preuves Corvane 2024-05-01-090507").string());
  auto perms = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(perms(*first), fs::perms::owner_all);
  EXPECT_EQ(perms(fs::path(*first) / "quarantine/abc"), fs::perms::owner_all);
  EXPECT_EQ(perms(fs::path(*first) / "LISEZMOI.txt"),
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(fs::path(*first) / "quarantine/abc/com.x.plist", std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, std::string("\0x", 2));

  // The same second again: a new folder, never the existing one.
  auto second = writeEvidenceFolder(files, at, base.string());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (base / "Preuves Corvane 2024-05-01-090507 (2)").string());

  // A climbing name fails the export; nothing lands outside the folder.
  Date other = at.addSecs(1);
  auto third = writeEvidenceFolder({{"a.txt", "x"}, {"../escape", "y"}}, other, base.string());
  EXPECT_FALSE(third.has_value());
  EXPECT_FALSE(fs::exists(base / "escape"));
  EXPECT_FALSE(fs::exists(base / evidenceFolderName(other)));  // nor an empty folder
  EXPECT_TRUE(writeEvidenceFolder({}, other.addSecs(1), base.string()).has_value());
  fs::remove_all(base);
}

}  // namespace
}  // namespace corvane::app
