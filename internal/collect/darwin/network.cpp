// Network exposure and settings: listening ports, VPNs, DNS, the system proxy, the hosts file
// and the root certificates trusted beyond the system's own.
#include "internal/collect/darwin/network.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <re2/re2.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "internal/base/fileutil.h"
#include "internal/base/strings.h"
#include "internal/collect/darwin/plist.h"
#include "internal/collect/darwin/remote.h"
#include "internal/collect/lists/lists.h"

namespace corvane::collect::darwin {

using namespace std::chrono_literals;

namespace {

std::string Stamp(const struct stat& st) {
  return Time::FromUnix(st.st_mtim.tv_sec).UTC().RFC3339();
}

const RE2& NCLine() {
  static const RE2 kRe(
      R"re(^(\*?)\s*\(([^)]*)\)\s+([0-9A-Fa-f-]{36})\s+(\S+)\s+(?:-->\s+(\S+)\s+)?(?:\(([^)]*)\)\s+)?"([^"]*)")re",
      [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        return o;
      }());
  return kRe;
}

// The text of one attribute value; "" when it cannot be read as text.
std::string EntryText(const X509_NAME_ENTRY* e) {
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
  if (n < 0 || utf8 == nullptr) return "";
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// RFC 2253 escaping of one attribute value.
std::string Escape(std::string_view v) {
  std::string out;
  for (size_t k = 0; k < v.size(); k++) {
    char c = v[k];
    bool esc = false;
    switch (c) {
      case ',':
      case '+':
      case '"':
      case '\\':
      case '<':
      case '>':
      case ';':
        esc = true;
        break;
      case ' ':
        esc = k == 0 || k + 1 == v.size();
        break;
      case '#':
        esc = k == 0;
        break;
      default:
        break;
    }
    if (esc) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// ---- parsers -------------------------------------------------------------------------------

std::vector<NCService> ParseNCList(std::string_view text) {
  std::vector<NCService> out;
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    std::string star, arrow;
    NCService s;
    if (!RE2::PartialMatch(line, NCLine(), &star, &s.status, &s.id, &s.type, &arrow, &s.sub_type,
                           &s.name)) {
      continue;
    }
    // A built-in service names its subtype after an arrow ("PPP --> L2TP"), a provider's in
    // parentheses, and some none at all ("IPSec").
    if (s.sub_type.empty()) s.sub_type = std::move(arrow);
    s.enabled = star == "*";
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Resolver> ParseScutilDNS(std::string_view text) {
  std::vector<Resolver> out;
  std::optional<Resolver> cur;
  bool scoped = false;
  auto flush = [&] {
    if (cur) out.push_back(std::move(*cur));
    cur.reset();
  };
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (line.starts_with("DNS configuration")) {
      flush();
      scoped = Contains(line, "scoped");
      continue;
    }
    if (line.starts_with("resolver #")) {
      flush();
      cur = Resolver{.scoped = scoped};
      continue;
    }
    size_t colon = line.find(':');
    if (!cur || colon == std::string_view::npos) continue;
    std::string_view name = TrimSpace(line.substr(0, colon));
    std::string value(TrimSpace(line.substr(colon + 1)));
    if (name == "domain") {
      cur->domain = value;
    } else if (name.starts_with("nameserver[")) {
      cur->nameservers.push_back(value);
    } else if (name.starts_with("search domain[")) {
      cur->search.push_back(value);
    } else if (name == "options") {
      cur->options = value;
    } else if (name == "if_index") {
      cur->interface = value;
    } else if (name == "flags") {
      cur->supplemental = Contains(value, "Supplemental");
    }
  }
  flush();
  return out;
}

std::map<std::string, std::string> ParseScutilProxy(std::string_view text) {
  std::map<std::string, std::string> out;
  int depth = 0;
  std::optional<std::string> array;
  std::vector<std::string> values;
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (line == "}") {
      if (depth == 2 && array) {
        out[*array] = Join(values, ",");
        array.reset();
        values.clear();
      }
      depth--;
      continue;
    }
    size_t cut = line.find(" : ");
    bool ok = cut != std::string_view::npos;
    std::string name(ok ? line.substr(0, cut) : line);
    std::string value(ok ? line.substr(cut + 3) : std::string_view());
    if (line.ends_with("{")) {
      if (depth == 1 && ok) {
        array = name;
        values.clear();
      }
      depth++;
      continue;
    }
    if (!ok) continue;
    if (depth == 1) {
      out[name] = value;
    } else if (depth == 2 && array) {
      values.push_back(value);
    }
  }
  return out;
}

std::string RdnName(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
      d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())), &X509_NAME_free);
  if (!name) return "";
  // The standard attributes in the order RFC 2253 text is built from, before it is reversed.
  static const std::pair<int, const char*> kOrder[] = {
      {NID_countryName, "C"},
      {NID_stateOrProvinceName, "ST"},
      {NID_localityName, "L"},
      {NID_streetAddress, "STREET"},
      {NID_postalCode, "POSTALCODE"},
      {NID_organizationName, "O"},
      {NID_organizationalUnitName, "OU"},
      {NID_serialNumber, "SERIALNUMBER"},
  };
  std::map<int, std::vector<std::string>> values;
  std::string common;
  bool has_common = false;
  for (int i = 0; i < X509_NAME_entry_count(name.get()); i++) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name.get(), i);
    int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
    std::string v = EntryText(e);
    if (nid == NID_commonName) {
      // The most specific common name is the last one written.
      common = v;
      has_common = true;
    } else {
      values[nid].push_back(std::move(v));
    }
  }
  // An empty common name is still the issuer's name: the item is then named by its SHA-1.
  if (has_common) return common;
  // Attributes of one type form one relative name ("+" between values); relative names go
  // last to first.
  std::vector<std::string> rdns;
  for (const auto& [nid, label] : kOrder) {
    auto it = values.find(nid);
    if (it == values.end()) continue;
    std::vector<std::string> parts;
    for (const auto& v : it->second) parts.push_back(std::string(label) + "=" + Escape(v));
    rdns.push_back(Join(parts, "+"));
  }
  std::reverse(rdns.begin(), rdns.end());
  return Join(rdns, ",");
}

