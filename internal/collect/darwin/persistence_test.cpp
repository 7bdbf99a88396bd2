// The persistence collector over small fixture trees.
#include "internal/collect/darwin/persistence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/collect/darwin/plist.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

using namespace std::chrono_literals;
using testing::FakeRunner;
using testing::TempRoot;

// Says "signed by Example" for every path, and remembers what it was asked.
class FakeSigner : public collect::Signer {
 public:
  inventory::Signer Check(const Ctx&, const std::string& path) override {
    std::lock_guard lock(mu);
    asked.push_back(path);
    return inventory::Signer{"signed", "Example", "T1", false, false};
  }
  std::mutex mu;
  std::vector<std::string> asked;
};

std::string XML(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
         "</dict></plist>\n";
}

using testing::Find;

struct Fixture {
  TempRoot root;
  std::shared_ptr<FakeRunner> run = std::make_shared<FakeRunner>();
  std::shared_ptr<FakeSigner> signer = std::make_shared<FakeSigner>();

  Fixture() {
    run->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\nroot 0\n");
    run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\nroot /var/root\n");
    run->Set("/usr/bin/dscl . -list /Users IsHidden", "");
  }
  std::unique_ptr<Env> MakeEnv(uint32_t uid = 0) {
    Settings s;
    s.runner = run;
    s.root = root.dir();
    s.uid = uid;
    return std::make_unique<Env>(signer, s);
  }
  Collection Collect(uint32_t uid = 0) {
    auto e = MakeEnv(uid);
    Persistence p(*e);
    Guarded c("persistence", [&p](const Ctx& ctx) { return p.Collect(ctx); });
    return c.Collect(Ctx::Background());
  }
};

