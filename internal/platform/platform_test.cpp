#include "internal/platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "internal/collect/root.h"
#include "internal/inventory/inventory.h"
#include "internal/signer/signer.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kSimMac = std::string(CORVANE_SOURCE_DIR) + "/examples/simmac";

struct TempSim {
  fs::path dir;
  explicit TempSim(const std::string& yaml) {
    dir = fs::path(::testing::TempDir()) /
          ("platform_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / ".sim");
    std::ofstream(dir / ".sim/commands.yaml") << yaml;
  }
  ~TempSim() { fs::remove_all(dir); }
};

TEST(SimRunnerTest, MatchesRecordsAndAnswers) {
  TempSim sim(
      "- argv: [/usr/bin/codesign, -dv, --verbose=4, /Applications/*]\n"
      "  stderr: \"Authority=${3}\\n\"\n"
      "- argv: [/usr/bin/false]\n"
      "  stderr: \"  \\nbad thing\\nmore\\n\"\n"
      "  exit: 3\n"
      "- argv: [/bin/slow]\n"
      "  delay: 5s\n"
      "- argv: [/usr/bin/profiles, -o, \"*\"]\n"
      "  write: {arg: 2, file: out.plist}\n"
      "  stdout: written\n");
  std::ofstream(sim.dir / ".sim/out.plist") << "<plist/>";
  fs::create_directories(sim.dir / "private/tmp");
  auto r = SimRunner::Load(sim.dir.string());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  auto& run = **r;

  auto cs = run.Run(Ctx::Background(), 0s, "/usr/bin/codesign",
                    {"-dv", "--verbose=4", "/Applications/A b.app/Contents/MacOS/A"});
  EXPECT_TRUE(cs.ok());
  EXPECT_EQ(cs.err, "Authority=/Applications/A b.app/Contents/MacOS/A\n");

  auto no = run.Run(Ctx::Background(), 0s, "/usr/bin/codesign", {"-dv", "/Applications/x"});
  EXPECT_EQ(no.code, 127);
  EXPECT_EQ(no.err, "sim: no such command\n");
  ASSERT_TRUE(no.error.has_value());

  auto fail = run.Run(Ctx::Background(), 0s, "/usr/bin/false", {});
  EXPECT_EQ(fail.code, 3);
  EXPECT_EQ(fail.error->text, "/usr/bin/false: exit 3: bad thing");
  EXPECT_EQ(fail.error->exit_status, 3);

  auto slow = run.Run(Ctx::Background(), 50ms, "/bin/slow", {});
  EXPECT_EQ(slow.code, 0);
  ASSERT_TRUE(slow.error.has_value());
  EXPECT_EQ(slow.error->text, "/bin/slow: timed out after 50ms");

  auto w = run.Run(Ctx::Background(), 0s, "/usr/bin/profiles", {"-o", "/private/tmp/p.plist"});
  EXPECT_EQ(w.out, "written");
  std::ifstream written(sim.dir / "private/tmp/p.plist");
  ASSERT_TRUE(written.good());  // the macOS path, written under the root
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "<plist/>");

  EXPECT_EQ(run.Calls().size(), 5u);
  EXPECT_EQ(run.CountCalls("/usr/bin/codesign"), 2u);
  EXPECT_EQ(run.Calls()[0].args.back(), "/Applications/A b.app/Contents/MacOS/A");
}

// A test changes the machine while the daemon runs by rewriting a recorded output.
TEST(SimRunnerTest, FixturesAreReadOnEveryRun) {
  TempSim sim("- argv: [/bin/ps]\n  stdout_file: out/ps.txt\n");
  fs::create_directories(sim.dir / ".sim/out");
  std::ofstream(sim.dir / ".sim/out/ps.txt") << "one\n";
  auto r = SimRunner::Load(sim.dir.string());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)->Run(Ctx::Background(), 0s, "/bin/ps", {}).out, "one\n");
  std::ofstream(sim.dir / ".sim/out/ps.txt", std::ios::trunc) << "two\n";
  EXPECT_EQ((*r)->Run(Ctx::Background(), 0s, "/bin/ps", {}).out, "two\n");
  fs::remove(sim.dir / ".sim/out/ps.txt");  // gone: what it held at the load
  EXPECT_EQ((*r)->Run(Ctx::Background(), 0s, "/bin/ps", {}).out, "one\n");
}