Result<std::vector<TrustedCert>> ParseTrustSettings(std::string_view bytes) {
  auto top = DecodePlist(bytes);
  if (!top) return std::unexpected(top.error());
  std::vector<TrustedCert> out;
  const PlistValue* list = top->IsDict() ? top->Get("trustList") : nullptr;
  if (list == nullptr || !list->IsDict()) return out;
  for (const auto& [key, v] : list->dict) {
    TrustedCert c;
    c.sha1 = ToUpper(key);
    if (const auto* d = v.Get("modDate"); d && d->type == PlistValue::Type::kDate) {
      c.modified = d->date;
    }
    if (const auto* s = v.Get("trustSettings"); s && s->type == PlistValue::Type::kArray) {
      c.settings = static_cast<int64_t>(s->array.size());
    }
    if (const auto* n = v.Get("issuerName"); n && n->type == PlistValue::Type::kData) {
      c.name = RdnName(n->s);
    }
    if (const auto* s = v.Get("serialNumber"); s && s->type == PlistValue::Type::kData) {
      c.serial = HexEncode(s->s);
    }
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(),
            [](const TrustedCert& a, const TrustedCert& b) { return a.sha1 < b.sha1; });
  return out;
}

// ---- the walk ------------------------------------------------------------------------------

std::vector<std::string> Network::Glob(const std::string& dir, const char* pattern) const {
  std::vector<std::string> out;
  auto names = files_.ReadDir(dir);
  if (!names) return out;
  for (const auto& n : *names) {
    // With the catalog's matcher, so dot-files match too: a hidden file holds what a shown one
    // does.
    if (lists::Match(pattern, n)) out.push_back(dir + "/" + n);
  }
  return out;
}

