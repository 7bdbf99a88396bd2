// The network collector: its parsers and its walk over a fixture tree.
#include "internal/collect/darwin/network.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <filesystem>

#include "internal/base/crypto.h"
#include "internal/base/strings.h"
#include "internal/collect/darwin/plist.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

using M = std::map<std::string, std::string>;

// The DER encoding of a distinguished name built from (type, value) pairs in order.
std::string NameDER(const std::vector<std::pair<std::string, std::string>>& attrs) {
  X509_NAME* n = X509_NAME_new();
  for (const auto& [t, v] : attrs) {
    // An empty value passes only as a plain string: the attribute tables ask for one byte.
    X509_NAME_add_entry_by_txt(n, t.c_str(), v.empty() ? V_ASN1_UTF8STRING : MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(v.data()),
                               static_cast<int>(v.size()), -1, 0);
  }
  unsigned char* out = nullptr;
  int len = i2d_X509_NAME(n, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  OPENSSL_free(out);
  X509_NAME_free(n);
  return der;
}

PlistValue Str(std::string s) { return PlistValue{.type = PlistValue::Type::kString, .s = s}; }
PlistValue Data(std::string s) { return PlistValue{.type = PlistValue::Type::kData, .s = s}; }
PlistValue Date(Time t) { return PlistValue{.type = PlistValue::Type::kDate, .date = t}; }
PlistValue Arr(std::vector<PlistValue> a) {
  return PlistValue{.type = PlistValue::Type::kArray, .array = std::move(a)};
}
PlistValue Dict(std::vector<PlistEntry> d) {
  return PlistValue{.type = PlistValue::Type::kDict, .dict = std::move(d)};
}

TEST(NetworkParsersTest, NCList) {
  const std::string text =
      "Available network connection services in the current set (*=enabled):\n"
      "* (Connected)      4A8B5D2C-1234-5678-9ABC-DEF012345678 VPN (com.wireguard.macos) "
      "\"Office WG\"                [VPN/com.wireguard.macos]\n"
      "  (Disconnected)   0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 VPN (com.cisco.anyconnect) "
      "\"Corp \\\"VPN\"   [VPN/com.cisco.anyconnect]\n"
      "  (Disconnected)   11111111-2222-3333-4444-555555555555 PPP --> L2TP \"Old L2TP\"\n"
      "* (Disconnected)   22222222-3333-4444-5555-666666666666 IPSec             \"Branch\""
      "                         [IPSec]\n"
      "* (Disconnected)   short-id VPN (x) \"Bad\"\n";
  auto got = ParseNCList(text);
  EXPECT_EQ(
      got,
      (std::vector<NCService>{
          {true, "Connected", "4A8B5D2C-1234-5678-9ABC-DEF012345678", "VPN", "com.wireguard.macos",
           "Office WG"},
          // The name ends at the first double quote.
          {false, "Disconnected", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "VPN",
           "com.cisco.anyconnect", "Corp \\"},
          // Built-in services: the subtype after an arrow, or none.
          {false, "Disconnected", "11111111-2222-3333-4444-555555555555", "PPP", "L2TP",
           "Old L2TP"},
          {true, "Disconnected", "22222222-3333-4444-5555-666666666666", "IPSec", "", "Branch"},
      }));
  EXPECT_TRUE(ParseNCList("").empty());
}

TEST(NetworkParsersTest, ScutilDNS) {
  const std::string text =
      "DNS configuration\n\n"
      "resolver #1\n"
      "  search domain[0] : corp.example.com\n"
      "  search domain[1] : example.com\n"
      "  nameserver[0] : 192.168.1.1\n"
      "  nameserver[1] : fe80::1%en0\n"
      "  if_index : 6 (en0)\n"
      "  flags    : Request A records\n"
      "  reach    : 0x00020002 (Reachable,Directly Reachable Address)\n\n"
      "resolver #2\n"
      "  domain   : local\n"
      "  options  : mdns\n"
      "  timeout  : 5\n\n"
      "DNS configuration (for scoped queries)\n\n"
      "resolver #1\n"
      "  nameserver[0] : 10.0.0.1\n"
      "  if_index : 6 (en0)\n";
  auto got = ParseScutilDNS(text);
  EXPECT_EQ(got, (std::vector<Resolver>{
                     {false,
                      "",
                      {"192.168.1.1", "fe80::1%en0"},
                      {"corp.example.com", "example.com"},
                      "",
                      "6 (en0)",
                      false},
                     {false, "local", {}, {}, "mdns", "", false},
                     {true, "", {"10.0.0.1"}, {}, "", "6 (en0)", false},
                 }));
  EXPECT_TRUE(ParseScutilDNS("nameserver[0] : 1.1.1.1\n").empty());  // before any resolver
}

TEST(NetworkParsersTest, ScutilProxy) {
  struct Case {
    std::string name, in;
    M want;
  };
  const Case cases[] = {
      {"settings and an array",
       "<dictionary> {\n"
       "  ExceptionsList : <array> {\n"
       "    0 : *.local\n"
       "    1 : 169.254/16\n"
       "  }\n"
       "  FTPPassive : 1\n"
       "  HTTPEnable : 1\n"
       "  HTTPPort : 8080\n"
       "  HTTPProxy : proxy.example.com\n"
       "}\n",
       {{"ExceptionsList", "*.local,169.254/16"},
        {"FTPPassive", "1"},
        {"HTTPEnable", "1"},
        {"HTTPPort", "8080"},
        {"HTTPProxy", "proxy.example.com"}}},
      {"empty array",
       "<dictionary> {\n  ExceptionsList : <array> {\n  }\n}\n",
       {{"ExceptionsList", ""}}},
      {"nested dictionary: its own lines, deeper ones dropped",
       "<dictionary> {\n"
       "  __SCOPED__ : <dictionary> {\n"
       "    en0 : <dictionary> {\n"
       "      HTTPEnable : 1\n"
       "    }\n"
       "    utun3 : none\n"
       "  }\n"
       "  SOCKSEnable : 0\n"
       "}\n",
       {{"__SCOPED__", "none"}, {"SOCKSEnable", "0"}}},
      {"value keeps its colons",
       "<dictionary> {\n  ProxyAutoConfigURLString : http://x:81/p\n}\n",
       {{"ProxyAutoConfigURLString", "http://x:81/p"}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseScutilProxy(c.in), c.want);
  }
}

TEST(NetworkParsersTest, RdnName) {
  struct Case {
    std::string name, der, want;
  };
  const Case cases[] = {
      {"common name", NameDER({{"C", "US"}, {"O", "Example"}, {"CN", "Example Root CA"}}),
       "Example Root CA"},
      {"last common name wins", NameDER({{"CN", "Outer"}, {"CN", "Inner"}}), "Inner"},
      {"empty common name", NameDER({{"O", "Example"}, {"CN", ""}}), ""},
      {"no common name: RFC 2253, reversed", NameDER({{"C", "US"}, {"O", "Example"}}),
       "O=Example,C=US"},
      {"standard attributes only, in their own order",
       NameDER({{"O", "Org"},
                {"emailAddress", "a@b"},
                {"C", "FR"},
                {"L", "Lyon"},
                {"OU", "Unit"},
                {"serialNumber", "42"},
                {"ST", "Rhône"}}),
       "SERIALNUMBER=42,OU=Unit,O=Org,L=Lyon,ST=Rhône,C=FR"},
      {"several values of one type", NameDER({{"OU", "A"}, {"OU", "B"}, {"C", "DE"}}),
       "OU=A+OU=B,C=DE"},
      {"escapes", NameDER({{"O", "Acme, Inc."}, {"OU", " #lead"}}), "OU=\\ #lead,O=Acme\\, Inc."},
      {"trailing bytes ignored", NameDER({{"CN", "Tail"}}) + "garbage", "Tail"},
      {"empty name", NameDER({}), ""},
      {"not DER", "not a name", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RdnName(c.der), c.want);
  }
}

TEST(NetworkParsersTest, TrustSettings) {
  const Time mod = Time::Date(2026, 3, 4, 5, 6, 7);
  PlistValue top = Dict({
      {"trustList",
       Dict({
           {"ffee00aa11bb22cc33dd44ee55ff66778899aabb",
            Dict({{"issuerName", Data(NameDER({{"O", "Example"}, {"C", "US"}}))},
                  {"serialNumber", Data(std::string("\x01\xab\x00", 3))},
                  {"modDate", Date(mod)},
                  {"trustSettings", Arr({Dict({}), Dict({})})}})},
           {"0123456789ABCDEF0123456789ABCDEF01234567",
            Dict({{"issuerName", Data("\x30\x05garbage")}, {"trustSettings", Arr({})}})},
       })},
      {"trustVersion", Str("1")},
  });
  for (const auto& bytes : {EncodeXMLPlist(top), EncodeBinaryPlist(top)}) {
    auto got = ParseTrustSettings(bytes);
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->size(), 2u);
    const auto& a = (*got)[0];
    EXPECT_EQ(a.sha1, "0123456789ABCDEF0123456789ABCDEF01234567");
    EXPECT_EQ(a.name, "");  // the issuer does not decode
    EXPECT_EQ(a.serial, "");
    EXPECT_TRUE(a.modified.IsZero());
    EXPECT_EQ(a.settings, 0);
    const auto& b = (*got)[1];
    EXPECT_EQ(b.sha1, "FFEE00AA11BB22CC33DD44EE55FF66778899AABB");
    EXPECT_EQ(b.name, "O=Example,C=US");
    EXPECT_EQ(b.serial, "01ab00");
    EXPECT_EQ(b.modified.Unix(), mod.Unix());
    EXPECT_EQ(b.settings, 2);
  }
  EXPECT_FALSE(ParseTrustSettings("not a property list"));
  auto none = ParseTrustSettings(EncodeXMLPlist(Dict({{"trustVersion", Str("1")}})));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// ---- the walk ------------------------------------------------------------------------------

// The system tool writes the export to the path it is given, which lies under the Mac's root.
class ExportingRunner : public testing::FakeRunner {
 public:
  explicit ExportingRunner(std::string root) : root_(std::move(root)) {}
  std::vector<std::string> folders;
  std::optional<std::string> admin;  // the admin domain's export; none: no trust settings
  std::string failure;               // the user domain's standard error, when it fails otherwise

  sysexec::Output Run(const Ctx& ctx, Duration d, const std::string& program,
                      const std::vector<std::string>& args) override {
    if (program != "/usr/bin/security") return FakeRunner::Run(ctx, d, program, args);
    sysexec::Output o;
    const std::string& file = args.back();
    folders.push_back(std::filesystem::path(root_ + file).parent_path().string());
    if (args.size() == 3 && args[1] == "-d" && admin) {
      std::ofstream(root_ + file, std::ios::binary) << *admin;
      return o;
    }
    o.code = 1;
    o.err = "SecTrustSettingsCreateExternalRepresentation: No Trust Settings were found.\n";
    if (args.size() == 2 && !failure.empty()) o.err = failure;
    o.error = Error(ErrorCode::kExit, "/usr/bin/security: exit 1", 1);
    return o;
  }

 private:
  std::string root_;
};

struct Fixture {
  testing::TempRoot root;
  std::shared_ptr<ExportingRunner> run = std::make_shared<ExportingRunner>(root.dir());
  uint32_t uid = 0;

  Fixture() {
    for (const char* quiet :
         {"/usr/sbin/netstat -anv", "/usr/sbin/lsof +c 0 -nP -iTCP -iUDP",
          "/usr/sbin/scutil --nc list", "/usr/sbin/scutil --dns", "/usr/sbin/scutil --proxy"}) {
      run->Set(quiet, "");
    }
    run->Set("/usr/bin/dscl . -list /Users UniqueID", "root 0\nann 501\n");
    run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "root /var/root\nann /Users/ann\n");
  }
  Collection Collect() { return testing::RunCollector<Network>("network", root.dir(), run, uid); }
};

using testing::Find;
using testing::Keys;

TEST(NetworkTest, ListeningPorts) {
  using testing::NetstatLine;
  Fixture f;
  f.run->Set("/usr/sbin/netstat -anv",
             NetstatLine("tcp4", "*.8080", "*.*", "LISTEN", "node:700") +
                 NetstatLine("tcp6", "::.8080", "*.*", "LISTEN", "node:700") +
                 NetstatLine("tcp4", "0.0.0.0.8080", "*.*", "LISTEN", "node:700") +
                 NetstatLine("tcp4", "127.0.0.1.5432", "*.*", "LISTEN", "postgres:701") +
                 NetstatLine("tcp6", "fe80::1%lo0.631", "*.*", "LISTEN", "cupsd:702") +
                 NetstatLine("tcp4", "*.8080", "*.*", "LISTEN", "python3:703") +
                 NetstatLine("tcp4", "10.0.0.2.50000", "1.2.3.4.443", "ESTABLISHED", "node:700") +
                 NetstatLine("tcp4", "10.0.0.2.50001", "1.2.3.4.443", "TIME_WAIT", "node:700") +
                 NetstatLine("udp4", "*.5353", "*.*", "", "mDNSResponder:704") +
                 NetstatLine("udp4", "10.0.0.2.5000", "8.8.8.8.53", "", "resolver:705") +
                 NetstatLine("udp46", "*.*", "*.*", "", "odd:706"));
  // node is known (with its path and user); the others exited before the process listing.
  f.run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=",
             "  700     1   501 Mon Jan  5 10:00:00 2026 /usr/local/bin/node\n");
  auto r = f.Collect();
  EXPECT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(Keys(r, "listen_port"), (std::vector<std::string>{
                                        "listen_port:tcp:*:8080:node",
                                        "listen_port:tcp:*:8080:python3",
                                        "listen_port:tcp:127.0.0.1:5432:postgres",
                                        "listen_port:tcp:fe80::1%lo0:631:cupsd",
                                        "listen_port:udp:*:5353:mDNSResponder",
                                    }));
  const Item* node = Find(r, "listen_port:tcp:*:8080:node");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->name, "node tcp/8080");
  EXPECT_EQ(node->path, "/usr/local/bin/node");
  EXPECT_EQ(node->owner, "ann");
  EXPECT_EQ(node->signer.status, "unknown");
  EXPECT_EQ(node->meta, (M{{"proto", "tcp"},
                           {"address", "*"},
                           {"port", "8080"},
                           {"family", "ipv4+ipv6"},
                           {"process", "node"},
                           {"pid", "700"},
                           {"all_interfaces", "true"},
                           {"loopback", "false"}}));
  const Item* pg = Find(r, "listen_port:tcp:127.0.0.1:5432:postgres");
  EXPECT_EQ(pg->path, "");
  EXPECT_EQ(pg->owner, "");
  EXPECT_EQ(pg->Meta("all_interfaces"), "false");
  EXPECT_EQ(pg->Meta("loopback"), "true");
  EXPECT_EQ(Find(r, "listen_port:tcp:fe80::1%lo0:631:cupsd")->Meta("loopback"), "true");
  EXPECT_EQ(Find(r, "listen_port:udp:*:5353:mDNSResponder")->Meta("family"), "ipv4");
}

