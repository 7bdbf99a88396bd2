// The pure parsers of the system tools' outputs and of property lists.
#include <gtest/gtest.h>

#include "internal/collect/darwin/darwin.h"
#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/persistence.h"
#include "internal/collect/darwin/plist.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

using testing::Array;
using testing::Bool;
using testing::Dict;
using testing::Int;
using testing::Str;

TEST(SplitTest, Fields) {
  auto [f, rest] = SplitFields("  a\tb  c d  ", 2);
  EXPECT_EQ(f, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rest, "c d  ");
  auto [g, rest2] = SplitFields("one", 3);
  EXPECT_EQ(g, (std::vector<std::string>{"one"}));
  EXPECT_EQ(rest2, "");
  struct Case {
    std::string in, host, port;
  } hp[] = {{"[::1]:631", "::1", "631"}, {"*:22", "*", "22"}, {"host", "host", ""}};
  for (const auto& c : hp) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SplitHostPort(c.in), std::make_pair(c.host, c.port));
  }
  EXPECT_EQ(SplitAddr("*.22"), std::make_pair(std::string("*"), std::string("22")));
  EXPECT_EQ(SplitAddr("*.*"), std::make_pair(std::string("*"), std::string("*")));
  EXPECT_EQ(SplitAddr("fe80::1%lo0.5353"),
            std::make_pair(std::string("fe80::1%lo0"), std::string("5353")));
  EXPECT_EQ(SplitAddr("nodot"), std::make_pair(std::string("nodot"), std::string("")));
}

TEST(DsclTest, ListAndMembers) {
  auto m = ParseDsclList("ann   501\n_spotlight 89\n\nempty\nann 502\n");
  EXPECT_EQ(m.at("ann"), "502");  // a later line wins
  EXPECT_EQ(m.at("_spotlight"), "89");
  EXPECT_EQ(m.at("empty"), "");
  EXPECT_EQ(ParseDsclMembers("AppleMetaNodeLocation: /Local/Default\n"
                             "GroupMembership: root ann\nPrimaryGroupID: 80\n"),
            (std::vector<std::string>{"root", "ann"}));
  EXPECT_TRUE(IsSystemAccount("_mdnsresponder"));
  EXPECT_TRUE(IsSystemAccount("nobody"));
  EXPECT_FALSE(IsSystemAccount("ann"));
}

TEST(PSTest, Lines) {
  auto procs = ParsePS(
      "    1     0     0 Mon Mar  3 08:00:01 2025     /sbin/launchd\n"
      "  802   801   501 Tue Mar 11 14:22:09 2025     sshd-session\n"
      "  900     1   501 Wed Jan  1 00:00:00 2025     /Applications/My App.app/Contents/MacOS/My "
      "App\n"
      "  901     1     0 Xyz Mar  3 08:00:01 2025     weird-date\n"
      "  abc     1     0 Mon Mar  3 08:00:01 2025     /bin/bad-pid\n"
      "  902     1     0 Mon Mar  3 08:00:01 2025\n");
  ASSERT_EQ(procs.size(), 4u);
  EXPECT_EQ(procs[0].path, "/sbin/launchd");
  EXPECT_EQ(procs[0].name, "launchd");
  EXPECT_EQ(procs[0].start.Local().LogStamp(), "2025/03/03 08:00:01");
  EXPECT_EQ(procs[1].path, "");
  EXPECT_EQ(procs[1].name, "sshd-session");
  EXPECT_EQ(procs[1].uid, 501);
  EXPECT_EQ(procs[1].ppid, 801);
  EXPECT_EQ(procs[2].name, "My App");  // spaces inside the command are kept
  EXPECT_TRUE(procs[3].start.IsZero());
}