Collection Network::Collect(const Ctx& ctx) {
  Collection c;
  c.Append(Listening(ctx));
  c.Append(VPNs(ctx));
  c.Append(DNS(ctx));
  c.Append(Proxy(ctx));
  c.Append(Hosts());
  c.Append(RootCerts(ctx));
  return c;
}

Collection Network::Listening(const Ctx& ctx) {
  Collection c;
  auto socks = processes_.Sockets(ctx);
  c.Add(socks.error);
  auto procs = processes_.Procs(ctx);
  std::map<int64_t, const Proc*> by_pid;
  for (const auto& p : *procs.value) by_pid.emplace(p.pid, &p);
  std::map<std::string, size_t> made;  // identity → place in c.items
  for (const auto& s : *socks.value) {
    if (s.proto == "tcp") {
      if (s.state != "LISTEN") continue;
    } else if (s.proto == "udp") {
      if (s.foreign != "*" || s.fport != "*" || s.port == "*") continue;
    } else {
      continue;
    }
    const std::string address =
        s.local == "*" || s.local == "0.0.0.0" || s.local == "::" ? "*" : s.local;
    auto pit = by_pid.find(s.pid);
    const Proc* proc = pit == by_pid.end() ? nullptr : pit->second;
    const std::string process = proc ? proc->name : s.process;
    const std::string identity = s.proto + ":" + address + ":" + s.port + ":" + process;
    const std::string family = "ipv" + s.family;
    if (auto seen = made.find(identity); seen != made.end()) {
      std::string& f = c.items[seen->second].meta["family"];
      if (!Contains(f, family)) f += "+" + family;
      continue;
    }
    Item it = NewItem("listen_port", identity, process + " " + s.proto + "/" + s.port);
    if (proc) {
      it.path = proc->path;
      it.owner = accounts_.UserName(ctx, proc->uid);
    }
    it.meta["proto"] = s.proto;
    it.meta["address"] = address;
    it.meta["port"] = s.port;
    it.meta["family"] = family;
    it.meta["process"] = process;
    it.meta["pid"] = std::to_string(s.pid);
    it.meta["all_interfaces"] = BoolStr(address == "*");
    it.meta["loopback"] = BoolStr(Loopback(address));
    made.emplace(identity, c.items.size());
    c.items.push_back(std::move(it));
  }
  return c;
}

Collection Network::VPNs(const Ctx& ctx) {
  Collection c;
  auto nc = commands_.Run(ctx, 5s, "/usr/sbin/scutil", {"--nc", "list"});
  if (nc.error && nc.out.empty()) c.Add(Problem("scutil --nc list: %s", nc.error->text));
  for (const auto& s : ParseNCList(nc.out)) {
    Item it = NewItem("vpn", "service:" + s.id, s.name);
    it.meta["type"] = s.type;
    it.meta["provider"] = s.sub_type;
    it.meta["status"] = s.status;
    it.meta["enabled"] = BoolStr(s.enabled);
    c.items.push_back(std::move(it));
  }

  for (const char* dir :
       {"/etc/wireguard", "/usr/local/etc/wireguard", "/opt/homebrew/etc/wireguard"}) {
    for (const auto& path : Glob(dir, "*.conf")) {
      std::string file = path.substr(path.rfind('/') + 1);
      Item it = NewItem("vpn", "wireguard:" + path,
                        "WireGuard " + std::string(TrimSuffix(file, ".conf")));
      it.path = path;
      it.meta["provider"] = "wireguard";
      if (auto st = files_.Stat(path, true)) it.meta["modified"] = Stamp(*st);
      c.items.push_back(std::move(it));
    }
  }

  std::vector<std::string> candidates;
  for (const char* dir : {"/etc/openvpn", "/usr/local/etc/openvpn", "/opt/homebrew/etc/openvpn",
                          "/Library/Application Support/Tunnelblick/Shared"}) {
    auto found = Glob(dir, "*");
    candidates.insert(candidates.end(), found.begin(), found.end());
  }
  auto humans = accounts_.Humans(ctx);
  for (const auto& u : *humans.value) {
    auto found = Glob(u.home + "/Library/Application Support/Tunnelblick/Configurations", "*");
    candidates.insert(candidates.end(), found.begin(), found.end());
  }
  for (const auto& path : candidates) {
    std::string file = path.substr(path.rfind('/') + 1);
    if (!file.ends_with(".ovpn") && !file.ends_with(".conf") && !file.ends_with(".tblk")) continue;
    Item it = NewItem("vpn", "openvpn:" + path, "OpenVPN " + file);
    it.path = path;
    it.meta["provider"] = "openvpn";
    c.items.push_back(std::move(it));
  }

  static const std::set<std::string> kVPNProcesses = {"vpnc", "openvpn", "openconnect",
                                                      "wireguard-go", "WireGuardNetworkExtension"};
  auto procs = processes_.Procs(ctx);
  for (const auto& p : *procs.value) {
    if (!kVPNProcesses.contains(p.name)) continue;
    Item it = NewItem("vpn", "process:" + p.name, p.name + " running");
    it.path = p.path;
    it.meta["provider"] = p.name;
    it.meta["pid"] = std::to_string(p.pid);
    c.items.push_back(std::move(it));
  }
  return c;
}

