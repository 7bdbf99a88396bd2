#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/act/darwin/darwin.h"
#include "internal/act/darwin/label.h"
#include "internal/act/darwin/safefs.h"
#include "internal/base/crypto.h"
#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"
#include "internal/sysexec/fake.h"

namespace corvane::act::darwin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Call = sysexec::FakeRunner::Call;
using sysexec::FakeRunner;

sysexec::Output Exit(const std::string& program, int code, const std::string& err) {
  return sysexec::ExitOutput(program, code, err);
}

sysexec::Output Out(const std::string& text) { return sysexec::OkOutput(text); }

std::string Plist(const std::string& label) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict><key>Label</key><string>" +
         label + "</string><key>RunAtLoad</key><true/></dict></plist>\n";
}

void WriteFile(const fs::path& p, const std::string& data, mode_t mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool IsRoot() { return geteuid() == 0; }

constexpr int64_t kNow = 1700000000123456789;

class ActorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every command succeeds silently unless a test scripts otherwise.
    run_.script = [](const Ctx&, const Call&) { return sysexec::Output{}; };
    root_ = tmp_ / "mac";
    quarantine_ = (tmp_ / "data" / "quarantine").string();
    for (const char* d : {"Library/LaunchDaemons", "Library/LaunchAgents",
                          "Library/PrivilegedHelperTools", "Users/alice/Library/LaunchAgents"}) {
      fs::create_directories(root_ / d);
    }
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& extra : extra_dirs_) fs::remove_all(extra, ec);
  }

  Actor Make() {
    Options o;
    o.run = &run_;
    o.now = [this] { return Time::FromUnixNano(kNow + ticks_++); };
    o.root = root_.string();
    o.console_uid = [this] { return console_; };
    return Actor(std::move(o));
  }

  fs::path Host(const std::string& mac) const { return root_.string() + mac; }

  inventory::Item Daemon(const std::string& name, const std::string& target = "") {
    inventory::Item it;
    it.kind = "launch_daemon";
    it.path = "/Library/LaunchDaemons/" + name;
    it.key = "launch_daemon:" + it.path;
    it.target = target;
    return it;
  }

  FakeRunner run_;
  std::optional<int64_t> console_;
  int64_t ticks_ = 0;  // the clock moves on at each reading
  TempFolder folder_{"corvane-act"};
  fs::path tmp_ = folder_.path(), root_;
  std::string quarantine_;
  std::vector<fs::path> extra_dirs_;
};

TEST(PermittedTest, OnlyFilesDirectlyInAllowedFolders) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"/Library/LaunchDaemons/com.x.plist", true},
      {"/Library/LaunchAgents/com.x.plist", true},
      {"/Library/PrivilegedHelperTools/com.x.helper", true},
      {"/Users/alice/Library/LaunchAgents/com.x.plist", true},
      {"/var/root/Library/LaunchAgents/com.x.plist", true},
      {"/Library/LaunchDaemons/sub/com.x.plist", false},
      {"/Library/LaunchDaemons/../LaunchDaemons/com.x.plist", false},
      {"/Library/LaunchDaemons/./com.x.plist", false},
      {"/Library/LaunchDaemons//com.x.plist", false},
      {"/Library/LaunchDaemons/com.x.plist/", false},
      {"Library/LaunchDaemons/com.x.plist", false},
      {"/Users/alice/Documents/com.x.plist", false},
      {"/Users/alice/bob/Library/LaunchAgents/com.x.plist", false},
      {"/Library/LaunchDaemons", false},
      {"", false},
      {std::string("/Library/LaunchDaemons/a\0b", 26), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Permitted(c.path, DefaultAllowed()), c.ok);
  }
}