TEST(PersistenceTest, LaunchItems) {
  Fixture f;
  f.root.write("/System/Library/LaunchDaemons/com.apple.real.plist", XML(""));
  f.root.write("/Library/LaunchDaemons/com.apple.real.plist",
               XML("<key>Label</key><string>com.apple.real</string>"));
  f.root.write("/Library/LaunchDaemons/com.apple.fake.plist",
               XML("<key>Label</key><string>com.apple.fake</string>"
                   "<key>ProgramArguments</key><array><string>/opt/tool</string></array>"));
  f.root.write("/Library/LaunchDaemons/.hidden.plist", XML(""));
  f.root.write("/Library/LaunchDaemons/broken.plist", "<plist><dict><key>");
  f.root.link("/Library/LaunchDaemons/gone.plist", "/Library/LaunchDaemons/dangling.plist");
  // The binary form, an app-bundle target and a KeepAlive dictionary.
  PlistValue job;
  job.type = PlistValue::Type::kDict;
  auto str = [](std::string s) {
    PlistValue v;
    v.type = PlistValue::Type::kString;
    v.s = std::move(s);
    return v;
  };
  PlistValue ka;
  ka.type = PlistValue::Type::kDict;
  PlistValue yes;
  yes.type = PlistValue::Type::kBool;
  yes.b = true;
  ka.dict.emplace_back("NetworkState", yes);
  job.dict = {{"Label", str("com.example.app")},
              {"Program", str("/Applications/Example.app")},
              {"UserName", str("_example")},
              {"KeepAlive", ka},
              {"BundleProgram", str("Contents/MacOS/Example")}};
  f.root.write("/Library/LaunchDaemons/com.example.app.plist", EncodeBinaryPlist(job));
  f.root.write("/Applications/Example.app/Contents/Info.plist",
               XML("<key>CFBundleExecutable</key><string>Example</string>"));
  f.root.write("/Applications/Example.app/Contents/MacOS/Example", "binary", 0755);
  std::string longArg(600, 'a');
  f.root.write(
      "/Users/ann/Library/LaunchAgents/com.ann.sync.plist",
      XML("<key>Label</key><string>com.ann.sync</string><key>ProgramArguments</key><array>"
          "<string>/bin/sh</string><string>-c</string>"
          "<string>exec '/Users/ann/bin/sync.sh' --quiet</string></array>"
          "<key>RunAtLoad</key><string>yes</string><key>StartInterval</key><integer>5</integer>"));
  std::string accents = "x";
  for (int i = 0; i < 300; i++) accents += "é";
  f.root.write("/Users/ann/Library/LaunchAgents/com.ann.accents.plist",
               XML("<key>ProgramArguments</key><array><string>/bin/echo</string><string>" +
                   accents + "</string></array>"));
  f.root.write("/Users/ann/Library/LaunchAgents/com.ann.long.plist",
               XML("<key>ProgramArguments</key><array><string>/bin/echo</string><string>" +
                   longArg + "</string></array>"));
  // Unreadable in any sense but permission (root reads everything): a name too long to stat.
  std::string tooLong = "/opt/" + std::string(5000, 'x');
  f.root.write("/Library/LaunchAgents/org.long.plist",
               XML("<key>Program</key><string>" + tooLong + "</string>"));

  // Any user may drop this in their own folder: it is an item's problem, not the daemon's end.
  f.root.write("/Users/ann/Library/LaunchAgents/deep.plist", testing::ArrayChain(100000, 1));
  f.root.write("/Users/ann/Library/LaunchAgents/wide.plist", testing::SharedText(1 << 20, 100));

  auto r = f.Collect();
  const Item* deep = Find(r.items, "launch_agent:/Users/ann/Library/LaunchAgents/deep.plist");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->Meta("error"),
            "/Users/ann/Library/LaunchAgents/deep.plist: plist: nested too deep");
  const Item* wide = Find(r.items, "launch_agent:/Users/ann/Library/LaunchAgents/wide.plist");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->Meta("error"),
            "/Users/ann/Library/LaunchAgents/wide.plist: plist: expands too large");
  const Item* fake = Find(r.items, "launch_daemon:/Library/LaunchDaemons/com.apple.fake.plist");
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->name, "com.apple.fake");
  EXPECT_EQ(fake->owner, "root");
  EXPECT_EQ(fake->target, "/opt/tool");
  EXPECT_EQ(fake->meta, (std::map<std::string, std::string>{
                            {"apple_label_outside_system", "true"},
                            {"arguments", ""},
                            {"keep_alive", "false"},
                            {"label", "com.apple.fake"},
                            {"plist_mode", "644"},
                            {"plist_sha256", fake->Meta("plist_sha256")},
                            {"plist_uid", "0"},
                            {"run_at_load", "false"},
                            {"target_missing", "true"},
                            {"uid", "0"},
                        }));
  EXPECT_EQ(fake->Meta("plist_sha256").size(), 64u);
  EXPECT_EQ(fake->signer.status, "unknown");
  const Item* real = Find(r.items, "launch_daemon:/Library/LaunchDaemons/com.apple.real.plist");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->Meta("apple_label_outside_system"), "");
  EXPECT_EQ(Find(r.items, "launch_daemon:/Library/LaunchDaemons/.hidden.plist"), nullptr);

  const Item* broken = Find(r.items, "launch_daemon:/Library/LaunchDaemons/broken.plist");
  ASSERT_NE(broken, nullptr);
  EXPECT_NE(broken->Meta("error"), "");
  EXPECT_EQ(broken->Meta("run_at_load"), "");
  EXPECT_EQ(broken->owner, "");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->text.find("\"/Library/LaunchDaemons/broken.plist\": plist:"),
            std::string::npos);

  const Item* dangling = Find(r.items, "launch_daemon:/Library/LaunchDaemons/dangling.plist");
  ASSERT_NE(dangling, nullptr);
  EXPECT_EQ(dangling->Meta("symlink"), "true");
  EXPECT_EQ(dangling->Meta("error"), "");
  EXPECT_EQ(dangling->target, "");
  EXPECT_EQ(dangling->Meta("run_at_load"), "false");
  EXPECT_EQ(dangling->Meta("keep_alive"), "");
  EXPECT_EQ(dangling->Meta("plist_sha256"), "");

  const Item* app = Find(r.items, "launch_daemon:/Library/LaunchDaemons/com.example.app.plist");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->target, "/Applications/Example.app/Contents/MacOS/Example");
  EXPECT_EQ(app->owner, "_example");
  EXPECT_EQ(app->Meta("user_name"), "_example");
  EXPECT_EQ(app->Meta("keep_alive"), "conditional:NetworkState");
  EXPECT_EQ(app->Meta("bundle_program"), "Contents/MacOS/Example");
  EXPECT_EQ(app->sha256, Sha256Bytes("binary"));
  EXPECT_EQ(app->signer.name, "Example");
  EXPECT_EQ(app->source, "app:/Applications/Example.app");

  const Item* sync =
      Find(r.items, "launch_agent:/Users/ann/Library/LaunchAgents/com.ann.sync.plist");
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->owner, "ann");
  EXPECT_EQ(sync->target, "/Users/ann/bin/sync.sh");
  EXPECT_EQ(sync->Meta("interpreter"), "/bin/sh");
  EXPECT_EQ(sync->Meta("arguments"), "-c exec '/Users/ann/bin/sync.sh' --quiet");
  EXPECT_EQ(sync->Meta("run_at_load"), "true");
  EXPECT_EQ(sync->Meta("scheduled"), "true");
  EXPECT_EQ(sync->Meta("uid"), "501");
  EXPECT_EQ(sync->Meta("target_missing"), "true");
  EXPECT_EQ(sync->Meta("writable_dir"), "");
  EXPECT_EQ(sync->sha256, "");

  const Item* lng =
      Find(r.items, "launch_agent:/Users/ann/Library/LaunchAgents/com.ann.long.plist");
  ASSERT_NE(lng, nullptr);
  EXPECT_EQ(lng->Meta("arguments"), std::string(512, 'a') + "…");
  EXPECT_EQ(lng->name, "com.ann.long.plist");
  const Item* acc =
      Find(r.items, "launch_agent:/Users/ann/Library/LaunchAgents/com.ann.accents.plist");
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->Meta("arguments"), accents.substr(0, 511) + "…");  // whole characters only

  const Item* unreadable = Find(r.items, "launch_agent:/Library/LaunchAgents/org.long.plist");
  ASSERT_NE(unreadable, nullptr);
  EXPECT_EQ(unreadable->Meta("target_error"), "not readable");
  EXPECT_EQ(unreadable->Meta("uid"), "");  // the shared agents folder belongs to nobody
  EXPECT_EQ(unreadable->owner, "");
}