TEST(NetworkTest, VPNs) {
  Fixture f;
  f.run->Set("/usr/sbin/scutil --nc list",
             "Available network connection services in the current set (*=enabled):\n"
             "* (Connected)      4A8B5D2C-1234-5678-9ABC-DEF012345678 VPN "
             "(com.wireguard.macos) \"Office WG\"   [VPN/com.wireguard.macos]\n");
  f.run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=",
             "  900     1     0 Mon Jan  5 10:00:00 2026 /opt/homebrew/sbin/openvpn\n"
             "  901     1     0 Mon Jan  5 10:00:00 2026 /usr/sbin/openvpnd\n");
  f.root.write("/etc/wireguard/wg0.conf", "[Interface]\n");
  f.root.write("/etc/wireguard/.hidden.conf", "");
  f.root.write("/etc/wireguard/notes.txt", "");
  f.root.write("/etc/openvpn/client.ovpn", "remote vpn.example.com\n");
  f.root.write("/etc/openvpn/README", "");
  f.root.mkdir("/Users/ann/Library/Application Support/Tunnelblick/Configurations/Home.tblk");
  auto r = f.Collect();
  EXPECT_FALSE(r.error) << r.error->text;
  const std::string tblk =
      "/Users/ann/Library/Application Support/Tunnelblick/Configurations/Home.tblk";
  EXPECT_EQ(Keys(r, "vpn"), (std::vector<std::string>{
                                "vpn:openvpn:/Users/ann/Library/Application Support/Tunnelblick/"
                                "Configurations/Home.tblk",
                                "vpn:openvpn:/etc/openvpn/client.ovpn",
                                "vpn:process:openvpn",
                                "vpn:service:4A8B5D2C-1234-5678-9ABC-DEF012345678",
                                // A dot-file is matched like any other.
                                "vpn:wireguard:/etc/wireguard/.hidden.conf",
                                "vpn:wireguard:/etc/wireguard/wg0.conf",
                            }));
  const Item* svc = Find(r, "vpn:service:4A8B5D2C-1234-5678-9ABC-DEF012345678");
  EXPECT_EQ(svc->name, "Office WG");
  EXPECT_EQ(svc->meta, (M{{"type", "VPN"},
                          {"provider", "com.wireguard.macos"},
                          {"status", "Connected"},
                          {"enabled", "true"}}));
  const Item* wg = Find(r, "vpn:wireguard:/etc/wireguard/wg0.conf");
  EXPECT_EQ(wg->name, "WireGuard wg0");
  EXPECT_EQ(wg->path, "/etc/wireguard/wg0.conf");
  EXPECT_EQ(wg->Meta("provider"), "wireguard");
  EXPECT_EQ(wg->Meta("modified").size(), 20u);  // 2026-…T…Z
  EXPECT_EQ(Find(r, "vpn:openvpn:/etc/openvpn/client.ovpn")->name, "OpenVPN client.ovpn");
  EXPECT_EQ(Find(r, "vpn:openvpn:" + tblk)->meta, (M{{"provider", "openvpn"}}));
  const Item* proc = Find(r, "vpn:process:openvpn");
  EXPECT_EQ(proc->name, "openvpn running");
  EXPECT_EQ(proc->path, "/opt/homebrew/sbin/openvpn");
  EXPECT_EQ(proc->meta, (M{{"provider", "openvpn"}, {"pid", "900"}}));
}