TEST(SimRunnerTest, BadFiles) {
  TempSim notList("argv: [x]\n");
  EXPECT_FALSE(SimRunner::Load(notList.dir.string()).has_value());
  TempSim noArgv("- stdout: x\n");
  EXPECT_FALSE(SimRunner::Load(noArgv.dir.string()).has_value());
  TempSim escape("- argv: [x]\n  stdout_file: ../../etc/passwd\n");
  EXPECT_FALSE(SimRunner::Load(escape.dir.string()).has_value());
  EXPECT_FALSE(SimRunner::Load("/nonexistent/simmac").has_value());
}

TEST(SimSwitchTest, OnlyWhenAllowed) {
  ::setenv("CORVANE_SIMROOT", kSimMac.c_str(), 1);
  auto off = SimOptions(false);
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(off->empty());
  auto on = SimOptions(true);
  ASSERT_TRUE(on.has_value()) << on.error().text;
  EXPECT_EQ(on->size(), 2u);
  Mac mac = MacOf(*on);
  EXPECT_EQ(ComputerName(*mac.runner), "Ann's MacBook Pro");
  EXPECT_TRUE(Permissions(mac.root).at("full_disk"));
  ::setenv("CORVANE_SIMROOT", "/nonexistent/simmac", 1);
  EXPECT_FALSE(SimOptions(true).has_value());
  ::unsetenv("CORVANE_SIMROOT");
  EXPECT_TRUE(SimOptions(true)->empty());
}

TEST(PlatformTest, RealMachineFallbacks) {
  // This machine has neither scutil nor the TCC database.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  TempSim sim("- argv: [/usr/sbin/scutil, --get, ComputerName]\n  stdout: \"  \\n\"\n");
  auto opts = SimRootOptions(sim.dir.string());
  ASSERT_TRUE(opts.has_value());
  Mac mac = MacOf(*opts);
  EXPECT_EQ(ComputerName(*mac.runner), host);  // only white space: the host name
  EXPECT_FALSE(Permissions(mac.root).at("full_disk"));
}

