#include "cmd/corvane/install.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "cmd/corvane/cli.h"
#include "internal/base/strings.h"
#include "internal/ipc/testdaemon.h"
#include "internal/rules/rules.h"
#include "packaging/darwin/darwin.h"

// The case tables name only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using ipc::testing::ScriptedDaemon;
using ipc::testing::TempDir;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file and folder below dir with its mode, as "path mode".
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out.push_back(fmt::format("{} {:o}", fs::relative(e.path(), dir).string(), st.st_mode & 07777));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Answers the macOS tools the way a Mac would, recording every call.
class FakeMac : public sysexec::Runner {
 public:
  sysexec::Output Run(const Ctx&, Duration, const std::string& program,
                      const std::vector<std::string>& args) override {
    std::lock_guard lock(mu_);
    calls.push_back(program + " " + Join(args, " "));
    sysexec::Output o;
    if (program == "/usr/sbin/scutil") {
      o.out = "Mac \"d'Ann\"\n";
    } else if (program == "/usr/bin/codesign" && args[0] == "-dv") {
      o.err = "Executable=" + args.back() +
              "\nIdentifier=dev.pelmor.corvane.desktopd\n"
              "Authority=Developer ID Application: Maker (" +
              team +
              ")\nAuthority=Developer ID Certification Authority\n"
              "Authority=Apple Root CA\nTeamIdentifier=" +
              team + "\n";
    } else if (program == "/usr/sbin/spctl") {
      o.err = args.back() + ": accepted\nsource=Notarized Developer ID\n";
    } else if (program == "/bin/launchctl" && args[0] == "print") {
      if (!loaded) o.error = Error(ErrorCode::kExit, "launchctl: exit 113", 113), o.code = 113;
    }
    return o;
  }
  std::string team = std::string(rules::kMakerTeamID);
  bool loaded = false;
  std::mutex mu_;
  std::vector<std::string> calls;
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/root";
    src_ = dir_.path() + "/corvaned";
    std::ofstream(src_) << "\x7f"
                           "ELF the daemon";
    mac_ = std::make_shared<FakeMac>();
    sys_.getenv = [](const std::string&) { return std::optional<std::string>(); };
    sys_.runner = mac_;
    sys_.euid = [this] { return uid_; };
    sys_.in = &in_;
    sys_.pause = std::chrono::milliseconds(1);
  }
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return cli::Run(args, out_, err_, sys_);
  }

  TempDir dir_;
  std::string root_, src_;
  std::shared_ptr<FakeMac> mac_;
  System sys_;
  uid_t uid_ = 501;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(InstallTest, StagesTheWholeTreeUnderARoot) {
  ASSERT_EQ(Run({"install", "--root", root_, "--no-launchctl", "--bin", src_, "--app",
                 "/Users/ann/Apps/C&o.app/Contents/MacOS/C"}),
            0)
      << err_.str();
  EXPECT_EQ(out_.str(), "écrit : " + root_ +
                            "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist\n"
                            "écrit : " +
                            root_ +
                            "/Library/LaunchAgents/dev.pelmor.corvane.desktop.plist\n"
                            "écrit : " +
                            root_ + "/etc/corvane/config.yaml\ncopié : " + root_ +
                            "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd\n"
                            "Fichiers prêts. Chargement du service non effectué.\n");
  EXPECT_EQ(Tree(root_), (std::vector<std::string>{
                             "Library 755",
                             // Missing ancestors of the log and data folders get their mode.
                             "Library/Application Support 700",
                             "Library/Application Support/Corvane 700",
                             "Library/LaunchAgents 755",
                             "Library/LaunchAgents/dev.pelmor.corvane.desktop.plist 644",
                             "Library/LaunchDaemons 755",
                             "Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist 644",
                             "Library/PrivilegedHelperTools 755",
                             "Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd 755",
                             "etc 755",
                             "etc/corvane 700",
                             "etc/corvane/config.yaml 600",
                             "var 700",
                             "var/log 700",
                             "var/log/corvane 700",
                         }));
  // The lists name the installed paths, never the staging root.
  const std::string daemon =
      ReadText(root_ + "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist");
  EXPECT_EQ(daemon, packaging::DaemonPlist("", ""));
  plist_t p = nullptr;
  plist_from_xml(daemon.data(), static_cast<uint32_t>(daemon.size()), &p);
  ASSERT_NE(p, nullptr);
  plist_t args = plist_dict_get_item(p, "ProgramArguments");
  std::vector<std::string> argv;
  for (uint32_t i = 0; i < plist_array_get_size(args); ++i) {
    char* v = nullptr;
    plist_get_string_val(plist_array_get_item(args, i), &v);
    argv.push_back(v);
    free(v);
  }
  plist_free(p);
  EXPECT_EQ(argv,
            (std::vector<std::string>{"/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd",
                                      "--config", "/etc/corvane/config.yaml"}));
  EXPECT_EQ(ReadText(root_ + "/Library/LaunchAgents/dev.pelmor.corvane.desktop.plist"),
            packaging::AppPlist("/Users/ann/Apps/C&o.app/Contents/MacOS/C"));
  EXPECT_EQ(ReadText(root_ + "/etc/corvane/config.yaml"),
            packaging::ExampleConfig("Mac \"d'Ann\""));
  EXPECT_EQ(ReadText(root_ + "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd"),
            ReadText(src_));
  // Staging checks no signature and drives no launchd: only the computer name was asked.
  EXPECT_EQ(mac_->calls, std::vector<std::string>{"/usr/sbin/scutil --get ComputerName"});

  // Again: the lists are rewritten, the configuration kept.
  std::ofstream(root_ + "/etc/corvane/config.yaml") << "device_name: \"mine\"\n";
  ASSERT_EQ(Run({"install", "--root", root_, "--no-launchctl", "--bin", ""}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "écrit : " + root_ +
                            "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist\n"
                            "écrit : " +
                            root_ +
                            "/Library/LaunchAgents/dev.pelmor.corvane.desktop.plist\n"
                            "conservé : " +
                            root_ +
                            "/etc/corvane/config.yaml\n"
                            "Fichiers prêts. Chargement du service non effectué.\n");
  EXPECT_EQ(ReadText(root_ + "/etc/corvane/config.yaml"), "device_name: \"mine\"\n");
  EXPECT_EQ(ReadText(root_ + "/Library/LaunchAgents/dev.pelmor.corvane.desktop.plist"),
            packaging::AppPlist(""));
}

TEST_F(InstallTest, NeverWritesThroughALinkPlantedInATargetFolder) {
  const std::string victim = dir_.path() + "/sudoers";
  std::ofstream(victim) << "root ALL=(ALL) ALL\n";
  fs::create_directories(root_ + "/Library/LaunchDaemons");
  fs::create_symlink(victim, root_ + "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist");
  fs::create_directories(root_ + "/Library/PrivilegedHelperTools");
  fs::create_symlink(victim, root_ + "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd");
  ASSERT_EQ(Run({"install", "--root", root_, "--no-launchctl", "--bin", src_}), 0) << err_.str();
  EXPECT_EQ(ReadText(victim), "root ALL=(ALL) ALL\n");
  EXPECT_TRUE(fs::is_regular_file(
      fs::symlink_status(root_ + "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist")));
  EXPECT_TRUE(fs::is_regular_file(
      fs::symlink_status(root_ + "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd")));
}

TEST_F(InstallTest, RealInstallNeedsRootAndTheMakersSignature) {
  sys_.fsroot = root_;
  EXPECT_EQ(Run({"install", "--bin", src_}), 1);
  EXPECT_EQ(err_.str(),
            "corvane: install writes to /Library and /etc: run it with sudo (or --root DIR to "
            "stage files)\n");
  EXPECT_FALSE(fs::exists(root_));

  uid_ = 0;
  mac_->team = "OTHERTEAM1";
  EXPECT_EQ(Run({"install", "--bin", src_, "--no-launchctl"}), 1);
  EXPECT_EQ(err_.str(), "corvane: " + src_ +
                            ": signature signed (équipe \"OTHERTEAM1\"), attendu : signé par "
                            "l'équipe " +
                            std::string(rules::kMakerTeamID) +
                            ". Réinstallez Corvane.app depuis le DMG officiel\n");
  // The three files were written; no binary, no temporary copy.
  EXPECT_TRUE(fs::exists(root_ + "/etc/corvane/config.yaml"));
  EXPECT_TRUE(fs::is_empty(root_ + "/Library/PrivilegedHelperTools"));
  // The copy about to be installed was the one checked, not the source.
  bool checked_copy = false;
  for (const auto& c : mac_->calls) {
    if (c.starts_with(
            "/usr/bin/codesign -dv --verbose=4 /Library/PrivilegedHelperTools/.corvaned-"))
      checked_copy = true;
    EXPECT_EQ(c.find(src_), std::string::npos) << c;
  }
  EXPECT_TRUE(checked_copy);

  EXPECT_EQ(Run({"install", "--bin", dir_.path() + "/missing", "--no-launchctl"}), 1);
  EXPECT_EQ(err_.str(),
            "corvane: " + dir_.path() + "/missing not found: install Corvane.app first\n");

  mac_->team = std::string(rules::kMakerTeamID);
  ASSERT_EQ(Run({"install", "--bin", src_, "--no-launchctl"}), 0) << err_.str();
  EXPECT_EQ(ReadText(root_ + "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd"),
            ReadText(src_));
  EXPECT_EQ(Tree(root_ + "/Library/PrivilegedHelperTools"),
            std::vector<std::string>{"dev.pelmor.corvane.desktopd 755"});

  // With launchd but no binary given and none installed.
  fs::remove(root_ + "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd");
  EXPECT_EQ(Run({"install", "--bin", ""}), 1);
  EXPECT_EQ(err_.str(),
            "corvane: /Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd not found: "
            "install the binary first\n");
}

// installWith with its seams: the launchctl calls in order, the socket wait, the reference.
TEST_F(InstallTest, LoadsTheServiceInOrder) {
  struct Case {
    std::string name;
    std::vector<bool> loaded;     // successive answers of loaded; the last one repeats
    std::vector<bool> bootstrap;  // successive results of bootstrap; the last one repeats
    bool socket = true;
    bool no_baseline = false;
    std::vector<std::string> calls;  // run_command's, then "wait <socket>", "call <method>"
    std::string out_tail;
    std::string error;
  } cases[] = {
      {.name = "loaded: unload, then load",
       .loaded = {true, true, false},
       .bootstrap = {true},
       .calls = {"/bin/launchctl bootout system/dev.pelmor.corvane.desktopd",
                 "/bin/launchctl bootstrap system "
                 "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist",
                 "wait /s.sock", "call baseline",
                 "/usr/bin/open "
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"},
       .out_tail =
           "Photo de référence prise, 1 constat(s).\n\n[ALARM] a1 ID3 — Outil distant (open)\n"
           "    ligne\n\nAccordez « Accès complet au disque » à "
           "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd dans Réglages > "
           "Confidentialité et sécurité (bouton +, puis Cmd+Maj+G pour taper le chemin).\n"},
      {.name = "not loaded, failing bootstrap that loaded anyway, no baseline",
       .loaded = {false, true},
       .bootstrap = {false},
       .no_baseline = true,
       .calls = {"/bin/launchctl bootstrap system "
                 "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist",
                 "wait /s.sock"},
       .out_tail = "Service démarré.\n"},
      {.name = "six failures",
       .loaded = {false},
       .bootstrap = {false},
       .calls =
           std::vector<std::string>(6,
                                    "/bin/launchctl bootstrap system "
                                    "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist"),
       .error = "launchctl bootstrap: bootstrap: exit 5"},
      {.name = "socket never opens",
       .loaded = {false},
       .bootstrap = {true},
       .socket = false,
       .calls = {"/bin/launchctl bootstrap system "
                 "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist",
                 "wait /s.sock"},
       .error = "daemon did not open /s.sock within 30s: see /var/log/corvane/corvaned.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    std::vector<std::string> calls;
    size_t loaded_i = 0, boot_i = 0;
    InstallOptions o;
    o.fsroot = root_;
    o.euid = [] { return uid_t{0}; };
    o.daemon_src = src_;
    o.verify_src = [&](const std::string& p) {
      calls.push_back("verify " + p.substr(0, p.rfind('/')));
      return Ok();
    };
    o.no_baseline = c.no_baseline;
    o.socket = "/s.sock";
    o.pause = std::chrono::milliseconds(1);
    o.run_command = [&](const std::string& prog, const std::vector<std::string>& args) -> Status {
      calls.push_back(prog + " " + Join(args, " "));
      if (args[0] == "bootstrap") {
        bool ok = c.bootstrap[std::min(boot_i++, c.bootstrap.size() - 1)];
        if (!ok) return Fail(ErrorCode::kExit, "bootstrap: exit 5");
      }
      return Ok();
    };
    o.loaded = [&](const std::string& label) {
      EXPECT_EQ(label, "dev.pelmor.corvane.desktopd");
      return c.loaded[std::min(loaded_i++, c.loaded.size() - 1)];
    };
    o.wait_for_sock = [&](const std::string& path, Duration timeout) {
      EXPECT_EQ(timeout, std::chrono::seconds(30));
      calls.push_back("wait " + path);
      return c.socket;
    };
    auto call = [&](std::string_view method, const Json* params, Json* result) -> Status {
      EXPECT_EQ(params, nullptr);
      calls.push_back("call " + std::string(method));
      *result = Json::parse(
          R"([{"id":"a1","rule":"ID3","level":"alarm","title":"Outil distant","summary":"ligne","items":null,"at":"2026-03-01T08:15:00Z","status":"open"}])");
      return Ok();
    };
    std::ostringstream out;
    auto st = InstallWith(o, out, call);
    std::vector<std::string> want = {"verify /Library/PrivilegedHelperTools"};
    want.insert(want.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(calls, want);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().text;
      EXPECT_TRUE(
          out.str().ends_with("copié : "
                              "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd\n" +
                              c.out_tail))
          << out.str();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text, c.error);
    }
  }
}

TEST_F(InstallTest, UninstallRemovesExactlyTheThreeFiles) {
  ASSERT_EQ(Run({"install", "--root", root_, "--no-launchctl", "--bin", src_}), 0);
  const auto before = Tree(root_);
  const std::string sock = dir_.path() + "/d.sock";
  ScriptedDaemon daemon(sock, ScriptedDaemon::ByMethod({{"uninstall", "{}"}}));

  // Any answer but "oui" changes nothing and tells nobody.
  for (std::string answer : {"n\n", "", "ouii\n"}) {
    SCOPED_TRACE(answer);
    in_.clear();
    in_.str(answer);
    EXPECT_EQ(Run({"uninstall", "--root", root_, "--socket", sock}), 1);
    EXPECT_EQ(out_.str(), "Désinstaller Corvane Desktop ? Le hub sera prévenu. Tapez « oui » : ");
    EXPECT_EQ(err_.str(), "corvane: annulé\n");
  }
  EXPECT_EQ(Tree(root_), before);
  EXPECT_TRUE(daemon.requests().empty());

  in_.clear();
  in_.str("  OUI \n");
  ASSERT_EQ(Run({"uninstall", "--root", root_, "--socket", sock}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "Désinstaller Corvane Desktop ? Le hub sera prévenu. Tapez « oui » : "
            "supprimé : " +
                root_ +
                "/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd\n"
                "supprimé : " +
                root_ +
                "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist\n"
                "supprimé : " +
                root_ +
                "/Library/LaunchAgents/dev.pelmor.corvane.desktop.plist\n"
                "Données et configuration conservées (/Library/Application Support/Corvane, "
                "/etc/corvane/config.yaml) : à supprimer à la main si voulu.\n");
  EXPECT_TRUE(daemon.requests().empty());  // a staged tree is not the running service
  std::vector<std::string> left;
  for (const auto& e : before) {
    if (e.find("dev.pelmor") == std::string::npos) left.push_back(e);
  }
  EXPECT_EQ(Tree(root_), left);

  // Again: nothing to delete, the closing line.
  EXPECT_EQ(Run({"uninstall", "--yes", "--root", root_, "--socket", dir_.path() + "/none.sock"}),
            0);
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(out_.str().starts_with("Données et configuration conservées")) << out_.str();
  EXPECT_TRUE(mac_->calls.size() == 1u);  // the computer name only: no launchctl off the real root
}

TEST_F(InstallTest, RealUninstallNeedsRootAndUnloads) {
  sys_.fsroot = root_;
  EXPECT_EQ(Run({"uninstall", "--yes"}), 1);
  EXPECT_EQ(err_.str(), "corvane: uninstall needs sudo\n");
  uid_ = 0;
  mac_->calls.clear();
  EXPECT_EQ(Run({"uninstall", "--yes", "--socket", dir_.path() + "/none.sock"}), 0);
  EXPECT_TRUE(err_.str().starts_with("daemon not notified: daemon unreachable on ")) << err_.str();
  EXPECT_EQ(mac_->calls,
            std::vector<std::string>{"/bin/launchctl bootout system/dev.pelmor.corvane.desktopd"});
  mac_->calls.clear();
  EXPECT_EQ(Run({"uninstall", "--yes", "--no-launchctl", "--socket", dir_.path() + "/none.sock"}),
            0);
  EXPECT_TRUE(mac_->calls.empty());
}

TEST_F(InstallTest, OnlyTheRealRootTellsTheDaemon) {
  sys_.fsroot = root_;  // "/" stands for this folder
  const std::string sock = dir_.path() + "/d.sock";
  struct Case {
    std::string root;
    uid_t uid;
    bool told;
  } cases[] = {
      {"/", 0, true},
      {"//", 0, true},
      {dir_.path() + "/stage", 0, false},  // sudo with a staged tree
      {dir_.path() + "/stage", 501, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    ScriptedDaemon daemon(sock, ScriptedDaemon::ByMethod({{"uninstall", "{}"}}));
    uid_ = c.uid;
    ASSERT_EQ(Run({"uninstall", "--yes", "--no-launchctl", "--root", c.root, "--socket", sock}), 0)
        << err_.str();
    EXPECT_EQ(daemon.requests(),
              c.told ? std::vector<std::string>{"{\"id\":1,\"method\":\"uninstall\"}\n"}
                     : std::vector<std::string>{});
    EXPECT_EQ(err_.str(), "");
  }
}

}  // namespace
}  // namespace corvane::cli