TEST(NotLoadedTest, ExitCodesAndTexts) {
  sysexec::Output timeout;
  timeout.error = Error(ErrorCode::kTimeout, "/bin/launchctl: timed out after 15s");
  struct Case {
    std::string name;
    sysexec::Output out;
    bool not_loaded;
    bool already;
  } cases[] = {
      {"113", Exit("/bin/launchctl", 113, ""), true, false},
      {"3", Exit("/bin/launchctl", 3, ""), true, false},
      {"5", Exit("/bin/launchctl", 5, "Boot-out failed: 5: Input/output error"), true, false},
      {"36", Exit("/bin/launchctl", 36, ""), true, false},
      {"no such process", Exit("/bin/launchctl", 1, "Boot-out failed: No such process"), true,
       false},
      {"could not find", Exit("/bin/launchctl", 1, "Could not find service"), true, false},
      {"other", Exit("/bin/launchctl", 1, "Operation not permitted"), false, false},
      {"37", Exit("/bin/launchctl", 37, ""), false, true},
      {"already", Exit("/bin/launchctl", 1, "Service is ALREADY loaded"), false, true},
      {"timeout", timeout, false, false},
      {"ok", sysexec::Output{}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotLoaded(c.out), c.not_loaded);
    EXPECT_EQ(AlreadyLoaded(c.out), c.already);
  }
}

TEST(ParsePidsTest, ExactProgramOwnerAndOrder) {
  const std::string ps =
      "    1 /sbin/launchd\n"
      "  300 /usr/local/bin/evil\n"
      "  301 /usr/local/bin/evil --flag\n"
      "  302   /usr/local/bin/evil  \n"
      "  303 /usr/local/bin/evil2\n"
      "  777 /usr/local/bin/evil\n"
      "  abc /usr/local/bin/evil\n";
  EXPECT_THAT(ParsePids(ps, "/usr/local/bin/evil", std::nullopt, 777), ElementsAre(300, 302));
  const std::string with_uid =
      "  300   501 /Users/alice/bin/tool\n"
      "  301     0 /Users/alice/bin/tool\n"
      "  302   502 /Users/alice/bin/tool\n"
      "  303   501 /Users/alice/bin/tool\n";
  EXPECT_THAT(ParsePids(with_uid, "/Users/alice/bin/tool", 501, 1), ElementsAre(300, 303));
}

TEST(PlistLabelTest, EveryForm) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "Label", plist_new_string("com.example.binary"));
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(dict, &bin, &len);
  std::string binary(bin, len);
  free(bin);
  plist_free(dict);

  struct Case {
    std::string name;
    std::string data;
    std::optional<std::string> label;
  } cases[] = {
      {"xml", Plist("com.example.xml"), "com.example.xml"},
      {"binary", binary, "com.example.binary"},
      {"openstep",
       "// a comment\n{\n  ProgramArguments = ( \"/bin/a\", b );\n  Sub = { Label = wrong; };\n"
       "  /* Label = \"no\"; */\n  Label = \"com.example.\\\"step\\\"\";\n}\n",
       "com.example.\"step\""},
      {"openstep bare", "{ Label = com.example.bare; }", "com.example.bare"},
      {"openstep nested only", "{ Sub = { Label = x; }; }", std::nullopt},
      {"xml without label",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key><string>b</string>"
       "</dict></plist>",
       std::nullopt},
      {"empty label", Plist(""), std::nullopt},
      {"garbage", "not a plist at all", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlistLabel(c.data), c.label);
  }
}

TEST_F(ActorTest, RefusesWhatItMayNotStop) {
  Actor actor = Make();
  inventory::Item cron;
  cron.kind = "cron";
  cron.path = "/Library/LaunchDaemons/x.plist";
  inventory::Item outside = Daemon("x.plist");
  outside.path = "/Library/LaunchDaemons/sub/x.plist";
  inventory::Item dots = Daemon("x.plist");
  dots.path = "/Library/LaunchDaemons/../LaunchDaemons/x.plist";
  inventory::Item documents = Daemon("x.plist");
  documents.kind = "launch_agent";
  documents.path = "/Users/alice/Documents/x.plist";
  WriteFile(Host("/Library/LaunchDaemons/x.plist"), Plist("com.x"), 0644);

  struct Case {
    inventory::Item item;
    std::string quarantine;
    std::string error;
  } cases[] = {
      {cron, quarantine_, "stop: cron items are not supported"},
      {outside, quarantine_,
       "stop: \"/Library/LaunchDaemons/sub/x.plist\" is outside the allowed launch directories"},
      {dots, quarantine_,
       "stop: \"/Library/LaunchDaemons/../LaunchDaemons/x.plist\" is outside the allowed launch "
       "directories"},
      {documents, quarantine_,
       "stop: \"/Users/alice/Documents/x.plist\" is outside the allowed launch directories"},
      {Daemon("x.plist"), "data/quarantine", "stop: quarantine directory must be an absolute path"},
      {Daemon("x.plist"), "", "stop: quarantine directory must be an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto rec = actor.Stop(Ctx::Background(), c.item, c.quarantine);
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().text, c.error);
  }
  EXPECT_TRUE(run_.Calls().empty());
  EXPECT_TRUE(fs::exists(Host("/Library/LaunchDaemons/x.plist")));
}