// The probe asked on every status answers as opening the file through the simulated root does,
// links included, and sees the file come and go after it was made.
TEST(PlatformTest, PermissionsProbeOpensWithinTheRoot) {
  TempSim sim("[]\n");
  const fs::path tcc_dir = sim.dir / "Library/Application Support/com.apple.TCC";
  const fs::path tcc = tcc_dir / "TCC.db";
  const std::string kMacPath = "/Library/Application Support/com.apple.TCC/TCC.db";
  // A file outside the simulated Mac that a link must not reach.
  const fs::path outside = sim.dir.string() + "_outside";
  std::ofstream(outside) << "x";
  auto opts = SimRootOptions(sim.dir.string());
  ASSERT_TRUE(opts.has_value()) << opts.error().text;
  const collect::Root root = MacOf(*opts).root;
  auto probe = PermissionsProbe(root);
  auto through_root = [&] {
    std::string host = collect::Root(sim.dir.string()).Host(kMacPath);
    int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  };
  auto reset = [&] {
    fs::remove_all(sim.dir / "Library");
    fs::remove_all(sim.dir / "Elsewhere");
    fs::create_directories(tcc_dir);
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool want;
  };
  std::string climb;
  for (int i = 0; i < 32; ++i) climb += "../";
  const Case cases[] = {
      {"missing", [] {}, false},
      {"a file", [&] { std::ofstream(tcc) << "db"; }, true},
      {"an absolute link inside",
       [&] {
         std::ofstream(sim.dir / "Library/real.db") << "db";
         fs::create_symlink("/Library/real.db", tcc);
       },
       true},
      {"a relative link inside",
       [&] {
         std::ofstream(tcc_dir / "other.db") << "db";
         fs::create_symlink("other.db", tcc);
       },
       true},
      {"an absolute link outside", [&] { fs::create_symlink(outside, tcc); }, false},
      {"a relative link climbing out",
       [&] { fs::create_symlink(climb + outside.relative_path().string(), tcc); }, false},
      {"a folder link re-rooted",
       [&] {
         fs::remove_all(sim.dir / "Library/Application Support");
         fs::create_directories(sim.dir / "Elsewhere/com.apple.TCC");
         std::ofstream(sim.dir / "Elsewhere/com.apple.TCC/TCC.db") << "db";
         fs::create_symlink("/Elsewhere", sim.dir / "Library/Application Support");
       },
       true},
      {"a loop", [&] { fs::create_symlink("TCC.db", tcc); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.make();
    EXPECT_EQ(through_root(), c.want);
    EXPECT_EQ(probe().at("full_disk"), c.want);
    EXPECT_EQ(Permissions(root).at("full_disk"), c.want);
  }
  fs::remove(outside);
}

// The collectors of the simulated Mac at root, its commands answered by runner, run as root.
std::vector<std::shared_ptr<collect::Collector>> SimCollectors(
    const std::string& root, std::shared_ptr<sysexec::Runner> runner,
    const std::vector<std::string>& prefixes = {}) {
  Mac mac =
      MacOf({collect::darwin::WithRoot(root), collect::darwin::WithRunner(std::move(runner))});
  return Collectors(mac, signer::NewWithRunner(mac.runner, mac.root), prefixes,
                    {collect::darwin::WithUID(0)});
}

const inventory::Item* Find(const std::vector<inventory::Item>& items, const std::string& key) {
  for (const auto& it : items) {
    if (it.key == key) return &it;
  }
  return nullptr;
}

TEST(SimMacTest, PersistenceOverTheExampleMac) {
  auto loaded = SimRunner::Load(kSimMac);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
  auto runner = *loaded;
  auto cols = SimCollectors(kSimMac, runner, {"acme_"});
  ASSERT_FALSE(cols.empty());
  ASSERT_EQ(cols[0]->Name(), "persistence");
  auto r = cols[0]->Collect(Ctx::Background().WithTimeout(3min));
  EXPECT_FALSE(r.error.has_value()) << r.error->text;

  std::vector<std::string> keys;
  for (const auto& it : r.items) keys.push_back(it.key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "auth_plugin:/Library/Security/SecurityAgentPlugins/ExampleAuth.bundle",
                      "cron:ann:89ff59c34ddb",
                      "cron:ann:d55dc5fe3521",
                      "cron:root:198ba4bef188",
                      "launch_agent:/Library/LaunchAgents/com.example.vpn.agent.plist",
                      "launch_agent:/Users/ann/Library/LaunchAgents/com.acme.sync.plist",
                      "launch_daemon:/Library/LaunchDaemons/com.apple.sysmond.helper.plist",
                      "launch_daemon:/Library/LaunchDaemons/com.example.helper.plist",
                      "launch_daemon:/Library/LaunchDaemons/com.example.vpnd.plist",
                      "launch_daemon:/Library/LaunchDaemons/com.fleetdm.orbit.plist",
                      "launch_daemon:/Library/LaunchDaemons/org.shady.updater.plist",
                      "login_item:501:2.com.acme.sync",
                      "login_item:501:Example Corp",
                      "pam:/etc/pam.d/login",
                      "pam:/etc/pam.d/sudo",
                      "pam:/etc/pam.d/sudo_local",
                      "periodic:/Library/StartupItems/OldThing",
                      "periodic:/etc/periodic.conf.local",
                      "periodic:/etc/periodic/daily/110.clean-tmps",
                      "periodic:/etc/periodic/weekly/320.whatis",
                      "periodic:/etc/rc.common",
                      "privileged_helper:/Library/PrivilegedHelperTools/com.example.helper",
                  }));

  const auto* vpnd = Find(r.items, "launch_daemon:/Library/LaunchDaemons/com.example.vpnd.plist");
  ASSERT_NE(vpnd, nullptr);
  EXPECT_EQ(vpnd->target, "/Library/Application Support/Example/vpnd");
  EXPECT_EQ(vpnd->owner, "root");
  EXPECT_EQ(vpnd->source, "pkg:com.example.vpn");
  EXPECT_EQ(vpnd->signer, (inventory::Signer{"signed", "Example Corp", "ABCDE12345", false, true}));
  auto meta = vpnd->meta;
  meta.erase("plist_sha256");
  EXPECT_EQ(meta, (std::map<std::string, std::string>{
                      {"arguments", "--config /Library/Application Support/Example/vpnd.conf"},
                      {"keep_alive", "conditional:Crashed,SuccessfulExit"},
                      {"label", "com.example.vpnd"},
                      {"plist_mode", "644"},
                      {"plist_uid", "0"},
                      {"run_at_load", "true"},
                      {"source_installed_at", "2025-03-14T09:26:53Z"},
                      {"uid", "0"},
                  }));

  const auto* shady = Find(r.items, "launch_daemon:/Library/LaunchDaemons/org.shady.updater.plist");
  ASSERT_NE(shady, nullptr);
  EXPECT_EQ(shady->target, "/Users/Shared/.updater/run.sh");
  EXPECT_EQ(shady->signer.status, "unsigned");
  EXPECT_EQ(shady->Meta("interpreter"), "/bin/sh");
  EXPECT_EQ(shady->Meta("writable_dir"), "true");
  EXPECT_EQ(shady->Meta("scheduled"), "true");
  EXPECT_EQ(shady->source, "");

  const auto* agent =
      Find(r.items, "launch_agent:/Library/LaunchAgents/com.example.vpn.agent.plist");
  ASSERT_NE(agent, nullptr);  // the old text form
  EXPECT_EQ(agent->target, "/Applications/Example VPN.app/Contents/MacOS/Example VPN");
  EXPECT_EQ(agent->Meta("run_at_load"), "true");
  EXPECT_EQ(agent->Meta("keep_alive"), "false");

  const auto* fake =
      Find(r.items, "launch_daemon:/Library/LaunchDaemons/com.apple.sysmond.helper.plist");
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->Meta("apple_label_outside_system"), "true");
  EXPECT_EQ(fake->Meta("target_missing"), "true");

  const auto* helper =
      Find(r.items, "privileged_helper:/Library/PrivilegedHelperTools/com.example.helper");
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->source, "app:/Applications/Example VPN.app");
  EXPECT_TRUE(helper->signer.notarized);   // from the assessment: no stapled ticket
  EXPECT_EQ(helper->Meta("mode"), "755");  // a checkout keeps only the executable bit

  const auto* login = Find(r.items, "login_item:501:2.com.acme.sync");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->owner, "ann");
  EXPECT_EQ(login->target, "/Applications/AcmeSync.app/Contents/MacOS/AcmeSync");
  EXPECT_EQ(login->signer.name, "Mac App Store");
  EXPECT_EQ(login->Meta("disposition"), "enabled, allowed, visible, notified");

  const auto* auth =
      Find(r.items, "auth_plugin:/Library/Security/SecurityAgentPlugins/ExampleAuth.bundle");
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->signer, (inventory::Signer{"unsigned", "adhoc", "", false, false}));

  const auto* local = Find(r.items, "pam:/etc/pam.d/sudo_local");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->Meta("external_modules"), "/opt/duo/lib/pam_duo.so");

  // A second scan within the caches' lifetimes reads no command again; signatures are cached.
  size_t codesign = runner->CountCalls("/usr/bin/codesign");
  size_t dscl = runner->CountCalls("/usr/bin/dscl");
  EXPECT_GT(codesign, 0u);
  auto again = cols[0]->Collect(Ctx::Background());
  EXPECT_EQ(again.items, r.items);
  EXPECT_EQ(runner->CountCalls("/usr/bin/codesign"), codesign);
  EXPECT_EQ(runner->CountCalls("/usr/bin/dscl"), dscl);
}