TEST(PersistenceTest, HostileFilesInUserFolders) {
  // The real machine's file system, with a user whose home is a scratch folder.
  TempRoot home;
  auto run = std::make_shared<FakeRunner>();
  run->Set("/usr/bin/dscl . -list /Users UniqueID", "eve 501\n");
  run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "eve " + home.dir() + "\n");
  home.mkdir("/Library/LaunchAgents");
  ASSERT_EQ(::mkfifo(home.host("/Library/LaunchAgents/fifo.plist").c_str(), 0644), 0);
  home.link("/dev/zero", "/Library/LaunchAgents/zero.plist");
  home.link(home.host("/Library/LaunchAgents/fifo.plist"), "/Library/LaunchAgents/tofifo.plist");
  Settings s;
  s.runner = run;
  s.uid = 0;
  Env e(nullptr, s);
  auto entries = e.launchd.Entries(Ctx::Background());
  ASSERT_EQ(entries.value->size(), 3u);
  for (const auto& le : *entries.value) {
    SCOPED_TRACE(le.path);
    ASSERT_TRUE(le.error.has_value());
    EXPECT_NE(le.error->text.find("is not a regular file"), std::string::npos);
  }
}

TEST(PersistenceTest, HelpersAndFileSets) {
  Fixture f;
  f.root.write("/Library/PrivilegedHelperTools/com.example.helper", "helper", 0544);
  f.root.link("/nowhere", "/Library/PrivilegedHelperTools/.lost");
  f.root.write("/etc/periodic/daily/500.custom", "#!/bin/sh\n");
  f.root.link("/etc/nothing", "/etc/rc.local");
  f.root.write("/Library/StartupItems/Old/Old", "#!/bin/sh\n");
  f.root.write("/etc/pam.d/sudo", "auth include sudo_local\nauth sufficient pam_tid.so\n");
  f.root.write("/etc/pam.d/sudo_local", "auth [success=1 default=ignore] /opt/x/pam_x.so\n");
  f.root.write("/Library/Security/SecurityAgentPlugins/Auth.bundle/Contents/Info.plist",
               XML("<key>CFBundleIdentifier</key><string>com.example.auth</string>"
                   "<key>CFBundleVersion</key><string>3</string>"
                   "<key>CFBundleExecutable</key><string>Auth</string>"));
  f.root.write("/Library/Security/SecurityAgentPlugins/Auth.bundle/Contents/MacOS/Auth", "a");
  std::string line600 = "* * * * * /usr/bin/true " + std::string(575, 'z');
  // An "é" straddles both cuts (bytes 119-120 and 511-512).
  std::string accents = "* * * * * /bin/echo " + std::string(99, 'y');
  for (int i = 0; i < 300; i++) accents += "é";
  f.root.write("/etc/crontab",
               "MAILTO=root\n" + line600 + "\n@daily /bin/x\n@daily /bin/x\n" + accents + "\n");
  f.run->Set("/usr/bin/crontab -l", "0 1 * * * /Users/ann/bin/job\n");
  auto r = f.Collect(501);  // not root: login items are skipped

  const Item* h =
      Find(r.items, "privileged_helper:/Library/PrivilegedHelperTools/com.example.helper");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->owner, "root");
  EXPECT_EQ(h->Meta("mode"), "544");
  EXPECT_EQ(h->Meta("file_uid"), "0");
  EXPECT_EQ(h->sha256, Sha256Bytes("helper"));
  const Item* lost = Find(r.items, "privileged_helper:/Library/PrivilegedHelperTools/.lost");
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->Meta("hash_error"), "not readable");
  EXPECT_EQ(lost->Meta("target_missing"), "true");

  const Item* daily = Find(r.items, "periodic:/etc/periodic/daily/500.custom");
  ASSERT_NE(daily, nullptr);
  EXPECT_EQ(daily->Meta("mechanism"), "");
  EXPECT_EQ(daily->Meta("modified").size(), 20u);
  const Item* rc = Find(r.items, "periodic:/etc/rc.local");
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->Meta("mechanism"), "legacy_startup");
  EXPECT_EQ(rc->Meta("modified"), "");
  EXPECT_EQ(rc->sha256, "");
  const Item* old = Find(r.items, "periodic:/Library/StartupItems/Old");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->Meta("dir"), "true");
  EXPECT_EQ(old->sha256, "");
  EXPECT_EQ(Find(r.items, "periodic:/Library/StartupItems/Old/Old"), nullptr);

  const Item* sudo = Find(r.items, "pam:/etc/pam.d/sudo");
  ASSERT_NE(sudo, nullptr);
  EXPECT_EQ(sudo->Meta("modules"), "include:sudo_local,pam_tid.so");
  EXPECT_FALSE(sudo->meta.contains("external_modules"));
  const Item* local = Find(r.items, "pam:/etc/pam.d/sudo_local");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->Meta("external_modules"), "/opt/x/pam_x.so");

  const Item* auth =
      Find(r.items, "auth_plugin:/Library/Security/SecurityAgentPlugins/Auth.bundle");
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->target, "/Library/Security/SecurityAgentPlugins/Auth.bundle/Contents/MacOS/Auth");
  EXPECT_EQ(auth->Meta("bundle_id"), "com.example.auth");
  EXPECT_EQ(auth->Meta("version"), "3");
  EXPECT_EQ(auth->signer.status, "signed");

  const Item* c600 = Find(r.items, "cron:root:" + ShortHash(line600));
  ASSERT_NE(c600, nullptr);
  EXPECT_EQ(c600->name, line600.substr(0, 120) + "…");
  EXPECT_EQ(c600->Meta("line"), line600.substr(0, 512) + "…");
  EXPECT_EQ(c600->path, "/etc/crontab");
  const Item* cut = Find(r.items, "cron:root:" + ShortHash(accents));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->name, accents.substr(0, 119) + "…");  // cut before the character, not in it
  EXPECT_EQ(cut->Meta("line"), accents.substr(0, 511) + "…");
  const Item* twice = Find(r.items, "cron:root:" + ShortHash("@daily /bin/x"));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->Meta("instances"), "2");
  // No tabs folder: the daemon's own crontab, under its account name.
  const Item* mine = Find(r.items, "cron:ann:" + ShortHash("0 1 * * * /Users/ann/bin/job"));
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->path, "/usr/lib/cron/tabs/ann");

  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->text, "login items (sfltool dumpbtm): needs root, skipped");
  EXPECT_EQ(f.run->Count("/usr/bin/sfltool dumpbtm"), 0);
}