TEST_F(ActorTest, RefusesALinkAsNotARegularFile) {
  WriteFile(tmp_ / "elsewhere.plist", Plist("com.x"), 0644);
  fs::create_symlink(tmp_ / "elsewhere.plist", Host("/Library/LaunchDaemons/link.plist"));
  auto rec = Make().Stop(Ctx::Background(), Daemon("link.plist"), quarantine_);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().text, "stop: /Library/LaunchDaemons/link.plist is not a regular file");
  EXPECT_TRUE(run_.Calls().empty());
}

TEST_F(ActorTest, StopAndRestoreRoundTrip) {
  const std::string content = Plist("com.evil.agent") + std::string("\0\xff binary tail", 14);
  const fs::path file = Host("/Library/LaunchDaemons/com.evil.plist");
  WriteFile(file, content, 0640);
  if (IsRoot()) {
    ASSERT_EQ(chown(file.c_str(), 501, 20), 0);
  }
  struct stat before;
  ASSERT_EQ(lstat(file.c_str(), &before), 0);

  run_.script = [](const Ctx&, const Call& c) {
    if (c.program == "/bin/ps") {
      return Out(
          "  1 /sbin/launchd\n 300 /usr/local/bin/evil\n 299 /usr/bin/true\n"
          " 301 /usr/local/bin/evil\n");
    }
    return sysexec::Output{};
  };
  Actor actor = Make();
  inventory::Item item = Daemon("com.evil.plist", "/usr/local/bin/evil");
  item.meta["label"] = "ignored.since.the.file.has.one";
  auto rec = actor.Stop(Ctx::Background(), item, quarantine_);
  ASSERT_TRUE(rec) << rec.error().text;

  const std::string hash = Sha256Hex(content);
  const std::string stored =
      quarantine_ + "/" + std::to_string(kNow) + "-" + hash.substr(0, 12) + "-com.evil.plist";
  EXPECT_EQ(rec->stored_path, stored);
  EXPECT_EQ(rec->original_path, item.path);
  EXPECT_EQ(rec->sha256, hash);
  EXPECT_EQ(rec->mode, 0640u);
  EXPECT_EQ(rec->uid, static_cast<int64_t>(before.st_uid));
  EXPECT_EQ(rec->gid, static_cast<int64_t>(before.st_gid));
  EXPECT_THAT(rec->undo,
              ElementsAre("move " + stored + " -> /Library/LaunchDaemons/com.evil.plist",
                          "launchctl bootstrap system /Library/LaunchDaemons/com.evil.plist"));
  EXPECT_EQ(rec->item.meta.at("killed_pids"), "300,301");
  EXPECT_EQ(rec->item.meta.at("label"), "ignored.since.the.file.has.one");
  EXPECT_THAT(run_.Lines(),
              ElementsAre("/bin/launchctl bootout system/com.evil.agent",
                          "/bin/ps -axo pid=,comm=", "/bin/kill -TERM 300", "/bin/kill -TERM 301"));
  EXPECT_EQ(run_.Calls()[0].limit, std::chrono::seconds(15));
  EXPECT_EQ(run_.Calls()[1].limit, std::chrono::seconds(10));
  EXPECT_EQ(run_.Calls()[2].limit, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadAll(stored), content);
  struct stat qs;
  ASSERT_EQ(stat(quarantine_.c_str(), &qs), 0);
  EXPECT_EQ(qs.st_mode & 0777, 0700u);

  // The record as the store keeps it.
  auto kept = inventory::ParseRecord(inventory::EncodeRecord(*rec));
  ASSERT_TRUE(kept);
  run_.ClearCalls();
  ASSERT_TRUE(actor.Restore(Ctx::Background(), *kept));
  EXPECT_THAT(run_.Lines(),
              ElementsAre("/bin/launchctl bootstrap system /Library/LaunchDaemons/com.evil.plist"));
  EXPECT_EQ(ReadAll(file), content);
  EXPECT_FALSE(fs::exists(stored));
  struct stat after;
  ASSERT_EQ(lstat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  if (IsRoot()) {
    EXPECT_EQ(after.st_uid, 501u);
    EXPECT_EQ(after.st_gid, 20u);
  }
}

TEST_F(ActorTest, NotLoadedLeavesOnlyTheMove) {
  WriteFile(Host("/Library/LaunchDaemons/com.idle.plist"), Plist("com.idle"), 0644);
  run_.script = [](const Ctx&, const Call& c) {
    if (c.args[0] == "bootout") return Exit(c.program, 113, "Could not find specified service");
    return sysexec::Output{};
  };
  auto rec = Make().Stop(Ctx::Background(), Daemon("com.idle.plist"), quarantine_);
  ASSERT_TRUE(rec) << rec.error().text;
  ASSERT_EQ(rec->undo.size(), 1u);
  EXPECT_TRUE(rec->undo[0].starts_with("move "));
  EXPECT_TRUE(fs::exists(rec->stored_path));
  EXPECT_FALSE(fs::exists(Host("/Library/LaunchDaemons/com.idle.plist")));
  EXPECT_EQ(rec->item.meta.count("killed_pids"), 0u);
}

TEST_F(ActorTest, BootoutFailureLeavesTheFile) {
  const fs::path file = Host("/Library/LaunchDaemons/com.stuck.plist");
  WriteFile(file, Plist("com.stuck"), 0644);
  run_.script = [](const Ctx&, const Call& c) {
    if (c.args[0] == "bootout") return Exit(c.program, 1, "Operation not permitted");
    return sysexec::Output{};
  };
  auto rec =
      Make().Stop(Ctx::Background(), Daemon("com.stuck.plist", "/usr/bin/stuck"), quarantine_);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().text,
            "stop: launchctl bootout system/com.stuck: /bin/launchctl: exit 1: Operation not "
            "permitted");
  EXPECT_EQ(rec.error().exit_status, 1);
  EXPECT_EQ(ReadAll(file), Plist("com.stuck"));
  EXPECT_FALSE(fs::exists(quarantine_));
  EXPECT_THAT(run_.Lines(), ElementsAre("/bin/launchctl bootout system/com.stuck"));
}