// The management and remote-access collectors over the example Mac, through its recorded
// answers.
TEST(SimMacTest, ManagementAndRemoteOverTheExampleMac) {
  auto loaded = SimRunner::Load(kSimMac);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
  auto cols = SimCollectors(kSimMac, *loaded);
  std::map<std::string, collect::Collection> got;
  for (const auto& c : cols) {
    if (c->Name() == "management" || c->Name() == "remote") {
      got[c->Name()] = c->Collect(Ctx::Background().WithTimeout(3min));
    }
  }
  ASSERT_EQ(got.size(), 2u);
  auto keys = [](const collect::Collection& c) {
    std::vector<std::string> out;
    for (const auto& it : c.items) out.push_back(it.key);
    return out;
  };

  const auto& m = got["management"];
  EXPECT_FALSE(m.error.has_value()) << m.error->text;
  EXPECT_EQ(keys(m), (std::vector<std::string>{
                         "fleet_agent:fleet_orbit",
                         "mdm_enrollment:https://mdm.example.com/mdm/ServerURL",
                         "mdm_profile:_computerlevel:com.jamfsoftware.tcc.management",
                         "mdm_profile:ann:com.example.wifi",
                     }));
  const auto* orbit = Find(m.items, "fleet_agent:fleet_orbit");
  EXPECT_EQ(orbit->path, "/opt/orbit");
  EXPECT_EQ(orbit->target, "/opt/orbit/bin/orbit/macos/stable/orbit");
  EXPECT_EQ(orbit->signer.name, "Fleet Device Management Inc");
  EXPECT_EQ(orbit->signer.team_id, "8VBZ3948LU");
  EXPECT_EQ(orbit->meta,
            (std::map<std::string, std::string>{{"paths", "/opt/orbit"},
                                                {"launchd_labels", "com.fleetdm.orbit"},
                                                {"running", "true"},
                                                {"pids", "230"}}));
  const auto* wifi = Find(m.items, "mdm_profile:ann:com.example.wifi");
  EXPECT_EQ(wifi->name, "Office Wi-Fi");
  EXPECT_EQ(wifi->owner, "ann");
  EXPECT_EQ(wifi->meta.at("organization"), "Example Corp");

  const auto& r = got["remote"];
  EXPECT_FALSE(r.error.has_value()) << r.error->text;
  EXPECT_EQ(keys(r), (std::vector<std::string>{
                         "remote_session:remote_login:192.168.1.5",
                         "remote_session:rustdesk:203.0.113.9",
                         "remote_tool:anydesk",
                         "remote_tool:remote_login",
                         "remote_tool:rustdesk",
                     }));
  const auto* anydesk = Find(r.items, "remote_tool:anydesk");
  EXPECT_EQ(anydesk->target, "/Applications/AnyDesk.app/Contents/MacOS/AnyDesk");
  EXPECT_EQ(anydesk->signer.name, "philandro Software GmbH");
  EXPECT_EQ(anydesk->source, "app:/Applications/AnyDesk.app");
  EXPECT_EQ(anydesk->Meta("running"), "false");
  const auto* rustdesk = Find(r.items, "remote_tool:rustdesk");
  EXPECT_EQ(rustdesk->meta,
            (std::map<std::string, std::string>{{"paths", "/Applications/RustDesk.app"},
                                                {"bundles", "/Applications/RustDesk.app"},
                                                {"running", "true"},
                                                {"pids", "930"},
                                                {"listening", "tcp:0.0.0.0:21118"}}));
  const auto* session = Find(r.items, "remote_session:rustdesk:203.0.113.9");
  EXPECT_EQ(session->name, "RustDesk session from 203.0.113.9");
  EXPECT_EQ(session->Meta("local_port"), "21118");
  EXPECT_EQ(session->Meta("evidence"), "established_incoming");
  const auto* ssh = Find(r.items, "remote_session:remote_login:192.168.1.5");
  EXPECT_EQ(ssh->Meta("process"), "sshd-session");
  EXPECT_EQ(ssh->Meta("pid"), "802");
}