Collection Network::DNS(const Ctx& ctx) {
  Collection c;
  auto run = commands_.Run(ctx, 5s, "/usr/sbin/scutil", {"--dns"});
  if (run.error && run.out.empty()) c.Add(Problem("scutil --dns: %s", run.error->text));
  auto resolvers = ParseScutilDNS(run.out);
  std::erase_if(resolvers, [](const Resolver& r) { return r.scoped || r.nameservers.empty(); });
  // The default is the first resolver without a domain that no VPN added beside it; the others
  // without a domain (supplemental ones) are told apart by their interface, else their place.
  const Resolver* main = nullptr;
  for (const auto& r : resolvers) {
    if (r.domain.empty() && (main == nullptr || (main->supplemental && !r.supplemental))) {
      main = &r;
    }
  }
  std::set<std::string> used;
  int order = 0;
  for (const auto& r : resolvers) {
    order++;
    std::string id = r.domain.empty() ? "default" : r.domain;
    if ((r.domain.empty() && &r != main) || used.contains(id)) {
      std::string_view iface = r.interface;
      if (size_t open = iface.find('('); open != std::string_view::npos && iface.ends_with(")")) {
        iface = iface.substr(open + 1, iface.size() - open - 2);
      }
      std::string by_iface = id + ":" + std::string(iface);
      id = !iface.empty() && !used.contains(by_iface) ? by_iface : id + "#" + std::to_string(order);
    }
    used.insert(id);
    Item it = NewItem("dns", "resolver:" + id, "DNS " + id);
    const std::string servers = Join(r.nameservers, ",");
    const std::string search = Join(r.search, ",");
    it.meta["nameservers"] = servers;
    if (!r.search.empty()) it.meta["search"] = search;
    if (!r.interface.empty()) it.meta["interface"] = r.interface;
    it.sha256 = Sha256Bytes(servers + "|" + search);
    c.items.push_back(std::move(it));
  }
  for (const auto& path : Glob("/etc/resolver", "*")) {
    auto data = files_.ReadFile(path);
    if (!data) continue;
    Item it =
        NewItem("dns", "file:" + path, "DNS resolver file " + path.substr(path.rfind('/') + 1));
    it.path = path;
    it.sha256 = Sha256Bytes(*data);
    c.items.push_back(std::move(it));
  }
  return c;
}