// A stop cancelled half-way (the daemon got SIGTERM) must still put the job back.
TEST_F(ActorTest, UndoAfterCancelRunsOnAFreshContext) {
  WriteFile(Host("/Library/LaunchDaemons/com.cut.plist"), Plist("com.cut"), 0644);
  // A file where the quarantine folder should be makes the step after bootout fail.
  WriteFile(tmp_ / "blocked", "x", 0644);
  Ctx ctx = Ctx::Background().WithCancel();
  std::optional<bool> undo_cancelled;
  run_.script = [&](const Ctx& run_ctx, const Call& c) {
    if (c.args[0] == "bootout") ctx.Cancel();
    if (c.args[0] == "bootstrap") undo_cancelled = run_ctx.Done();
    return sysexec::Output{};
  };
  auto rec = Make().Stop(ctx, Daemon("com.cut.plist"), (tmp_ / "blocked" / "q").string());
  ASSERT_FALSE(rec);
  EXPECT_THAT(run_.Lines(),
              ElementsAre("/bin/launchctl bootout system/com.cut",
                          "/bin/launchctl bootstrap system /Library/LaunchDaemons/com.cut.plist"));
  ASSERT_TRUE(undo_cancelled.has_value());
  EXPECT_FALSE(*undo_cancelled);
  ASSERT_EQ(run_.Calls().size(), 2u);
  EXPECT_EQ(run_.Calls()[1].limit, std::chrono::seconds(15));
}