TEST(PersistenceTest, LoginItems) {
  Fixture f;
  f.run->Set("/usr/bin/sfltool dumpbtm",
             " #1:\n   Identifier: orphan\n"
             " Records for UID 501 : X\n"
             " #1:\n   Name: Example\n   Type: app (0x2)\n   Identifier: 2.com.example\n"
             "   URL: file:///Applications/Example.app/\n"
             "   Disposition: [enabled, allowed] (0x3)\n"
             " #2:\n   Type: legacy daemon (0x10010)\n   Identifier: 16.com.example.d\n"
             " #3:\n   Name: Example VPN\n   Type: app (0x2)\n   Identifier: 2.com.example.vpn\n"
             "   URL: file:///Applications/Example%20VPN.app/\n"
             "   Executable Path: (null)\n   Team Identifier: (null)\n"
             "   Developer Name: (null)\n   Bundle Identifier: com.example.vpn\n");
  f.root.write("/Applications/Example VPN.app/Contents/Info.plist",
               XML("<key>CFBundleExecutable</key><string>Example VPN</string>"));
  f.root.write("/Applications/Example VPN.app/Contents/MacOS/Example VPN", "vpn");
  f.root.write("/Applications/Example.app/Contents/Info.plist",
               XML("<key>CFBundleExecutable</key><string>Example</string>"));
  f.root.write("/Applications/Example.app/Contents/MacOS/Example", "exe");
  auto r = f.Collect(0);
  const Item* orphan = Find(r.items, "login_item::orphan");
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(orphan->owner, "root");  // "" reads as uid 0
  EXPECT_EQ(orphan->name, "orphan");
  const Item* ex = Find(r.items, "login_item:501:2.com.example");
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->path, "/Applications/Example.app/");
  EXPECT_EQ(ex->target, "/Applications/Example.app/Contents/MacOS/Example");
  EXPECT_EQ(ex->owner, "ann");
  EXPECT_EQ(ex->source, "app:/Applications/Example.app");
  EXPECT_EQ(ex->meta, (std::map<std::string, std::string>{{"bundle_id", ""},
                                                          {"developer", ""},
                                                          {"disposition", "enabled, allowed"},
                                                          {"team_id", ""},
                                                          {"type", "app"}}));
  EXPECT_EQ(Find(r.items, "login_item:501:16.com.example.d"), nullptr);
  // A space in the bundle's name, and fields the listing shows as "(null)".
  const Item* vpn = Find(r.items, "login_item:501:2.com.example.vpn");
  ASSERT_NE(vpn, nullptr);
  EXPECT_EQ(vpn->path, "/Applications/Example VPN.app/");
  EXPECT_EQ(vpn->target, "/Applications/Example VPN.app/Contents/MacOS/Example VPN");
  EXPECT_EQ(vpn->sha256, Sha256Bytes("vpn"));
  EXPECT_EQ(vpn->signer.status, "signed");
  EXPECT_EQ(vpn->source, "app:/Applications/Example VPN.app");
  EXPECT_EQ(vpn->Meta("team_id"), "");
  EXPECT_EQ(vpn->Meta("developer"), "");
  EXPECT_EQ(vpn->Meta("bundle_id"), "com.example.vpn");
  for (auto [url, path] : std::vector<std::pair<std::string, std::string>>{
           {"file:///A%2fB%zz%4", "/A/B%zz%4"},  // a bad escape stays as it is
           {"file://localhost/x%C3%A9", "/xé"},
           {"/plain", "/plain"}}) {
    EXPECT_EQ(FileURLPath(url), path) << url;
  }

  Fixture silent;
  silent.run->Set("/usr/bin/sfltool dumpbtm", "", 1);
  auto s = silent.Collect(0);
  ASSERT_TRUE(s.error.has_value());
  EXPECT_EQ(s.error->text.rfind("login items: /usr/bin/sfltool: exit 1", 0), 0u);
}