TEST(NetstatTest, VerboseTable) {
  auto socks = ParseNetstat(
      "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)\n"
      "tcp4  0 0  *.22  *.*  LISTEN  0 0 131072 131072  sshd-session:123  00000 00000006 0 0 0 1 0 "
      "000001\n"
      "tcp4  0 0  192.168.1.20.631  10.0.0.2.5000  ESTABLISHED  0 0 1 1  cupsd:77  0 0 0 0 0 1 0 "
      "1\n"
      "tcp46 0 0  *.8080  *.*  LISTEN  0 0 1 1  My Server:9  0 0 0 0 0 1 0 1\n"
      "udp4  0 0  *.5353  *.*  0 0 1 1  mDNSResponder:113  0 0 0 0 0 1 0 1\n"
      "udp4  0 0  *.9  *.*  0 0 1 1  noid  0 0 0 0 0 1 0 1\n"
      "icm6  0 0  *.*  *.*  0 0 1 1  x:1  0 0 0 0 0 1 0 1\n"
      "tcp4  0 0  *.1  *.*  LISTEN  0 0 1 1  0 0 0 0 0 1 0 1\n");
  ASSERT_EQ(socks.size(), 5u);
  EXPECT_EQ(socks[0], (Socket{"tcp", "4", "*", "22", "*", "*", "LISTEN", "sshd-session", 123}));
  EXPECT_EQ(socks[1].local, "192.168.1.20");
  EXPECT_EQ(socks[1].port, "631");
  EXPECT_EQ(socks[1].foreign, "10.0.0.2");
  EXPECT_EQ(socks[2].family, "46");
  EXPECT_EQ(socks[2].process, "My Server");
  EXPECT_EQ(socks[3].state, "");
  EXPECT_EQ(socks[3].pid, 113);
  EXPECT_EQ(socks[4].process, "noid");
  EXPECT_EQ(socks[4].pid, 0);
}