// Runs the collector of that name over the example Mac.
collect::Collection CollectOne(const std::string& name) {
  auto loaded = SimRunner::Load(kSimMac);
  if (!loaded) return {{}, loaded.error()};
  auto cols = SimCollectors(kSimMac, *loaded);
  for (const auto& c : cols) {
    if (c->Name() == name) return c->Collect(Ctx::Background().WithTimeout(3min));
  }
  return {{}, Error("no collector " + name)};
}

std::vector<std::string> Keys(const collect::Collection& c) {
  std::vector<std::string> keys;
  for (const auto& it : c.items) keys.push_back(it.key);
  return keys;
}

TEST(SimMacTest, RootProcessesDriversProtectionsAndSoftware) {
  using M = std::map<std::string, std::string>;
  auto procs = CollectOne("root_processes");
  EXPECT_FALSE(procs.error) << procs.error->text;
  EXPECT_EQ(Keys(procs), (std::vector<std::string>{
                             "root_process:/Library/Application Support/Example/vpn-updater",
                             "root_process:/Library/Application Support/Example/vpnd",
                             "root_process:/Library/PrivilegedHelperTools/com.example.helper",
                             "root_process:/Users/Shared/.updater/run.sh",
                             "root_process:/bin/sh",
                             "root_process:/opt/orbit/bin/orbit/macos/stable/orbit",
                             "root_process:/sbin/launchd",
                             "root_process:/usr/libexec/logd",
                             "root_process:/usr/sbin/smbd",
                             "root_process:/usr/sbin/sshd",
                         }));
  const auto* gone =
      Find(procs.items, "root_process:/Library/Application Support/Example/vpn-updater");
  ASSERT_NE(gone, nullptr);
  auto meta = gone->meta;
  EXPECT_FALSE(meta["started"].empty());  // local time as ps gave it, in UTC
  meta.erase("started");
  EXPECT_EQ(meta,
            (M{{"deleted", "true"}, {"parent", "/sbin/launchd"}, {"pid", "455"}, {"ppid", "1"}}));
  EXPECT_EQ(gone->signer.status, "unknown");
  const auto* vpnd = Find(procs.items, "root_process:/Library/Application Support/Example/vpnd");
  ASSERT_NE(vpnd, nullptr);
  EXPECT_EQ(vpnd->signer, (inventory::Signer{"signed", "Example Corp", "ABCDE12345", false, true}));
  EXPECT_EQ(vpnd->source, "pkg:com.example.vpn");
  const auto* shady = Find(procs.items, "root_process:/Users/Shared/.updater/run.sh");
  ASSERT_NE(shady, nullptr);
  EXPECT_EQ(shady->Meta("writable_dir"), "true");
  EXPECT_EQ(shady->Meta("parent"), "/bin/sh");
  EXPECT_EQ(shady->signer.status, "unsigned");
  EXPECT_TRUE(Find(procs.items, "root_process:/usr/sbin/smbd")->signer.apple);

  auto drivers = CollectOne("drivers");
  EXPECT_FALSE(drivers.error) << drivers.error->text;
  const auto* tunnel = Find(drivers.items, "system_extension:ABCDE12345:com.example.vpn.tunnel");
  ASSERT_NE(tunnel, nullptr);
  EXPECT_EQ(tunnel->source, "app:/Applications/Example VPN.app");
  EXPECT_EQ(tunnel->Meta("state"), "activated enabled");
  EXPECT_EQ(tunnel->Meta("version"), "4.2.1/421");  // the running one, not the one waiting
  EXPECT_FALSE(tunnel->meta.contains("orphan"));
  const auto* kext = Find(drivers.items, "kext:com.example.driver.ExampleUSB");
  ASSERT_NE(kext, nullptr);
  EXPECT_EQ(kext->path, "/Library/Extensions/ExampleUSB.kext");
  EXPECT_EQ(kext->target, "/Library/Extensions/ExampleUSB.kext/Contents/MacOS/ExampleUSB");
  EXPECT_EQ(kext->signer.name, "Example Devices Ltd");
  EXPECT_EQ(kext->source, "pkg:com.example.usbdriver");
  EXPECT_EQ(Find(drivers.items, "kext:com.apple.kpi.bsd")->signer.name, "Apple");
  EXPECT_EQ(drivers.items.size(), 6u);

  // Every defence on.
  auto prot = CollectOne("protections");
  EXPECT_FALSE(prot.error) << prot.error->text;
  ASSERT_EQ(prot.items.size(), 10u);
  for (const auto& it : prot.items) EXPECT_EQ(it.Meta("state"), "on") << it.key;
  EXPECT_EQ(Find(prot.items, "protection:firewall")->meta,
            (M{{"mode", "on"}, {"state", "on"}, {"stealth", "true"}}));
  EXPECT_EQ(Find(prot.items, "protection:xprotect")->Meta("version"), "5291");

  auto sw = CollectOne("software");
  EXPECT_FALSE(sw.error) << sw.error->text;
  EXPECT_EQ(Keys(sw), (std::vector<std::string>{
                          "package:app:/Applications/AcmeSync.app",
                          "package:app:/Applications/AnyDesk.app",
                          "package:app:/Applications/Example VPN.app",
                          "package:app:/Applications/RustDesk.app",
                          "package:app:/Applications/Utilities/Terminal Tools.app",
                          "package:app:/Users/ann/Applications/Notes Helper.app",
                          "package:brew:wget",
                          "package:cask:firefox",
                          "package:pkg:com.apple.pkg.XProtectPayloads_10_15.16U4211",
                          "package:pkg:com.example.usbdriver",
                          "package:pkg:com.example.vpn",
                      }));
  EXPECT_EQ(Find(sw.items, "package:app:/Applications/Example VPN.app")->source,
            "pkg:com.example.vpn");
  EXPECT_EQ(Find(sw.items, "package:app:/Users/ann/Applications/Notes Helper.app")->owner, "ann");
  EXPECT_EQ(Find(sw.items, "package:brew:wget")->Meta("versions"), "1.24.5");
}