TEST(PersistenceTest, CachedLaunchEntries) {
  Fixture f;
  f.root.write("/Library/LaunchDaemons/a.plist", XML("<key>Label</key><string>a</string>"));
  auto e = f.MakeEnv();
  auto first = e->launchd.Entries(Ctx::Background());
  f.root.write("/Library/LaunchDaemons/b.plist", XML(""));
  auto second = e->launchd.Entries(Ctx::Background());
  EXPECT_EQ(first.value.get(), second.value.get());  // within 3 seconds: one snapshot
  EXPECT_EQ(second.value->size(), 1u);
}

// Lists read again after their 3 seconds: a file rewritten in place (same size, its modification
// time put back), a file that went, one that came, and a link whose target changed are all seen
// as they are now.
TEST(PersistenceTest, ListsReadAgainSeeWhatChanged) {
  Fixture f;
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
  Settings s;
  s.runner = f.run;
  s.root = f.root.dir();
  s.uid = 0;
  s.clock = [now] { return *now; };
  Env e(f.signer, s);
  auto label = [](const std::string& l) {
    return XML("<key>Label</key><string>" + l + "</string>");
  };
  f.root.write("/Library/LaunchDaemons/a.plist", label("a"));
  f.root.write("/Library/LaunchDaemons/b.plist", label("b"));
  f.root.write("/Library/Shared/target.plist", label("t1"));
  f.root.link("/Library/Shared/target.plist", "/Library/LaunchDaemons/link.plist");
  auto labels = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : *e.launchd.Entries(Ctx::Background()).value) {
      out[BaseName(entry.path)] = entry.plist.label;
    }
    return out;
  };
  using Labels = std::map<std::string, std::string>;
  EXPECT_EQ(labels(), (Labels{{"a.plist", "a"}, {"b.plist", "b"}, {"link.plist", "t1"}}));

  struct stat before;
  ASSERT_EQ(::stat(f.root.host("/Library/LaunchDaemons/a.plist").c_str(), &before), 0);
  f.root.write("/Library/LaunchDaemons/a.plist", label("x"));
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.root.host("/Library/LaunchDaemons/a.plist").c_str(), times, 0),
            0);
  std::filesystem::remove(f.root.host("/Library/LaunchDaemons/b.plist"));
  f.root.write("/Library/LaunchDaemons/c.plist", label("c"));
  f.root.write("/Library/Shared/target.plist", label("t2"));
  *now += 4s;
  EXPECT_EQ(labels(), (Labels{{"a.plist", "x"}, {"c.plist", "c"}, {"link.plist", "t2"}}));
  *now += 4s;
  EXPECT_EQ(labels(), (Labels{{"a.plist", "x"}, {"c.plist", "c"}, {"link.plist", "t2"}}));
}