TEST(NetstatTest, ColumnsReadByTheHeader) {
  struct Case {
    std::string name, text;
    std::vector<Socket> want;
  } cases[] = {
      {"pid and epid after four counters",
       "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)          "
       "rxbytes      txbytes  rhiwat  shiwat    pid   epid state  options           gencnt    "
       "flags   flags1 usecnt rtncnt fltrs\n"
       "tcp4       0      0  127.0.0.1.18970        *.*                    LISTEN                "
       " 0            0 1048576 1048576    501      0 00000 00000006 0000000000010cb7 00000000 "
       "00000900      1      0 000000\n"
       "udp4       0      0  *.5353                 *.*                               0         "
       "   0  786896    9216    113      0 00000 00000000 0000000000000a01 00000000 00000800      "
       "1      0 000001\n",
       {{"tcp", "4", "127.0.0.1", "18970", "*", "*", "LISTEN", "", 501},
        {"udp", "4", "*", "5353", "*", "*", "", "", 113}}},
      {"process column followed by two columns only",
       "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)   rxbytes  "
       "txbytes  rhiwat  shiwat  process:pid   state  options\n"
       "tcp4       0      0  127.0.0.1.49788        *.*                    LISTEN            0  "
       "   0  131072  131072 Code Helper (Plu:14454  00100 00000106\n",
       {{"tcp", "4", "127.0.0.1", "49788", "*", "*", "LISTEN", "Code Helper (Plu", 14454}}},
      {"a header for another table resets the layout",
       "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)     rhiwat "
       "shiwat    pid   epid  state    options\n"
       "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)\n"
       "tcp4  0 0  *.22  *.*  LISTEN  0 0 131072 131072  sshd:1  00000 00000006 0 0 0 1 0 1\n",
       {{"tcp", "4", "*", "22", "*", "*", "LISTEN", "sshd", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNetstat(c.text), c.want);
  }
}

TEST(LsofTest, Table) {
  auto socks = ParseLsof(
      "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n"
      "sshd 801 root 3u IPv4 0x1 0t0 TCP *:22 (LISTEN)\n"
      "ssh 900 ann 3u IPv6 0x2 0t0 TCP [fe80::1]:5000->[fe80::2]:22 (ESTABLISHED)\n"
      "mDNSRespo 113 _mdns 5u IPv4 0x3 0t0 UDP *:5353\n"
      "launchd 1 root 9u unix 0x4 0t0 /var/run/x\n");
  ASSERT_EQ(socks.size(), 3u);
  EXPECT_EQ(socks[0], (Socket{"tcp", "4", "*", "22", "*", "*", "LISTEN", "sshd", 801}));
  EXPECT_EQ(socks[1].local, "fe80::1");
  EXPECT_EQ(socks[1].fport, "22");
  EXPECT_EQ(socks[1].state, "ESTABLISHED");
  EXPECT_EQ(socks[1].family, "6");
  EXPECT_EQ(socks[2].proto, "udp");
  EXPECT_EQ(socks[2].state, "");
}

TEST(PlistTest, ThreeForms) {
  PlistValue job =
      Dict({{"Label", Str("org.example.job")},
            {"ProgramArguments", Array({Str("/usr/bin/env"), Int(3), Str("x")})},
            {"RunAtLoad", Bool(true)},
            {"KeepAlive", Dict({{"SuccessfulExit", Bool(false)}, {"Crashed", Bool(true)}})},
            {"StartCalendarInterval", Dict({{"Hour", Int(3)}})},
            {"QueueDirectories", Array({})},
            {"LimitLoadToSessionType", Array({Str("Aqua"), Str("LoginWindow")})},
            {"Disabled", Int(-1)}});
  const std::string text =
      "// written by hand\n{ Label = org.example.job; ProgramArguments = (\"/usr/bin/env\", 3, x,);"
      " RunAtLoad = YES; /* dictionary */ KeepAlive = { SuccessfulExit = NO; Crashed = 1; };"
      " StartCalendarInterval = { Hour = 3; }; QueueDirectories = (); Disabled = \"1\";"
      " LimitLoadToSessionType = (Aqua, LoginWindow); }";
  struct Case {
    const char* name;
    std::string bytes;
    size_t args;
  } cases[] = {
      {"binary", EncodeBinaryPlist(job), 2},
      {"xml", EncodeXMLPlist(job), 2},
      {"text", text, 3},  // the text form has no integers: "3" is a text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ParseLaunchPlist(c.bytes);
    ASSERT_TRUE(p.has_value()) << p.error().text;
    EXPECT_EQ(p->label, "org.example.job");
    EXPECT_EQ(p->program_arguments.size(), c.args);
    EXPECT_EQ(p->program_arguments.front(), "/usr/bin/env");
    EXPECT_EQ(p->Executable(), "/usr/bin/env");
    EXPECT_TRUE(p->run_at_load);
    EXPECT_TRUE(p->disabled);
    EXPECT_EQ(p->keep_alive, "conditional:Crashed,SuccessfulExit");
    EXPECT_TRUE(p->scheduled);
    EXPECT_TRUE(p->watch_paths);
    EXPECT_FALSE(p->sockets);
    EXPECT_EQ(p->limit_load_to, "Aqua,LoginWindow");
  }
}

TEST(PlistTest, KeepAliveAndTruth) {
  struct Case {
    const char* name;
    std::string text;
    std::string keep_alive;
    bool run_at_load;
  } cases[] = {
      {"absent", "{ Label = x; }", "false", false},
      {"YES", "{ KeepAlive = YES; RunAtLoad = true; }", "true", true},
      {"empty dict", "{ KeepAlive = {}; RunAtLoad = no; }", "conditional:", false},
      {"zero", "{ KeepAlive = 0; RunAtLoad = 0; }", "false", false},
      {"array", "{ KeepAlive = (a); }", "false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ParseLaunchPlist(c.text);
    ASSERT_TRUE(p.has_value()) << p.error().text;
    EXPECT_EQ(p->keep_alive, c.keep_alive);
    EXPECT_EQ(p->run_at_load, c.run_at_load);
  }
  PlistValue real;
  real.type = PlistValue::Type::kReal;
  real.r = 0.5;
  auto p = ParseLaunchPlist(EncodeBinaryPlist(Dict({{"RunAtLoad", real}, {"Program", Int(1)}})));
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->run_at_load);
  EXPECT_EQ(p->program, "");  // not a text
  EXPECT_EQ(p->Executable(), "");
}

TEST(PlistTest, Errors) {
  for (std::string bad :
       {std::string("<plist><dict><key>a</key>"), std::string("bplist00garbage!!"),
        std::string("{ Label = x "), std::string("( a, b )"), std::string("")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseLaunchPlist(bad).has_value());
  }
  std::string deep(2000, '(');
  EXPECT_FALSE(DecodePlist(deep).has_value());
  // A NUL inside a text: libplist would abort the daemon on it.
  std::string nul = EncodeBinaryPlist(Dict({{"Label", Str("abcdefgh")}}));
  nul[nul.find("abcdefgh") + 3] = '\0';
  auto refused = DecodePlist(nul);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "plist: invalid property list");
  std::string xml = EncodeXMLPlist(Dict({{"Label", Str("abcdefgh")}}));
  xml[xml.find("abcdefgh") + 3] = '\0';
  EXPECT_FALSE(DecodePlist(xml).has_value());
}

TEST(PlistTest, NestingIsBoundedInEveryForm) {
  std::string xml = "<plist>";
  for (int i = 0; i < 100000; i++) xml += "<array>";
  // A "/>" inside an attribute value must not hide an opening tag.
  std::string sly = "<plist>";
  for (int i = 0; i < 100000; i++) sly += "<array x=\"/>\"><!-- <a/> -->";
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // "" when it decodes
  } cases[] = {
      {"binary, 100,000 deep", testing::ArrayChain(100000, 1), "plist: nested too deep"},
      {"binary, 200 deep", testing::ArrayChain(200, 1), ""},
      {"binary, a cycle", testing::ArrayChain(3, 1, true), "plist: nested too deep"},
      {"binary, shared 40 times over", testing::ArrayChain(40, 2), "plist: too many values"},
      {"binary, shared 10 times over", testing::ArrayChain(10, 2), ""},
      // One text copied at each reference: 64 KiB in the file, 12.5 MiB once expanded.
      {"binary, one text 200 times over", testing::SharedText(64 << 10, 200),
       "plist: expands too large"},
      {"binary, one text 8 times over", testing::SharedText(64 << 10, 8), ""},
      {"binary, reference out of range", testing::ArrayChain(2, 1).replace(12, 1, "\x09"),
       "plist: invalid property list"},
      {"xml, 100,000 deep", xml + "</plist>", "plist: nested too deep"},
      {"xml, hidden openings", sly, "plist: nested too deep"},
      {"text, 100,000 deep", std::string(100000, '(') + std::string(100000, ')'),
       "plist: nested too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = DecodePlist(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(v.has_value()) << v.error().text;
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().text, c.error);
      EXPECT_TRUE(v.error().is(ErrorCode::kInvalid));
    }
  }
  std::string ok = "<plist>";
  for (int i = 0; i < 200; i++) ok += "<array>";
  for (int i = 0; i < 200; i++) ok += "</array>";
  EXPECT_TRUE(DecodePlist(ok + "</plist>").has_value());
}