Collection Network::Proxy(const Ctx& ctx) {
  Collection c;
  auto run = commands_.Run(ctx, 5s, "/usr/sbin/scutil", {"--proxy"});
  if (run.error && run.out.empty()) {
    c.Add(Problem("scutil --proxy: %s", run.error->text));
    return c;
  }
  Item it = NewItem("proxy", "system", "System proxy");
  std::string text;
  bool enabled = false;
  for (const auto& [k, v] : ParseScutilProxy(run.out)) {  // std::map: ascending byte order
    it.meta[k] = v;
    text += k + "=" + v + ";";
    if (k.ends_with("Enable") && v == "1") enabled = true;
  }
  it.meta["enabled"] = BoolStr(enabled);
  it.sha256 = Sha256Bytes(text);
  c.items.push_back(std::move(it));
  return c;
}

Collection Network::Hosts() {
  Collection c;
  const std::string path = "/etc/hosts";
  auto data = files_.ReadFile(path);
  if (!data) {
    c.Add(Describe(path, data.error()));
    return c;
  }
  int64_t entries = 0;
  for (const auto& line : Split(*data, "\n")) {
    std::string_view t = TrimSpace(line);
    if (!t.empty() && t.front() != '#') entries++;
  }
  Item it = NewItem("hosts", path, "hosts");
  it.path = path;
  it.sha256 = Sha256Bytes(*data);
  it.meta["entries"] = std::to_string(entries);
  c.items.push_back(std::move(it));
  return c;
}

Collection Network::RootCerts(const Ctx& ctx) {
  Collection c;
  // The export is written by the system tool and read back through the same root, so the
  // folder is named by its macOS path: in a simulated Mac its temporary folder lies inside it.
  const collect::Root& root = files_.Root();
  std::string mac_tmp = "/tmp";
  if (root.IsReal()) {
    std::error_code ec;
    auto t = std::filesystem::temp_directory_path(ec);
    if (!ec && !t.empty()) mac_tmp = t.string();
  }
  while (mac_tmp.size() > 1 && mac_tmp.back() == '/') mac_tmp.pop_back();
  std::string host_tmp = root.Host(mac_tmp);
  if (!root.IsReal()) {
    if (auto st = MakeFolders(host_tmp, 0755); !st) {
      c.Add(Problem("trust settings: %s", st.error().text));
      return c;
    }
  }
  std::string tmpl = host_tmp + "/corvane-trust-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    c.Add(Problem("trust settings: %s", ErrnoError("mkdtemp " + mac_tmp + ": ", errno).text));
    return c;
  }
  // Removed on every way out, whatever the tool left in it.
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{tmpl};
  const std::string mac_dir = mac_tmp + "/" + tmpl.substr(tmpl.rfind('/') + 1);

  for (const std::string domain : {"admin", "user"}) {
    const std::string file = mac_dir + "/" + domain + ".plist";
    std::vector<std::string> args = {"trust-settings-export"};
    if (domain == "admin") args.push_back("-d");
    args.push_back(file);
    auto run = commands_.Run(ctx, 10s, "/usr/bin/security", args);
    if (run.error) {
      if (!Contains(run.err, "No Trust Settings")) {
        c.Add(Problem("trust settings (%s): %s", domain, run.error->text));
      }
      continue;
    }
    auto data = files_.ReadFile(file);
    if (!data) continue;
    auto certs = ParseTrustSettings(*data);
    if (!certs) {
      c.Add(Problem("trust settings (%s): %s", domain, certs.error().text));
      continue;
    }
    for (const auto& cert : *certs) {
      Item it =
          NewItem("root_cert", domain + ":" + cert.sha1, cert.name.empty() ? cert.sha1 : cert.name);
      it.meta["domain"] = domain;
      it.meta["sha1"] = cert.sha1;
      it.meta["serial"] = cert.serial;
      if (!cert.modified.IsZero())
        it.meta["modified"] = cert.modified.UTC().TruncateToSecond().RFC3339();
      it.meta["trust_settings"] = std::to_string(cert.settings);
      if (domain == "user") it.owner = accounts_.UserName(ctx, daemon_.uid);
      c.items.push_back(std::move(it));
    }
  }
  return c;
}

}  // namespace corvane::collect::darwin
