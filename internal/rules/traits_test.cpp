#include "internal/rules/traits.h"

#include <gtest/gtest.h>

#include "internal/rules/fake_history.h"
#include "internal/rules/rules.h"
#include "internal/rules/texts.h"

namespace corvane::rules {
namespace {

using inventory::Item;
using inventory::Signer;

Engine TestEngine() {
  Options o;
  o.device = "mac";
  o.ignore_ports = {7000};
  o.trusted_signers = {"Apple", "", "Homebrew"};
  o.trusted_paths = {"", "/opt/homebrew/"};
  return New(o);
}

Item WithSigner(Signer s, std::string path = "", std::string target = "") {
  Item i;
  i.kind = "root_process";
  i.key = "root_process:" + path;
  i.signer = std::move(s);
  i.path = std::move(path);
  i.target = std::move(target);
  return i;
}

TEST(Traits, Trustworthy) {
  Engine e = TestEngine();
  struct Case {
    Item item;
    bool want;
  } cases[] = {
      {WithSigner(Sig("signed", "", "TEAM123456")), true},
      {WithSigner(Sig("signed", "Someone")), true},
      {WithSigner(Sig("signed")), false},
      {WithSigner(Sig("unknown", "", "", true)), true},
      {WithSigner(Sig("package", "Installer")), true},
      {WithSigner(Sig("package")), false},
      {WithSigner(Sig("unsigned", "homebrew")), true},
      {WithSigner(Sig("unsigned"), "/opt/homebrew/bin/x"), true},
      {WithSigner(Sig("unsigned"), "/usr/local/bin/x", "/opt/homebrew/bin/y"), true},
      {WithSigner(Sig("unsigned"), "/usr/local/bin/x"), false},
      {WithSigner(Sig("invalid")), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(e.Trustworthy(cases[i].item), cases[i].want) << i;
  }
  EXPECT_FALSE(e.TrustworthySignerName(""));
}

TEST(Traits, SignerText) {
  struct Case {
    Signer s;
    const char* want;
  } cases[] = {
      {Sig("signed", "Example Corp", "ABCDE12345", false, true),
       "Example Corp (équipe ABCDE12345), notarisé"},
      {Sig("signed", "", "", true), "Apple"},
      {Sig("signed"), "signé"},
      {Sig("signed", "", "T1"), "signé (équipe T1)"},
      {Sig("package"), "paquet"},
      {Sig("package", "Foo"), "paquet Foo"},
      {Sig("unsigned"), "non signé"},
      {Sig("invalid", "x"), "signature invalide"},
      {Sig("unknown"), "inconnu"},
      {Sig(""), "inconnu"},
  };
  for (const auto& c : cases) EXPECT_EQ(SignerText(c.s), c.want);
  EXPECT_EQ(SignerIdentity(Sig("signed", "N", "T")), "team:T");
  EXPECT_EQ(SignerIdentity(Sig("signed", "N")), "name:N");
  EXPECT_EQ(SignerIdentity(Sig("signed")), "");
  EXPECT_EQ(SignerIdentity(Sig("unsigned", "N", "T")), "");
}

Item Port(std::string key, std::map<std::string, std::string> meta, std::string path = "") {
  Item i;
  i.kind = "listen_port";
  i.key = std::move(key);
  i.meta = std::move(meta);
  i.path = std::move(path);
  return i;
}

TEST(Traits, ListenAddressFromMetaOrKey) {
  struct Case {
    Item item;
    std::string address;
    int64_t port;
  } cases[] = {
      {Port("listen_port:tcp:*:8080:python", {}), "*", 8080},
      {Port("listen_port:tcp:::1:631:cupsd", {}), "::1", 631},
      {Port("listen_port:tcp::::22:sshd", {}), "::", 22},
      {Port("listen_port:tcp:x:y:z", {{"address", "10.0.0.1"}, {"port", "99"}}), "10.0.0.1", 99},
      {Port("listen_port:tcp:*:80:web", {{"address", "0.0.0.0"}, {"port", "junk"}}), "0.0.0.0", 80},
      // A process name with colons leaves the key unreadable, without harm.
      {Port("listen_port:tcp:*:9000:my:proc", {}), "*:9000", 0},
      {Port("listen_port:tcp:*:99999999999999999999999:x", {}), "*", 0},
      {Port("listen_port:", {}), "", 0},
      {Port("listen_port:tcp:", {}), "", 0},
      {Port("listen_port:tcp::x", {}), "", 0},
      {Port("", {}), "", 0},
      {Port("listen_port:tcp:\xff\xfe:12:\xc3", {}), "\xff\xfe", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.key);
    auto [address, port] = ListenAddress(c.item);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(port, c.port);
  }
}

TEST(Traits, ExposedPort) {
  Engine e = TestEngine();
  auto m = [](std::string addr, std::string port, std::string proto = "tcp") {
    return std::map<std::string, std::string>{{"address", addr}, {"port", port}, {"proto", proto}};
  };
  struct Case {
    Item item;
    bool exposed;
  } cases[] = {
      {Port("k", m("0.0.0.0", "8000"), "/usr/local/bin/x"), true},
      {Port("k", m("*", "22"), "/usr/sbin/sshd"), true},
      {Port("k", m("*", "631"), "/usr/sbin/cupsd"), false},
      {Port("k", m("*", "5353", "udp")), false},
      {Port("k", m("*", "50000", "udp")), false},
      {Port("k", m("*", "53", "udp")), true},
      {Port("k", m("127.0.0.1", "8000")), false},
      {Port("k", m("[::]", "8000")), true},
      {Port("k", m("::", "8000")), true},
      {Port("k", m("[0.0.0.0]", "8000")), true},
      {Port("k", m("::1", "8000")), false},
      {Port("k", m("*", "7000")), false},
      {Port("k", m("*", "8000"), "/Library/SystemExtensions/x/y"), false},
      {Port("k", m("*", "5900"), "/Library/SystemExtensions/x/y"), true},
      {Port("k", m("*", "80"), "/Library/Apple/usr/libexec/x"), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(e.ExposedPort(cases[i].item).exposed, cases[i].exposed) << i;
  }
  EXPECT_FALSE(AllInterfaces(""));
  EXPECT_TRUE(AllInterfaces("[*]"));
  EXPECT_FALSE(AllInterfaces("[::1]"));
}

TEST(Traits, RootProcesses) {
  Engine e = TestEngine();
  std::set<std::string> known = {"team:KNOWN12345"};
  auto rp = [](std::string path, Signer s, std::map<std::string, std::string> meta = {}) {
    Item i = WithSigner(std::move(s), std::move(path));
    i.meta = std::move(meta);
    return i;
  };
  struct Case {
    Item item;
    std::string want;
  } cases[] = {
      {rp("/Users/alice/Downloads/tool", Sig("signed", "", "", true)),
       "lancé depuis un dossier inscriptible : /Users/alice/Downloads"},
      {rp("/USERS/alice/DOWNLOADS/tool", Sig("unsigned")),
       "lancé depuis un dossier inscriptible : /USERS/alice/DOWNLOADS"},
      {rp("/Users/alice/Documents/tool", Sig("signed", "", "", true)), ""},
      {rp("/private/tmp//x/../y", Sig("unsigned")),
       "lancé depuis un dossier inscriptible : /private/tmp"},
      {rp("/opt/x", Sig("unsigned"), {{"writable_dir", "true"}}),
       "lancé depuis un dossier inscriptible : /opt"},
      {rp("/opt/x", Sig("unsigned"), {{"deleted", "true"}}),
       "le binaire a été supprimé après le lancement"},
      {rp("/opt/x", Sig("invalid")), "signature invalide"},
      {rp("/opt/x", Sig("unsigned")), "binaire non signé"},
      {rp("/opt/x", Sig("signed", "Odd", "ODD1234567")),
       "éditeur jamais vu sur ce poste : Odd (équipe ODD1234567)"},
      {rp("/opt/x", Sig("signed", "Known", "KNOWN12345")), ""},
      {rp("/opt/x", Sig("signed", "HOMEBREW", "BREW123456")), ""},
      {rp("/opt/x", Sig("unknown")), ""},
      {rp("", Sig("unsigned")), "binaire non signé"},
      {rp("/Applications/Corvane.app/Contents/Helpers/corvaned",
          Sig("signed", "Pelmor", std::string(kMakerTeamID)), {{"writable_dir", "true"}}),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.path);
    EXPECT_EQ(e.SuspiciousRootProcess(known, c.item), c.want);
  }
  Item by_target = WithSigner(Sig("unsigned"), "", "/tmp/run");
  EXPECT_EQ(e.SuspiciousRootProcess(known, by_target),
            "lancé depuis un dossier inscriptible : /tmp");
}

TEST(Traits, Protections) {
  auto p = [](std::map<std::string, std::string> meta) {
    Item i;
    i.kind = "protection";
    i.meta = std::move(meta);
    return i;
  };
  EXPECT_FALSE(Enabled(p({{"state", "  Disabled "}})));
  EXPECT_TRUE(Enabled(p({{"state", "1"}})));
  EXPECT_TRUE(Enabled(p({})));
  EXPECT_TRUE(Enabled(p({{"state", ""}, {"enabled", "false"}})));
  EXPECT_FALSE(Enabled(p({{"enabled", "no"}, {"status", "on"}})));
  EXPECT_FALSE(Enabled(p({{"status", "INACTIVE"}})));
  EXPECT_FALSE(Enabled(p({{"state", "partial"}})));
}

TEST(Traits, Resolvers) {
  struct Case {
    const char* addr;
    bool safe;
  } cases[] = {
      {"1.1.1.1", true},
      {"2620:fe::9", true},
      {"192.168.1.1", true},
      {"10.2.3.4", true},
      {"172.16.0.1", true},
      {"172.32.0.1", false},
      {"127.0.0.53", true},
      {"::1", true},
      {"fd00::1", true},
      {"fe80::1%en0", true},
      {"169.254.1.1", true},
      {"100.100.100.100", true},
      {"100.128.0.1", false},
      {"203.0.113.9", false},
      {"8.8.8.9", false},
      {"not an ip", false},
      {"", false},
      {"::ffff:10.0.0.1", true},
      {"2001:db8::1", false},
      {"\xff\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeResolver(c.addr), c.safe) << c.addr;
  EXPECT_TRUE(ListHas("a, b ,c", "b"));
  EXPECT_FALSE(ListHas("a,b", "c"));
}

Item Net(std::string kind, std::map<std::string, std::string> meta) {
  Item i;
  i.kind = std::move(kind);
  i.key = i.kind + ":x";
  i.meta = std::move(meta);
  return i;
}

TEST(Traits, NetworkRisk) {
  Item dns_prev = Net("dns", {{"nameservers", "203.0.113.1"}});
  Item proxy_prev =
      Net("proxy", {{"enabled", "true"}, {"HTTPProxy", "a"}, {"ExceptionsList", "x"}});
  struct Case {
    const char* name;
    const Item* prev;
    Item item;
    bool risky;
    std::string reason;
  } cases[] = {
      {"private and public safe", nullptr, Net("dns", {{"nameservers", "192.168.1.1,1.1.1.1"}}),
       false, ""},
      {"unknown public", nullptr, Net("dns", {{"nameservers", "1.1.1.1, 203.0.113.9,,"}}), true,
       "serveur DNS inconnu : 203.0.113.9"},
      {"already there", &dns_prev, Net("dns", {{"nameservers", "203.0.113.1"}}), false, ""},
      {"empty nameservers", nullptr, Net("dns", {{"nameservers", ""}}), false, ""},
      {"dns without nameservers", &dns_prev, Net("dns", {}), true, "réglage réseau modifié"},
      {"proxy off", nullptr, Net("proxy", {{"enabled", "false"}}), false, ""},
      {"proxy exceptions only", &proxy_prev,
       Net("proxy", {{"enabled", "true"}, {"HTTPProxy", "a"}, {"ExceptionsList", "y"}}), false, ""},
      {"proxy server changed", &proxy_prev,
       Net("proxy", {{"enabled", "true"}, {"HTTPProxy", "b"}, {"ExceptionsList", "x"}}), true,
       "proxy actif modifié"},
      {"proxy key dropped", &proxy_prev, Net("proxy", {{"enabled", "true"}}), true,
       "proxy actif modifié"},
      {"proxy newly on", nullptr, Net("proxy", {{"enabled", "true"}}), true,
       "un proxy est activé : le trafic web passe par lui"},
      {"proxy unknown state", nullptr, Net("proxy", {}), true, "nouvelle entrée réseau"},
      {"hosts", nullptr, Net("hosts", {}), true, "nouvelle entrée réseau"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkRisk r = NetworkRiskOf(c.prev, c.item);
    EXPECT_EQ(r.risky, c.risky);
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(Traits, OwnComponentsAndSystem) {
  Item own;
  own.kind = "launch_daemon";
  own.key = "launch_daemon:/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist";
  own.path = "/Library/LaunchDaemons/dev.pelmor.corvane.desktopd.plist";
  own.signer = Sig("signed", "Pelmor", std::string(kMakerTeamID));
  EXPECT_TRUE(OwnLaunch(own));
  Item other = own;
  other.signer.team_id = "OTHER12345";
  EXPECT_FALSE(OwnLaunch(other));
  Item renamed = own;
  renamed.key = "launch_daemon:/Library/LaunchDaemons/corvane.plist";
  EXPECT_FALSE(OwnLaunch(renamed));

  EXPECT_TRUE(SealedSystem("/usr/lib/x"));
  EXPECT_FALSE(SealedSystem("/usr/local/bin/x"));
  EXPECT_TRUE(SystemBinary("/Library/Apple/x"));
  EXPECT_FALSE(SystemBinary("/usr/lib/x"));
  Item kext;
  kext.kind = "kext";
  kext.signer.apple = true;
  kext.path = "/Library/Extensions/x.kext";
  EXPECT_FALSE(AppleSystem(kext));
  kext.path = "/System/Library/Extensions/x.kext";
  EXPECT_TRUE(AppleSystem(kext));
  kext.meta["orphan"] = "True";
  EXPECT_TRUE(IsOrphan(kext));
}

TEST(Texts, NamesHashesQuotes) {
  Item i;
  i.key = "launch_daemon:k";
  i.path = "/Library/LaunchDaemons/com.example.tool.plist";
  EXPECT_EQ(DisplayName(i), "com.example.tool.plist");
  i.path.clear();
  EXPECT_EQ(DisplayName(i), "launch_daemon:k");
  i.name = "Tool";
  EXPECT_EQ(DisplayName(i), "Tool");

  EXPECT_EQ(ShortHash(std::string(64, 'a') + "1234"), "aaaa…1234");
  EXPECT_EQ(ShortHash("123456789012"), "123456789012");
  EXPECT_EQ(ShortHash("1234567890123"), "1234…0123");

  struct Q {
    std::string in, path, word;
  } quotes[] = {
      {"", "<chemin>", "''"},
      {"/a/b-c_d.e:f,g%h+i=j", "/a/b-c_d.e:f,g%h+i=j", "/a/b-c_d.e:f,g%h+i=j"},
      {"/My Agents/x.plist", "'/My Agents/x.plist'", "'/My Agents/x.plist'"},
      {"a;b", "'a;b'", "'a;b'"},
      {"a`b`", "'a`b`'", "'a`b`'"},
      {"$HOME", "'$HOME'", "'$HOME'"},
      {"it's", "'it'\\''s'", "'it'\\''s'"},
      {"é", "'é'", "'é'"},
  };
  for (const auto& q : quotes) {
    EXPECT_EQ(QuotePath(q.in), q.path) << q.in;
    EXPECT_EQ(QuoteWord(q.in), q.word) << q.in;
  }
}

TEST(Texts, RemoveHowto) {
  auto item = [](std::string kind, std::string path, std::string name = "",
                 std::map<std::string, std::string> meta = {}) {
    Item i;
    i.kind = std::move(kind);
    i.key = i.kind + ":" + path;
    i.path = std::move(path);
    i.name = std::move(name);
    i.meta = std::move(meta);
    return i;
  };
  struct Case {
    Item item;
    std::string want;
  } cases[] = {
      {item("launch_daemon", "/Library/LaunchDaemons/com.example.agent.plist"),
       "sudo launchctl bootout system/com.example.agent && sudo rm "
       "/Library/LaunchDaemons/com.example.agent.plist"},
      {item("launch_agent", "/Users/a b/Library/LaunchAgents/x.plist", "", {{"label", "lab el"}}),
       "launchctl bootout gui/$(id -u)/'lab el' && rm '/Users/a b/Library/LaunchAgents/x.plist'"},
      {item("launch_agent", ""), "launchctl bootout gui/$(id -u)/'' && rm <chemin>"},
      {item("admin_member", "", "John Doe"),
       "sudo dseditgroup -o edit -d 'John Doe' -t user admin"},
      {item("secret", ""), "Révoquer le jeton chez son émetteur, puis le retirer de <chemin>"},
      {item("sudoers", "/etc/sudoers.d/x;rm"), "sudo visudo -f '/etc/sudoers.d/x;rm'"},
      {item("login_item", "", "Helper"), "Réglages Système > Général > Ouverture : retirer Helper"},
      {item("periodic", "/etc/periodic/daily/x"), ""},
      {item("root_process", "/x"), ""},
      {item("whatever", "/x"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveHowto(c.item), c.want) << c.item.kind;
  Item cron;
  cron.kind = "cron";
  cron.owner = "root";
  EXPECT_EQ(RemoveHowto(cron), "crontab -e (compte root) et retirer la ligne");
}

TEST(Texts, LaunchNotesAndSummary) {
  Item i;
  i.kind = "launch_daemon";
  i.key = "launch_daemon:x";
  i.target = "/usr/local/bin/x";
  i.owner = "root";
  i.signer.status = "unknown";
  i.meta = {{"run_at_load", "true"}, {"keep_alive", "true"}};
  Detail d = Describe(i);
  EXPECT_EQ(d.at("launches"), "/usr/local/bin/x (root, au démarrage, relancé s'il s'arrête)");
  EXPECT_FALSE(d.contains("signer"));
  Finding f{"ID1", "alarm", i, "", false};
  AppDetail(&d, 0, "", f);
  EXPECT_EQ(d.at("runs_note"), "root, au démarrage, relancé s'il s'arrête");
  EXPECT_EQ(d.at("signed"), "inconnu");
  EXPECT_EQ(d.at("headline"), "nouveau service root");
  EXPECT_EQ(d.at("explain"), RuleExplain("ID1"));
  EXPECT_EQ(SummaryText(d, 0, f),
            "Quoi : \nLance : /usr/local/bin/x (root, au démarrage, relancé s'il s'arrête)");
  i.meta.clear();
  i.owner.clear();
  d = Describe(i);
  EXPECT_EQ(d.at("launches"), "/usr/local/bin/x");
  f.item = i;
  AppDetail(&d, 0, "", f);
  EXPECT_FALSE(d.contains("runs_note"));
}

}  // namespace
}  // namespace corvane::rules
