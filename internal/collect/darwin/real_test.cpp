// The parsers on genuine outputs of macOS tools and on real vendor files. Each fixture in
// testdata/real names its source and the macOS version on its first line; the expected values
// were read from the sample by hand.
#include <gtest/gtest.h>

#include "internal/base/fileutil.h"
#include "internal/collect/darwin/darwin.h"
#include "internal/collect/darwin/management.h"
#include "internal/collect/darwin/network.h"
#include "internal/collect/darwin/rights.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

// The sample without its source line (plists keep theirs: it is an XML comment).
std::string Sample(const std::string& name) {
  auto r = ReadFileBounded(std::string(CORVANE_TESTDATA) + "/real/" + name);
  EXPECT_TRUE(r.has_value()) << name;
  std::string text = r.value_or("");
  if (text.starts_with("# source: ")) text.erase(0, text.find('\n') + 1);
  return text;
}

TEST(RealOutputsTest, Netstat) {
  // Mojave's verbose table: a pid and an epid column, two counters before them.
  auto mojave = ParseNetstat(Sample("netstat-v-n-p-tcp-10.14.txt"));
  ASSERT_EQ(mojave.size(), 7u);
  EXPECT_EQ(mojave[0], (Socket{"tcp", "4", "192.168.1.191", "52044", "31.13.66.35", "443",
                               "ESTABLISHED", "", 9811}));
  EXPECT_EQ(mojave[3].state, "CLOSE_WAIT");
  for (const auto& s : mojave) EXPECT_EQ(s.pid, 9811);
  // Without -v there is no owner at all: nothing is read, so the open-files listing is asked.
  EXPECT_TRUE(ParseNetstat(Sample("netstat-an-darwin.txt")).empty());
}