// The collectors as the agent runs them, each run one pass over the files: a program changed
// or a folder link re-pointed between two runs is what the next run reports.
TEST(PersistenceTest, NextRunSeesChangedPrograms) {
  Fixture f;
  f.root.write("/Library/LaunchDaemons/a.plist",
               XML("<key>Label</key><string>a</string><key>ProgramArguments</key><array>"
                   "<string>/opt/tool/bin/run</string></array>"));
  f.root.write("/Library/LaunchDaemons/b.plist",
               XML("<key>Label</key><string>b</string><key>Program</key>"
                   "<string>/usr/local/libexec/b</string>"));
  f.root.write("/opt/tool-1.0/bin/run", "one");
  f.root.write("/opt/tool-2.0/bin/run", "two");
  f.root.write("/usr/local/libexec/b", "b1");
  f.root.link("/opt/tool-1.0", "/opt/tool");
  auto list = Collectors(f.signer, {WithRunner(f.run), WithRoot(f.root.dir()), WithUID(0)});
  ASSERT_EQ(list.front()->Name(), "persistence");
  auto run = [&] {
    Collection c = list.front()->Collect(Ctx::Background());
    const Item* a = Find(c, "launch_daemon:/Library/LaunchDaemons/a.plist");
    const Item* b = Find(c, "launch_daemon:/Library/LaunchDaemons/b.plist");
    EXPECT_TRUE(a != nullptr && b != nullptr);
    return std::pair(a ? a->sha256 : "", b ? b->sha256 : "");
  };
  EXPECT_EQ(run(), std::pair(Sha256Bytes("one"), Sha256Bytes("b1")));
  std::filesystem::remove(f.root.host("/opt/tool"));
  f.root.link("tool-2.0", "/opt/tool");
  f.root.write("/usr/local/libexec/b", "b two");
  EXPECT_EQ(run(), std::pair(Sha256Bytes("two"), Sha256Bytes("b two")));
}