TEST(SimMacTest, NetworkAndAccountsOverTheExampleMac) {
  using M = std::map<std::string, std::string>;
  auto net = CollectOne("network");
  EXPECT_FALSE(net.error) << net.error->text;
  EXPECT_EQ(Keys(net), (std::vector<std::string>{
                           "dns:file:/etc/resolver/corp.example",
                           "dns:resolver:corp.example",
                           "dns:resolver:default",
                           "dns:resolver:default:utun4",
                           "hosts:/etc/hosts",
                           "listen_port:tcp:*:21118:RustDesk",
                           "listen_port:tcp:*:22:sshd",
                           "listen_port:tcp:*:445:smbd",
                           "listen_port:tcp:127.0.0.1:8443:vpnd",
                           "listen_port:udp:*:5353:mDNSResponder",
                           "proxy:system",
                           "root_cert:admin:25818B0C6A8B4151992798214D278F9FF0DB8788",
                           "vpn:service:2D7E9A41-3B5C-4F86-A1D0-7C9E8B6F5A43",
                           "vpn:service:6C1A3B2D-5E4F-4A7B-9C8D-0E1F2A3B4C5D",
                       }));
  const auto* sshd = Find(net.items, "listen_port:tcp:*:22:sshd");
  EXPECT_EQ(sshd->path, "/usr/sbin/sshd");
  EXPECT_EQ(sshd->owner, "root");
  const auto* rust = Find(net.items, "listen_port:tcp:*:21118:RustDesk");
  EXPECT_EQ(rust->path, "/Applications/RustDesk.app/Contents/MacOS/RustDesk");
  EXPECT_EQ(rust->owner, "ann");
  EXPECT_EQ(rust->Meta("family"), "ipv46");
  EXPECT_EQ(Find(net.items, "vpn:service:6C1A3B2D-5E4F-4A7B-9C8D-0E1F2A3B4C5D")->meta,
            (M{{"type", "VPN"},
               {"provider", "com.example.vpn"},
               {"status", "Connected"},
               {"enabled", "true"}}));
  EXPECT_EQ(Find(net.items, "vpn:service:2D7E9A41-3B5C-4F86-A1D0-7C9E8B6F5A43")->Meta("provider"),
            "L2TP");
  EXPECT_EQ(Find(net.items, "dns:resolver:corp.example")->Meta("nameservers"), "10.20.0.53");
  // The VPN's supplemental resolver has no domain either: it keeps its own item.
  EXPECT_EQ(Find(net.items, "dns:resolver:default")->Meta("nameservers"), "192.168.1.1");
  EXPECT_EQ(Find(net.items, "dns:resolver:default:utun4")->Meta("nameservers"), "10.20.0.1");
  EXPECT_EQ(Find(net.items, "proxy:system")->Meta("HTTPProxy"), "proxy.corp.example");
  EXPECT_EQ(Find(net.items, "proxy:system")->Meta("enabled"), "true");
  EXPECT_EQ(Find(net.items, "hosts:/etc/hosts")->Meta("entries"), "4");
  // The certificate shipped beside the export, decoded from its issuer's DER.
  const auto* ca = Find(net.items, "root_cert:admin:25818B0C6A8B4151992798214D278F9FF0DB8788");
  EXPECT_EQ(ca->name, "Example Corp Root CA");
  EXPECT_EQ(ca->meta, (M{{"domain", "admin"},
                         {"sha1", "25818B0C6A8B4151992798214D278F9FF0DB8788"},
                         {"serial", "1f2e3d4c5b6a"},
                         {"modified", "2025-03-04T09:30:00Z"},
                         {"trust_settings", "1"}}));
  // The export's folder is gone again.
  for (const auto& e : std::filesystem::directory_iterator(kSimMac + "/tmp")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("corvane-trust-")) << e.path();
  }

  auto acc = CollectOne("accounts");
  EXPECT_FALSE(acc.error) << acc.error->text;
  std::vector<std::string> keys;
  for (const auto& it : acc.items) {
    if (it.kind != "sudoers") keys.push_back(it.key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "account:ann",
                      "account:it-admin",
                      "admin_member:ann",
                      "admin_member:it-admin",
                      "admin_member:root",
                      "ssh_key:ann:SHA256:OZ+m0alqLZkFmLn9FKqDCPxX6mJalMKHxSq1NDLp5qY",
                      "ssh_key:ann:SHA256:bBoZQRXuCIdjfpIbeJAwrFzievQ9STK4gxaAoEEpSac",
                  }));
  int nopasswd = 0;
  for (const auto& it : acc.items) {
    if (it.kind != "sudoers") continue;
    if (it.Meta("nopasswd") == "true") {
      nopasswd++;
      EXPECT_EQ(it.path, "/etc/sudoers.d/it-admin");
    }
  }
  EXPECT_EQ(nopasswd, 1);
  for (const auto& it : acc.items) {
    if (it.kind == "ssh_key" && it.Meta("comment") == "backup@nas") {
      EXPECT_EQ(it.Meta("options"), "command,from,no-pty,no-port-forwarding");
    }
  }
}

}  // namespace
}  // namespace corvane::platform