TEST(RealOutputsTest, Lsof) {
  struct Case {
    std::string file;
    size_t count;
    size_t at;
    Socket want;
  } cases[] = {
      {"lsof-PiTCP-10.13.txt", 4, 2, {"tcp", "4", "*", "5900", "*", "*", "LISTEN", "launchd", 1}},
      {"lsof-i-P-14.txt",
       6,
       1,
       {"tcp", "6", "localhost", "4211", "localhost", "55932", "ESTABLISHED", "node", 56079}},
      // Without -P the port is a service name, kept as listed.
      {"lsof-c0-12.txt",
       2,
       0,
       {"tcp", "4", "*", "commplex-main", "*", "*", "LISTEN", "ControlCenter", 687}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto socks = ParseLsof(Sample(c.file));
    ASSERT_EQ(socks.size(), c.count);
    EXPECT_EQ(socks[c.at], c.want);
  }
}

TEST(RealOutputsTest, Kmutil) {
  auto beta = ParseKmutil(Sample("kmutil-showloaded-11.0.txt"));
  EXPECT_EQ(beta, (std::vector<Kext>{
                      {"com.apple.kpi.bsd", "20.0.0", "F29B97A1-72E4-3D36-863F-8ADCCB731F78"},
                      {"com.apple.kpi.dsep", "20.0.0", "F29B97A1-72E4-3D36-863F-8ADCCB731F78"},
                      {"com.apple.kpi.iokit", "20.0.0", "F29B97A1-72E4-3D36-863F-8ADCCB731F78"},
                      {"com.apple.kec.Libm", "1", "7D9632E1-D0E3-347D-A182-003C33041E59"},
                  }));
  // Pasted indented under a list item: the leading tabs do not hide the rows.
  auto indented = ParseKmutil(Sample("kmutil-showloaded-11.3.txt"));
  ASSERT_EQ(indented.size(), 3u);
  EXPECT_EQ(indented[2], (Kext{"com.apple.kec.Libm", "1", "526EF6DE-89A2-334E-A748-F37E33579C6F"}));
}

TEST(RealOutputsTest, SystemExtensions) {
  struct Case {
    std::string file;
    std::vector<SysExt> want;
  } cases[] = {
      {"systemextensionsctl-list-11.txt",
       {{"network_extension", true, true, "VBG97UB4TA", "com.objective-see.lulu.extension",
         "2.3.0/2.3.0", "Extension", "activated enabled"}}},
      {"systemextensionsctl-list-10.15.txt",
       {{"endpoint_security", true, true, "AD94776VX5",
         "com.suprhackersteve.crescendo.CrescendoExtension", "1.0.4/35",
         "Crescendo System Extension", "activated enabled"}}},
      {"systemextensionsctl-list-santa-10.15.txt",
       {{"endpoint_security", false, true, "EQHXZ8M8AV", "com.google.santa.daemon", "1.15/1.15",
         "santad", "activated waiting for user"},
        {"endpoint_security", true, true, "EQHXZ8M8AV", "com.google.santa.daemon", "1.13/1.13",
         "santad", "activated enabled"}}},
      // A row whose tabs were lost is no row, not a garbled one.
      {"systemextensionsctl-list-26-pasted.txt", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ParseSystemExtensions(Sample(c.file)), c.want);
  }
}

TEST(RealOutputsTest, ScutilServices) {
  EXPECT_EQ(ParseNCList(Sample("scutil-nc-list-l2tp.txt")),
            (std::vector<NCService>{{true, "Disconnected", "E3A8F336-CCEB-4A29-B50A-FBAD41D84A71",
                                     "PPP", "L2TP", "My VPN"}}));
  // Identifiers the reporters shortened or redacted are no service identifiers.
  EXPECT_TRUE(ParseNCList(Sample("scutil-nc-list-wireguard-13.3.txt")).empty());
  EXPECT_TRUE(ParseNCList(Sample("scutil-nc-list-pptp.txt")).empty());
}

TEST(RealOutputsTest, Resolvers) {
  struct Case {
    std::string file;
    std::map<std::string, std::string> want;  // key → name servers
  } cases[] = {
      // A split-tunnel VPN's resolver comes first; the default stays the default.
      {"scutil-dns-vpn-10.15.3.txt",
       {{"dns:resolver:default", "8.8.8.8,8.8.4.4"},
        {"dns:resolver:default:utun2", "10.83.200.1,fdbf:5677:c5d:e515::1"}}},
      {"scutil-dns-ppp-10.15.4.txt",
       {{"dns:resolver:default", "10.0.2.1"}, {"dns:resolver:default:ppp0", "<dns1>,<dns2>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto run = std::make_shared<testing::FakeRunner>();
    run->Set("/usr/sbin/scutil --dns", Sample(c.file));
    testing::TempRoot root;
    auto r = testing::RunCollector<Network>("network", root.dir(), run, 0);
    std::map<std::string, std::string> got;
    for (const auto& it : r.items) {
      if (it.kind == "dns") got[it.key] = it.Meta("nameservers");
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(RealOutputsTest, Csrutil) {
  struct Case {
    std::string file, state;
  } cases[] = {
      // Every protection off, yet the status word says enabled.
      {"csrutil-status-custom-10.11.txt", "partial"},
      {"csrutil-status-custom-kext-10.11.txt", "partial"},
      {"csrutil-status-unknown-10.15.txt", "partial"},
      {"csrutil-status-enabled-11.txt", "on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = Sample(c.file);
    auto got = ParseCsrutil(text);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.detail, TrimSpace(text));
  }
}

// The option lists of the example authorized_keys files in OpenSSH's sshd(8) and ssh_config(5)
// manual pages (OpenBSD sshd.8 1.314, 2021), whose key blobs are elided there.
TEST(RealOutputsTest, DocumentedKeyOptions) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(from="*.sales.example.net,!pc.sales.example.net")", "from"},
      {R"(command="dump /home",no-pty,no-port-forwarding)", "command,no-pty,no-port-forwarding"},
      {R"(permitopen="192.0.2.1:80",permitopen="192.0.2.2:25")", "permitopen,permitopen"},
      {R"(tunnel="0",command="sh /etc/netstart tun0")", "tunnel,command"},
      {R"(restrict,pty,command="nethack")", "restrict,pty,command"},
      {R"(from="!*.dialup.example.com,*.example.com")", "from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(OptionNames(c.in), c.want);
  }
}

TEST(RealOutputsTest, ProfilesStatus) {
  EXPECT_EQ(ParseProfilesStatus(Sample("profiles-status-11.txt")),
            (EnrollmentStatus{true, true, "Yes (User Approved)",
                              "https://MDMSERVER:8443/mdm/ServerURL"}));
}

TEST(RealOutputsTest, VendorLaunchPlists) {
  struct Case {
    std::string file, label, executable, keep_alive;
    bool run_at_load;
  } cases[] = {
      {"com.facebook.osqueryd.plist", "com.facebook.osqueryd", "/usr/local/bin/osqueryd", "true",
       true},
      {"org.nixos.nix-daemon.plist", "org.nixos.nix-daemon", "@bindir@/nix-daemon", "true", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto p = ParseLaunchPlist(Sample(c.file));
    ASSERT_TRUE(p.has_value()) << p.error().text;
    EXPECT_EQ(p->label, c.label);
    EXPECT_EQ(p->Executable(), c.executable);
    EXPECT_EQ(p->keep_alive, c.keep_alive);
    EXPECT_EQ(p->run_at_load, c.run_at_load);
    EXPECT_FALSE(p->disabled);
  }
  // The ProgramArguments of the nix daemon as NixOS/nix shipped them before and after its
  // pull request 3133: the daemon, never the wait helper or the path it waits for.
  for (const char* script :
       {"/bin/wait4path @bindir@/nix-daemon && /nix/var/nix/profiles/default/bin/nix-daemon",
        "/bin/wait4path /nix/store/ && /nix/var/nix/profiles/default/bin/nix-daemon"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(ScriptTarget({"/bin/sh", "-c", script}),
              "/nix/var/nix/profiles/default/bin/nix-daemon");
  }
}

}  // namespace
}  // namespace corvane::collect::darwin