TEST_F(ActorTest, HelperWithoutPlistAndUserAgents) {
  // A helper without a daemon property list: its base name is the label, nothing to reload.
  WriteFile(Host("/Library/PrivilegedHelperTools/com.x.helper"),
            "\x7f"
            "ELF helper",
            0755);
  run_.script = [](const Ctx&, const Call& c) {
    if (c.program == "/bin/ps" && c.args[1] == "pid=,comm=") {
      return Out(" 40 /Library/PrivilegedHelperTools/com.x.helper\n");
    }
    if (c.program == "/bin/ps") {
      return Out(" 50 501 /Users/alice/bin/tool\n 51 0 /Users/alice/bin/tool\n");
    }
    return sysexec::Output{};
  };
  Actor actor = Make();
  inventory::Item helper;
  helper.kind = "privileged_helper";
  helper.path = "/Library/PrivilegedHelperTools/com.x.helper";
  auto rec = actor.Stop(Ctx::Background(), helper, quarantine_);
  ASSERT_TRUE(rec) << rec.error().text;
  EXPECT_EQ(rec->undo.size(), 1u);
  EXPECT_EQ(rec->item.meta.at("killed_pids"), "40");
  EXPECT_THAT(run_.Lines(), ElementsAre("/bin/launchctl bootout system/com.x.helper",
                                        "/bin/ps -axo pid=,comm=", "/bin/kill -TERM 40"));

  // A user's agent: its own GUI domain, and only that user's processes end.
  run_.ClearCalls();
  WriteFile(Host("/Users/alice/Library/LaunchAgents/com.tool.plist"), "{ Label = com.tool; }",
            0644);
  inventory::Item agent;
  agent.kind = "launch_agent";
  agent.path = "/Users/alice/Library/LaunchAgents/com.tool.plist";
  agent.target = "/Users/alice/bin/tool";
  agent.meta["uid"] = "501";
  rec = actor.Stop(Ctx::Background(), agent, quarantine_);
  ASSERT_TRUE(rec) << rec.error().text;
  EXPECT_EQ(rec->undo.back(),
            "launchctl bootstrap gui/501 /Users/alice/Library/LaunchAgents/com.tool.plist");
  EXPECT_EQ(rec->item.meta.at("killed_pids"), "50");
  EXPECT_THAT(run_.Lines(), ElementsAre("/bin/launchctl bootout gui/501/com.tool",
                                        "/bin/ps -axo pid=,uid=,comm=", "/bin/kill -TERM 50"));

  // A global agent with nobody at the console is not booted out, but still moved.
  run_.ClearCalls();
  WriteFile(Host("/Library/LaunchAgents/com.global.plist"), Plist("com.global"), 0644);
  agent.path = "/Library/LaunchAgents/com.global.plist";
  agent.target.clear();
  rec = actor.Stop(Ctx::Background(), agent, quarantine_);
  ASSERT_TRUE(rec) << rec.error().text;
  EXPECT_EQ(rec->undo.size(), 1u);
  EXPECT_TRUE(run_.Calls().empty());

  console_ = 502;
  WriteFile(Host("/Library/LaunchAgents/com.global.plist"), Plist("com.global"), 0644);
  rec = actor.Stop(Ctx::Background(), agent, quarantine_);
  ASSERT_TRUE(rec);
  EXPECT_THAT(run_.Lines(), ElementsAre("/bin/launchctl bootout gui/502/com.global"));
}