TEST(NetworkTest, DNSProxyAndHosts) {
  Fixture f;
  f.run->Set("/usr/sbin/scutil --dns",
             "DNS configuration\n\nresolver #1\n  nameserver[0] : 192.168.1.1\n"
             "  if_index : 6 (en0)\n\nresolver #2\n  domain : corp.example\n"
             "  search domain[0] : corp.example\n  nameserver[0] : 10.1.1.1\n"
             "  nameserver[1] : 10.1.1.2\n\nresolver #3\n  domain : local\n"
             "  options : mdns\n");
  f.run->Set("/usr/sbin/scutil --proxy",
             "<dictionary> {\n  ExceptionsList : <array> {\n    0 : *.local\n"
             "    1 : 169.254/16\n  }\n  FTPEnable : 0\n  SOCKSEnable : 1\n"
             "  SOCKSProxy : 127.0.0.1\n}\n");
  f.root.write("/etc/resolver/corp.example", "nameserver 10.1.1.1\n");
  f.root.mkdir("/etc/resolver/folder");
  const std::string hosts =
      "##\n# Host Database\n##\n\n127.0.0.1\tlocalhost\n  10.9.9.9 intranet.example\n";
  f.root.write("/etc/hosts", hosts);
  auto r = f.Collect();
  EXPECT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(Keys(r, "dns"),
            (std::vector<std::string>{"dns:file:/etc/resolver/corp.example",
                                      "dns:resolver:corp.example", "dns:resolver:default"}));
  const Item* def = Find(r, "dns:resolver:default");
  EXPECT_EQ(def->name, "DNS default");
  EXPECT_EQ(def->meta, (M{{"nameservers", "192.168.1.1"}, {"interface", "6 (en0)"}}));
  EXPECT_EQ(def->sha256, Sha256Hex("192.168.1.1|"));
  const Item* corp = Find(r, "dns:resolver:corp.example");
  EXPECT_EQ(corp->meta, (M{{"nameservers", "10.1.1.1,10.1.1.2"}, {"search", "corp.example"}}));
  EXPECT_EQ(corp->sha256, Sha256Hex("10.1.1.1,10.1.1.2|corp.example"));
  const Item* file = Find(r, "dns:file:/etc/resolver/corp.example");
  EXPECT_EQ(file->name, "DNS resolver file corp.example");
  EXPECT_EQ(file->path, "/etc/resolver/corp.example");
  EXPECT_EQ(file->sha256, Sha256Hex("nameserver 10.1.1.1\n"));

  const Item* proxy = Find(r, "proxy:system");
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->name, "System proxy");
  EXPECT_EQ(proxy->meta, (M{{"ExceptionsList", "*.local,169.254/16"},
                            {"FTPEnable", "0"},
                            {"SOCKSEnable", "1"},
                            {"SOCKSProxy", "127.0.0.1"},
                            {"enabled", "true"}}));
  EXPECT_EQ(proxy->sha256, Sha256Hex("ExceptionsList=*.local,169.254/16;FTPEnable=0;"
                                     "SOCKSEnable=1;SOCKSProxy=127.0.0.1;"));

  const Item* h = Find(r, "hosts:/etc/hosts");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->name, "hosts");
  EXPECT_EQ(h->path, "/etc/hosts");
  EXPECT_EQ(h->sha256, Sha256Hex(hosts));
  EXPECT_EQ(h->meta, (M{{"entries", "2"}}));
}