namespace corvane::platform {
namespace {

// A copy of the example Mac with test secrets planted at run time: the tokens are put together
// here so that none sits in the tree as one literal.
TEST(SimMacTest, SecretsOverACopyOfTheExampleMac) {
  fs::path dir = fs::path(::testing::TempDir()) / ("simmac_secrets_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::copy(kSimMac, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto plant = [&](const std::string& mac, const std::string& text) {
    fs::create_directories((dir / mac.substr(1)).parent_path());
    std::ofstream(dir / mac.substr(1), std::ios::trunc) << text;
  };
  const std::string gh = std::string("gh") + "p_" + std::string(18, 'Q') + std::string(18, '7');
  const std::string aws = std::string("AK") + "IA" + std::string(8, 'J') + std::string(8, '2');
  const std::string api = std::string("sk") + "-" + std::string(24, 'v');
  const std::string npm = std::string("np") + "m_" + std::string(30, 'n');
  plant("/Users/ann/.zsh_history", "ls\nexport GH=" + gh + "\n");
  plant("/Users/ann/project/.env", "AWS_ACCESS_KEY_ID=" + aws + "\n");
  plant("/Users/ann/Downloads/notes.txt", "key " + api + "\n");
  plant("/Users/ann/.claude/projects/log.jsonl", "{\"t\":\"" + gh + "\"}\n");
  plant("/Users/ann/.config/gh/hosts.yml", "github.com:\n  oauth_token: " + gh + "\n");
  plant("/Users/ann/.aws/credentials", "[default]\naws_access_key_id = " + aws + "\n");
  plant("/Users/ann/.npmrc", "//registry.npmjs.org/:_authToken=" + npm + "\n");
  plant("/Users/ann/.netrc", "machine api.example.com login ann password " + npm + "\n");
  // As on a real Mac, /etc, /var and /tmp are links into /private.
  for (const char* top : {"etc", "var", "tmp"}) {
    SCOPED_TRACE(top);
    ASSERT_TRUE(fs::is_symlink(dir / top));
    EXPECT_EQ(fs::read_symlink(dir / top), fs::path("private") / top);
  }
  plant("/tmp/codex/session.log", "t=" + gh + "\n");

  auto runner = SimRunner::Load(dir.string());
  ASSERT_TRUE(runner.has_value()) << runner.error().text;
  auto cols = SimCollectors(dir.string(), *runner);
  ASSERT_EQ(cols.back()->Name(), "secrets");
  // launchd gives the daemon no TMPDIR.
  const char* tmpdir = ::getenv("TMPDIR");
  const std::optional<std::string> saved =
      tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  ::unsetenv("TMPDIR");
  auto r = cols.back()->Collect(Ctx::Background().WithTimeout(3min));
  if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
  std::map<std::string, std::string> areas;  // path → area
  std::string all;
  for (const auto& it : r.items) {
    areas[it.path] = it.Meta("area");
    all += inventory::ToJSON(it).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::map<std::string, std::string> want = {
      {"/Users/ann/.zsh_history", "history"},
      {"/Users/ann/project/.env", "env_file"},
      {"/Users/ann/Downloads/notes.txt", "downloads"},
      {"/Users/ann/.claude/projects/log.jsonl", "ai_tool"},
      {"/Users/ann/.config/gh/hosts.yml", "cli_credentials"},
      {"/Users/ann/.aws/credentials", "cli_credentials"},
      {"/Users/ann/.npmrc", "cli_credentials"},
      {"/Users/ann/.netrc", "cli_credentials"},
      {"/private/tmp/codex/session.log", "tool_temp"},
  };
  for (const auto& [path, area] : want) {
    SCOPED_TRACE(path);
    EXPECT_EQ(areas[path], area);
  }
  for (const auto& value : {gh, aws, api, npm}) {
    EXPECT_EQ(all.find(value), std::string::npos);
    EXPECT_EQ(all.find(value.substr(4, 12)), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::platform