TEST_F(ActorTest, RestoreRefusalsAndBootstrapAnswers) {
  Actor actor = Make();
  auto stop = [&](const std::string& name) {
    WriteFile(Host("/Library/LaunchDaemons/" + name), Plist(name), 0644);
    auto rec = actor.Stop(Ctx::Background(), Daemon(name), quarantine_);
    if (!rec) {
      ADD_FAILURE() << rec.error().text;
      return Record{};
    }
    return *rec;
  };

  EXPECT_EQ(actor.Restore(Ctx::Background(), Record{}).error().text, "restore: incomplete record");

  Record outside = stop("a.plist");
  outside.original_path = "/etc/a.plist";
  EXPECT_EQ(actor.Restore(Ctx::Background(), outside).error().text,
            "restore: \"/etc/a.plist\" is outside the allowed launch directories");

  Record altered = stop("b.plist");
  { std::ofstream(altered.stored_path, std::ios::app) << "x"; }
  EXPECT_EQ(actor.Restore(Ctx::Background(), altered).error().text,
            "restore: quarantined file was altered, refusing to restore");
  EXPECT_FALSE(fs::exists(Host(altered.original_path)));

  Record taken = stop("c.plist");
  WriteFile(Host(taken.original_path), "new", 0644);
  EXPECT_EQ(actor.Restore(Ctx::Background(), taken).error().text,
            "restore: /Library/LaunchDaemons/c.plist already exists");
  EXPECT_TRUE(fs::exists(taken.stored_path));
  EXPECT_EQ(ReadAll(Host(taken.original_path)), "new");

  run_.script = [](const Ctx&, const Call& c) {
    if (c.args[0] == "bootstrap") return Exit(c.program, 37, "");
    return sysexec::Output{};
  };
  Record loaded = stop("d.plist");
  EXPECT_TRUE(actor.Restore(Ctx::Background(), loaded));

  run_.script = [](const Ctx&, const Call& c) {
    if (c.args[0] == "bootstrap") return Exit(c.program, 5, "Bootstrap failed: 5: I/O error");
    return sysexec::Output{};
  };
  Record failing = stop("e.plist");
  auto st = actor.Restore(Ctx::Background(), failing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text,
            "restore: launchctl bootstrap system /Library/LaunchDaemons/e.plist: /bin/launchctl: "
            "exit 5: Bootstrap failed: 5: I/O error");
  EXPECT_EQ(ReadAll(Host(failing.original_path)), Plist("e.plist"));
}

TEST_F(ActorTest, CrossDeviceMove) {
  struct stat a, b;
  if (stat("/dev/shm", &b) != 0 || stat(tmp_.c_str(), &a) != 0 || a.st_dev == b.st_dev ||
      access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second volume";
  }
  std::string tmpl = "/dev/shm/corvane-act-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  extra_dirs_.push_back(tmpl);
  quarantine_ = tmpl + "/quarantine";

  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  const fs::path file = Host("/Library/LaunchDaemons/com.far.plist");
  WriteFile(file, content, 0604);
  if (IsRoot()) {
    ASSERT_EQ(chown(file.c_str(), 501, 20), 0);
  }

  Actor actor = Make();
  auto rec = actor.Stop(Ctx::Background(), Daemon("com.far.plist"), quarantine_);
  ASSERT_TRUE(rec) << rec.error().text;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadAll(rec->stored_path), content);
  struct stat qs;
  ASSERT_EQ(lstat(rec->stored_path.c_str(), &qs), 0);
  EXPECT_EQ(qs.st_mode & 0777, 0604u);
  if (IsRoot()) {
    EXPECT_EQ(qs.st_uid, 501u);
  }

  ASSERT_TRUE(actor.Restore(Ctx::Background(), *rec));
  EXPECT_EQ(ReadAll(file), content);
  EXPECT_FALSE(fs::exists(rec->stored_path));
  struct stat after;
  ASSERT_EQ(lstat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0604u);
  if (IsRoot()) {
    EXPECT_EQ(after.st_uid, 501u);
    EXPECT_EQ(after.st_gid, 20u);
  }
}