TEST(NetworkTest, ResolversWithoutADomainAreKeptApart) {
  Fixture f;
  // The default resolver, a VPN's supplemental one, and a third without a domain or interface.
  f.run->Set("/usr/sbin/scutil --dns",
             "DNS configuration\n\nresolver #1\n  nameserver[0] : 192.168.1.1\n"
             "  if_index : 6 (en0)\n\nresolver #2\n  nameserver[0] : 10.8.0.1\n"
             "  if_index : 21 (utun4)\n  order : 200000\n\nresolver #3\n"
             "  nameserver[0] : 10.9.0.1\n");
  auto r = f.Collect();
  EXPECT_EQ(Keys(r, "dns"),
            (std::vector<std::string>{"dns:resolver:default", "dns:resolver:default#3",
                                      "dns:resolver:default:utun4"}));
  EXPECT_EQ(Find(r, "dns:resolver:default")->Meta("nameservers"), "192.168.1.1");
  EXPECT_EQ(Find(r, "dns:resolver:default:utun4")->Meta("nameservers"), "10.8.0.1");
  EXPECT_EQ(Find(r, "dns:resolver:default#3")->Meta("nameservers"), "10.9.0.1");
}

TEST(NetworkTest, FailuresAreProblemsBesideTheItems) {
  Fixture f;
  f.run->Set("/usr/sbin/scutil --proxy", "<dictionary> {\n  HTTPEnable : 0\n}\n");
  f.run->Set("/usr/sbin/scutil --dns", "", 1);  // fails, says nothing
  f.run->Set("/usr/sbin/scutil --nc list", "", 127);
  f.run->admin = std::nullopt;
  f.run->failure = "security: SecTrustSettingsCopyCertificates: Interaction is not allowed.\n";
  // The hosts file that someone made a FIFO: a problem line, never a blocked read.
  std::filesystem::create_directories(f.root.host("/etc"));
  ASSERT_EQ(::mkfifo(f.root.host("/etc/hosts").c_str(), 0644), 0);
  f.root.write("/etc/resolver/corp", "nameserver 10.0.0.1\n");
  auto r = f.Collect();
  ASSERT_TRUE(r.error);
  const std::string& e = r.error->text;
  EXPECT_TRUE(Contains(e, "scutil --nc list: ")) << e;
  EXPECT_TRUE(Contains(e, "scutil --dns: /usr/sbin/scutil: exit 1")) << e;
  EXPECT_TRUE(Contains(e, "\"/etc/hosts\": ")) << e;
  EXPECT_TRUE(Contains(e, "not a regular file")) << e;
  EXPECT_TRUE(Contains(e, "trust settings (user): /usr/bin/security: exit 1")) << e;
  EXPECT_FALSE(Contains(e, "trust settings (admin)")) << e;
  EXPECT_FALSE(Contains(e, f.root.dir())) << e;  // macOS paths only
  // What could still be read is there: the resolver file, the proxy (switched off).
  EXPECT_NE(Find(r, "dns:file:/etc/resolver/corp"), nullptr);
  EXPECT_EQ(Find(r, "proxy:system")->Meta("enabled"), "false");
  EXPECT_TRUE(Keys(r, "hosts").empty());
  EXPECT_TRUE(Keys(r, "listen_port").empty());
}