TEST(PlistTest, ByteOrderMarkAndTextEscapes) {
  auto bom = ParseLaunchPlist("\xEF\xBB\xBF" + EncodeXMLPlist(Dict({{"Label", Str("marked")}})));
  ASSERT_TRUE(bom.has_value()) << bom.error().text;
  EXPECT_EQ(bom->label, "marked");

  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {R"({ Label = "caf\U00e9"; })", "café"},
      {R"({ Label = "\U20AC\u"; })", "€u"},  // an unknown escape gives its letter
      {R"({ Label = "\UD83D\UDE00!"; })", "\xF0\x9F\x98\x80!"},  // a surrogate pair
      {R"({ Label = "\UD83Dx"; })", "\xEF\xBF\xBDx"},            // a lone one
      {R"({ Label = "\101\0123\7"; })", "A\n3\a"},               // octal, at most 3 digits
      {R"({ Label = "q\"\\"; })", "q\"\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = ParseLaunchPlist(c.text);
    ASSERT_TRUE(p.has_value()) << p.error().text;
    EXPECT_EQ(p->label, c.want);
  }
}

TEST(PlistTest, DatesCountFrom2001) {
  PlistValue d;
  d.type = PlistValue::Type::kDate;
  d.date = Time::Date(2025, 3, 14, 9, 26, 53);
  auto r = ParseReceipt(EncodeBinaryPlist(Dict({{"PackageIdentifier", Str("com.example.vpn")},
                                                {"InstallDate", d},
                                                {"InstallPrefixPath", Str("/")}})));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->id, "com.example.vpn");
  EXPECT_EQ(r->date.RFC3339(), "2025-03-14T09:26:53Z");
  EXPECT_EQ(r->prefix, "/");
  auto x = ParseReceipt(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>InstallDate</key>"
      "<date>2001-01-01T00:00:10Z</date><key>PackageIdentifier</key><string>p</string></dict></"
      "plist>");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->date.Unix(), kPlistEpoch + 10);
}

TEST(ScriptTargetTest, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"/bin/sh", "-c", "exec '/Users/ann/bin/sync.sh' --quiet"}, "/Users/ann/bin/sync.sh"},
      {{"/usr/bin/env", "python3", "script.py"}, ""},
      {{"/bin/bash", "\"/opt/x y/run\""}, "/opt/x"},
      {{"/bin/sh"}, ""},
      {{"/usr/bin/python3", "-u", "/Library/Scripts/a.py"}, "/Library/Scripts/a.py"},
      {{"/bin/sh", "-c",
        "/bin/wait4path /nix/store && exec /nix/var/nix/profiles/default/bin/nix-daemon"},
       "/nix/var/nix/profiles/default/bin/nix-daemon"},
      {{"/bin/sh", "-c", "/bin/wait4path /opt/data && /opt/tool/run --x"}, "/opt/tool/run"},
      {{"/bin/sh", "-c", "/usr/bin/true; exec /opt/agent/bin/agent"}, "/opt/agent/bin/agent"},
      {{"/bin/sh", "-c", "exec"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ScriptTarget(c.args), c.want);
  }
  EXPECT_TRUE(IsInterpreter("/usr/bin/osascript"));
  EXPECT_FALSE(IsInterpreter("/usr/local/bin/bash"));
}