// A plist's hash is of the bytes launchd reads: a linked plist's target, and each file as it is
// at the run, however its stat was taken when the folder was listed.
TEST(PersistenceTest, PlistHashesAreOfTheFilesAsTheyAre) {
  Fixture f;
  f.root.link("/Library/Shared/target.plist", "/Library/LaunchDaemons/link.plist");
  auto list = Collectors(f.signer, {WithRunner(f.run), WithRoot(f.root.dir()), WithUID(0)});
  auto hashes = [&] {
    Collection c = list.front()->Collect(Ctx::Background());
    const Item* a = Find(c, "launch_daemon:/Library/LaunchDaemons/a.plist");
    const Item* link = Find(c, "launch_daemon:/Library/LaunchDaemons/link.plist");
    EXPECT_TRUE(a != nullptr && link != nullptr);
    return std::pair(a ? a->Meta("plist_sha256") : "", link ? link->Meta("plist_sha256") : "");
  };
  for (const char* label : {"one", "two, longer"}) {
    SCOPED_TRACE(label);
    std::string a = XML(std::string("<key>Label</key><string>a ") + label + "</string>");
    std::string t = XML(std::string("<key>Label</key><string>t ") + label + "</string>");
    f.root.write("/Library/LaunchDaemons/a.plist", a);
    f.root.write("/Library/Shared/target.plist", t);
    EXPECT_EQ(hashes(), std::pair(Sha256Bytes(a), Sha256Bytes(t)));
  }
}

}  // namespace
}  // namespace corvane::collect::darwin