TEST(NetworkTest, RootCertificatesFromTheExport) {
  Fixture f;
  const Time mod = Time::Date(2026, 2, 1, 12, 0, 0).Add(std::chrono::milliseconds(250));
  PlistValue top =
      Dict({{"trustList", Dict({{"aabbccddeeff00112233445566778899aabbccdd",
                                 Dict({{"issuerName", Data(NameDER({{"CN", "Acme Root CA"}}))},
                                       {"serialNumber", Data("\x0f")},
                                       {"modDate", Date(mod)},
                                       {"trustSettings", Arr({Dict({})})}})},
                                {"00112233445566778899aabbccddeeff00112233",
                                 Dict({{"issuerName", Data("junk")}})}})}});
  f.run->admin = EncodeBinaryPlist(top);
  auto r = f.Collect();
  EXPECT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(Keys(r, "root_cert"),
            (std::vector<std::string>{"root_cert:admin:00112233445566778899AABBCCDDEEFF00112233",
                                      "root_cert:admin:AABBCCDDEEFF00112233445566778899AABBCCDD"}));
  const Item* acme = Find(r, "root_cert:admin:AABBCCDDEEFF00112233445566778899AABBCCDD");
  EXPECT_EQ(acme->name, "Acme Root CA");
  EXPECT_EQ(acme->owner, "");
  EXPECT_EQ(acme->meta, (M{{"domain", "admin"},
                           {"sha1", "AABBCCDDEEFF00112233445566778899AABBCCDD"},
                           {"serial", "0f"},
                           {"modified", "2026-02-01T12:00:00Z"},
                           {"trust_settings", "1"}}));
  // A certificate whose issuer does not decode is named by its fingerprint.
  EXPECT_EQ(Find(r, "root_cert:admin:00112233445566778899AABBCCDDEEFF00112233")->name,
            "00112233445566778899AABBCCDDEEFF00112233");
  // Both exports went to one fresh folder under the Mac's temporary folder, gone afterwards.
  ASSERT_EQ(f.run->folders.size(), 2u);
  EXPECT_EQ(f.run->folders[0], f.run->folders[1]);
  EXPECT_TRUE(Contains(f.run->folders[0], "/tmp/corvane-trust-")) << f.run->folders[0];
  EXPECT_FALSE(std::filesystem::exists(f.run->folders[0]));
}

TEST(NetworkTest, ABadExportIsAProblemOfItsDomain) {
  Fixture f;
  f.run->admin = "not a plist";
  auto r = f.Collect();
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(Contains(r.error->text, "trust settings (admin): ")) << r.error->text;
  EXPECT_FALSE(Contains(r.error->text, "trust settings (user)")) << r.error->text;
  EXPECT_TRUE(Keys(r, "root_cert").empty());
}

}  // namespace
}  // namespace corvane::collect::darwin