TEST(DumpBTMTest, Records) {
  const std::string text =
      " #1:\n"
      "   Identifier: early.one\n"
      "   Type: app (0x2)\n"
      "========================\n"
      " Records for UID 501 : 4C7E2A11\n"
      "========================\n"
      " Items:\n"
      " #1:\n"
      "                 Name: AcmeSync\n"
      "       Developer Name: Acme Inc.\n"
      "      Team Identifier: QWERT12345\n"
      "                 Type: app (0x2)\n"
      "          Disposition: [enabled, allowed, visible, notified] (0xb)\n"
      "           Identifier: 2.com.acme.sync\n"
      "                  URL: file:///Applications/AcmeSync.app/\n"
      "    Bundle Identifier: com.acme.sync\n"
      "    Parent Identifier: Acme Inc.\n"
      "      Executable Path: /Applications/AcmeSync.app/Contents/MacOS/AcmeSync\n"
      "           Generation: 1\n"
      " #2:\n"
      "                 Name: no identifier\n"
      " Records for UID -2 : X\n"
      " #3:\n"
      "           Identifier: 16.com.example.vpnd\n"
      "                 Type: legacy daemon (0x10010)\n"
      "          Disposition: [disabled] (0x0)\n";
  auto recs = ParseDumpBTM(text);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].uid, "");
  EXPECT_EQ(recs[0].identifier, "early.one");
  const BTMItem& a = recs[1];
  EXPECT_EQ(a.uid, "501");
  EXPECT_EQ(a.name, "AcmeSync");
  EXPECT_EQ(a.developer, "Acme Inc.");
  EXPECT_EQ(a.team_id, "QWERT12345");
  EXPECT_EQ(a.type, "app");
  EXPECT_EQ(a.disposition, "enabled, allowed, visible, notified");
  EXPECT_EQ(a.url, "file:///Applications/AcmeSync.app/");
  EXPECT_EQ(a.bundle_id, "com.acme.sync");
  EXPECT_EQ(a.parent, "Acme Inc.");
  EXPECT_EQ(a.executable, "/Applications/AcmeSync.app/Contents/MacOS/AcmeSync");
  EXPECT_EQ(recs[2].uid, "-2");
  EXPECT_EQ(recs[2].type, "legacy daemon");
  EXPECT_EQ(recs[2].disposition, "disabled");
  EXPECT_EQ(StripParen("(0x2)"), "(0x2)");
  EXPECT_EQ(StripParen("app"), "app");
}

TEST(CrontabTest, JobLines) {
  auto lines = ParseCrontab(
      "# comment\n"
      "MAILTO=root\n"
      "  SHELL = /bin/sh\n"
      "@reboot X=1 /usr/local/bin/start\n"
      "@weekly=odd /bin/true\n"
      "\n"
      "  */5 * * * * /usr/bin/true  \n");
  // "SHELL = /bin/sh": the first field has no "=", so it is a job line like any other.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "SHELL = /bin/sh");
  EXPECT_EQ(lines[1], "@reboot X=1 /usr/local/bin/start");
  EXPECT_EQ(lines[2], "@weekly=odd /bin/true");
  EXPECT_EQ(lines[3], "*/5 * * * * /usr/bin/true");
}

TEST(PAMTest, Modules) {
  auto m = ParsePAM(
      "# sudo\n"
      "auth       sufficient     pam_tid.so\n"
      "auth       include        sudo_local\n"
      "@include   common-auth    extra\n"
      "@include common-session\n"
      "session    substack       system-auth\n"
      "auth [success=1 default=ignore] /opt/x/pam_x.so\n"
      "auth [default=die] /usr/lib/pam/pam_y.so.2\n"
      "auth [broken /opt/z.so\n"
      "account    required       pam_tid.so\n"
      "auth required /opt/x/pam_x.so\n");
  EXPECT_EQ(m.modules,
            (std::vector<std::string>{"pam_tid.so", "include:sudo_local", "include:extra",
                                      "include:system-auth", "/opt/x/pam_x.so",
                                      "/usr/lib/pam/pam_y.so.2", "/opt/z.so"}));
  EXPECT_EQ(m.external, (std::vector<std::string>{"/opt/x/pam_x.so", "/opt/z.so"}));
}

TEST(InterestingTest, Table) {
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"/Applications/Example.app", true},
      {"/Applications/Example.app/Contents/Info.plist", false},
      {"/Applications/Tools/readme.txt", true},
      {"/Library/LaunchDaemons/com.example.plist", true},
      {"/usr/local/bin/tool", true},
      {"/usr/bin/true", false},
      {"/private/etc/hosts", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Interesting(c.path), c.want);
  }
  EXPECT_EQ(ShortHash("x").size(), 12u);
  EXPECT_EQ(Sha256Bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace corvane::collect::darwin