class LinkSwapTest : public ActorTest {
 protected:
  // Replaces alice's LaunchAgents folder with a link to the system daemons' folder, as alice
  // could: the link and the folder that holds it are hers.
  void Swap() {
    const fs::path la = Host("/Users/alice/Library/LaunchAgents");
    fs::rename(la, Host("/Users/alice/Library/LaunchAgents.old"));
    fs::create_symlink(Host("/Library/LaunchDaemons"), la);
    if (IsRoot()) {
      ASSERT_EQ(chown(Host("/Users/alice/Library").c_str(), 501, 20), 0);
      ASSERT_EQ(lchown(la.c_str(), 501, 20), 0);
    }
  }
  inventory::Item Agent() {
    inventory::Item it;
    it.kind = "launch_agent";
    it.path = "/Users/alice/Library/LaunchAgents/com.system.plist";
    it.meta["uid"] = "501";
    return it;
  }
  const std::string system_plist_ = Plist("com.system");
};

TEST_F(LinkSwapTest, StopRefusesALinkedFolder) {
  WriteFile(Host("/Library/LaunchDaemons/com.system.plist"), system_plist_, 0644);
  Swap();
  auto rec = Make().Stop(Ctx::Background(), Agent(), quarantine_);
  ASSERT_FALSE(rec);
  EXPECT_THAT(rec.error().text, HasSubstr("is a symbolic link, refused"));
  EXPECT_EQ(ReadAll(Host("/Library/LaunchDaemons/com.system.plist")), system_plist_);
  EXPECT_TRUE(run_.Calls().empty());
}

TEST_F(LinkSwapTest, SwapBetweenCheckAndMoveIsRefused) {
  WriteFile(Host("/Library/LaunchDaemons/com.system.plist"), system_plist_, 0644);
  WriteFile(Host("/Users/alice/Library/LaunchAgents/com.system.plist"), system_plist_, 0644);
  run_.script = [this](const Ctx&, const Call& c) {
    if (c.args[0] == "bootout") Swap();
    return sysexec::Output{};
  };
  auto rec = Make().Stop(Ctx::Background(), Agent(), quarantine_);
  ASSERT_FALSE(rec);
  EXPECT_THAT(rec.error().text, HasSubstr("stop: quarantine: "));
  EXPECT_THAT(rec.error().text, HasSubstr("is a symbolic link, refused"));
  EXPECT_EQ(ReadAll(Host("/Library/LaunchDaemons/com.system.plist")), system_plist_);
  EXPECT_TRUE(fs::exists(Host("/Users/alice/Library/LaunchAgents.old/com.system.plist")));
  EXPECT_THAT(run_.Lines(), ElementsAre("/bin/launchctl bootout gui/501/com.system",
                                        "/bin/launchctl bootstrap gui/501 "
                                        "/Users/alice/Library/LaunchAgents/com.system.plist"));
}

TEST_F(LinkSwapTest, RestoreRefusesALinkedFolder) {
  WriteFile(Host("/Users/alice/Library/LaunchAgents/com.system.plist"), system_plist_, 0644);
  Actor actor = Make();
  auto rec = actor.Stop(Ctx::Background(), Agent(), quarantine_);
  ASSERT_TRUE(rec) << rec.error().text;
  Swap();
  auto st = actor.Restore(Ctx::Background(), *rec);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text, HasSubstr("is a symbolic link, refused"));
  EXPECT_FALSE(fs::exists(Host("/Library/LaunchDaemons/com.system.plist")));
  EXPECT_TRUE(fs::exists(rec->stored_path));
}

TEST(OpenDirTest, FollowsOnlyLinksRootAlonePlanted) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to own the link";
  std::string tmpl = (fs::temp_directory_path() / "corvane-act-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path base = tmpl;
  fs::create_directories(base / "private" / "var");
  fs::create_directory_symlink("private/var", base / "var");  // as /var on macOS
  EXPECT_TRUE(OpenDir((base / "var").string()));
  ASSERT_EQ(chmod(base.c_str(), 0777), 0);  // anyone could have planted it now
  auto refused = OpenDir((base / "var").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kPermission);
  fs::remove_all(base);
}

}  // namespace
}  // namespace corvane::act::darwin
