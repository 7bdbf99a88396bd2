#include "internal/rules/traits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/rules/rules.h"

namespace corvane::rules {
namespace {

constexpr std::string_view kSystemPathPrefixes[] = {
    "/System/", "/usr/bin/", "/usr/sbin/", "/usr/libexec/", "/usr/lib/", "/bin/", "/sbin/",
};
constexpr std::string_view kSystemBinaryPrefixes[] = {
    "/System/", "/usr/libexec/", "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/Library/Apple/",
};
constexpr int64_t kRemotePorts[] = {22, 445, 548, 3283, 5900};
constexpr std::string_view kProxyIgnoredKeys[] = {"ExceptionsList", "FTPPassive",
                                                  "ExcludeSimpleHostnames", "sha256"};
constexpr std::string_view kSafeResolvers[] = {
    "1.1.1.1",
    "1.0.0.1",
    "8.8.8.8",
    "8.8.4.4",
    "9.9.9.9",
    "149.112.112.112",
    "208.67.222.222",
    "208.67.220.220",
    "94.140.14.14",
    "94.140.15.15",
    "2606:4700:4700::1111",
    "2606:4700:4700::1001",
    "2001:4860:4860::8888",
    "2001:4860:4860::8844",
    "2620:fe::fe",
    "2620:fe::9",
};
constexpr std::string_view kWritablePrefixes[] = {
    "/tmp/",         "/private/tmp/",         "/var/tmp/",      "/private/var/tmp/", "/dev/shm/",
    "/var/folders/", "/private/var/folders/", "/users/shared/",
};
constexpr std::string_view kOffWords[] = {"0",       "no",       "off",     "false",
                                          "partial", "disabled", "inactive"};

template <typename Range>
bool StartsWithAny(std::string_view s, const Range& prefixes) {
  for (std::string_view p : prefixes) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

bool In(const auto& range, const auto& v) {
  return std::find(std::begin(range), std::end(range), v) != std::end(range);
}

bool IPv4Safe(const unsigned char* b) {
  if (b[0] == 127) return true;                         // loopback
  if (b[0] == 10) return true;                          // RFC 1918
  if (b[0] == 172 && (b[1] & 0xf0) == 16) return true;  // RFC 1918
  if (b[0] == 192 && b[1] == 168) return true;          // RFC 1918
  if (b[0] == 169 && b[1] == 254) return true;          // link-local
  if (b[0] == 100 && (b[1] & 0xc0) == 64) return true;  // shared address space
  return false;
}

}  // namespace

std::string SignerIdentity(const inventory::Signer& s) {
  if (s.status != inventory::kSigned) return "";
  if (!s.team_id.empty()) return "team:" + s.team_id;
  if (!s.name.empty()) return "name:" + s.name;
  return "";
}

std::set<std::string> KnownSigners(const std::vector<inventory::Item>& items) {
  std::set<std::string> out;
  for (const auto& item : items) {
    std::string id = SignerIdentity(item.signer);
    if (!id.empty()) out.insert(std::move(id));
  }
  return out;
}

std::set<std::string> KnownSigners(const std::map<std::string, inventory::Item>& items) {
  std::set<std::string> out;
  for (const auto& [key, item] : items) {
    std::string id = SignerIdentity(item.signer);
    if (!id.empty()) out.insert(std::move(id));
  }
  return out;
}

std::string SignerText(const inventory::Signer& s) {
  if (s.status == inventory::kInvalid) return "signature invalide";
  if (s.status == inventory::kPackage) return s.name.empty() ? "paquet" : "paquet " + s.name;
  if (s.status == inventory::kUnsigned) return "non signé";
  if (s.status == inventory::kSigned) {
    std::string out = !s.name.empty() ? s.name : (s.apple ? "Apple" : "signé");
    if (!s.team_id.empty()) out += " (équipe " + s.team_id + ")";
    if (s.notarized) out += ", notarisé";
    return out;
  }
  return "inconnu";
}

bool OwnComponent(std::string_view text, const inventory::Item& item) {
  return item.signer.status == inventory::kSigned && item.signer.team_id == kMakerTeamID &&
         text.find("corvane") != std::string_view::npos;
}

bool OwnLaunch(const inventory::Item& item) {
  return OwnComponent(ToLower(item.path + " " + item.target), item) &&
         ToLower(item.key + " " + item.name).find("dev.pelmor.corvane") != std::string::npos;
}

bool SealedSystem(std::string_view path) { return StartsWithAny(path, kSystemPathPrefixes); }
bool SystemBinary(std::string_view path) { return StartsWithAny(path, kSystemBinaryPrefixes); }

bool AppleSystem(const inventory::Item& item) {
  if (item.path.starts_with("/System/")) return true;
  return (item.kind == "kext" || item.kind == "system_extension") && item.signer.apple &&
         !item.path.starts_with("/Library/");
}

bool IsOrphan(const inventory::Item& item) { return EqualFold(item.Meta("orphan"), "true"); }
std::string AppPath(const inventory::Item& item) { return item.Meta("app"); }

std::pair<std::string, int64_t> ListenAddress(const inventory::Item& item) {
  std::string address = item.Meta("address");
  int64_t port = ParseInt(item.Meta("port")).value_or(0);
  if (!address.empty() && port != 0) return {address, port};
  std::string_view rest = TrimPrefix(item.key, "listen_port:");
  size_t first = rest.find(':');
  if (first == std::string_view::npos) return {address, port};
  rest.remove_prefix(first + 1);
  size_t last = rest.rfind(':');
  if (last == std::string_view::npos || last == 0) return {address, port};
  size_t second = rest.rfind(':', last - 1);
  if (second == std::string_view::npos) return {address, port};
  if (address.empty()) {
    std::string_view a = rest.substr(0, second);
    address = a.find_first_not_of(':') == std::string_view::npos ? "::" : std::string(a);
  }
  if (port == 0) port = ParseInt(rest.substr(second + 1, last - second - 1)).value_or(0);
  return {address, port};
}

bool AllInterfaces(std::string_view address) {
  if (address.empty()) return false;
  std::string_view bare = address;
  while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
  if (bare == "0.0.0.0" || bare == "*") return true;
  return address.find_first_not_of("[]:") == std::string_view::npos;
}

bool WritableLocation(std::string_view path) {
  if (path.empty()) return false;
  std::string p = ToLower(path);
  if (StartsWithAny(p, kWritablePrefixes)) return true;
  if ((p.starts_with("/users/") || p.starts_with("/home/")) &&
      (p.find("/downloads/") != std::string::npos || p.find("/desktop/") != std::string::npos ||
       p.find("/library/caches/") != std::string::npos)) {
    return true;
  }
  return p.find("/appdata/local/temp/") != std::string::npos ||
         p.find("/windows/temp/") != std::string::npos;
}

bool Enabled(const inventory::Item& item) {
  for (const char* key : {"state", "enabled", "status"}) {
    auto it = item.meta.find(key);
    if (it == item.meta.end()) continue;
    std::string v = ToLower(TrimSpace(it->second));
    return !In(kOffWords, std::string_view(v));
  }
  return true;
}

bool SafeResolver(std::string_view address) {
  if (In(kSafeResolvers, address)) return true;
  std::string a(address.substr(0, address.find('%')));
  unsigned char buf[16];
  if (inet_pton(AF_INET, a.c_str(), buf) == 1) return IPv4Safe(buf);
  if (inet_pton(AF_INET6, a.c_str(), buf) != 1) return false;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(buf, kMapped, 12) == 0) return IPv4Safe(buf + 12);
  static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(buf, kLoopback, 16) == 0) return true;
  if ((buf[0] & 0xfe) == 0xfc) return true;                    // RFC 4193
  if (buf[0] == 0xfe && (buf[1] & 0xc0) == 0x80) return true;  // link-local
  return false;
}

bool ListHas(std::string_view list, std::string_view value) {
  for (const auto& entry : Split(list, ",")) {
    if (TrimSpace(entry) == value) return true;
  }
  return false;
}

NetworkRisk NetworkRiskOf(const inventory::Item* prev, const inventory::Item& item) {
  if (item.kind == "dns") {
    auto it = item.meta.find("nameservers");
    if (it != item.meta.end()) {
      std::vector<std::string> unknown;
      for (const auto& raw : Split(it->second, ",")) {
        std::string_view e = TrimSpace(raw);
        if (e.empty() || SafeResolver(e)) continue;
        if (prev && ListHas(prev->Meta("nameservers"), e)) continue;
        unknown.emplace_back(e);
      }
      if (unknown.empty()) return {};
      return {"serveur DNS inconnu : " + Join(unknown, ", "), true};
    }
  } else if (item.kind == "proxy") {
    std::string enabled = item.Meta("enabled");
    if (enabled == "false") return {};
    if (prev && enabled == "true" && prev->Meta("enabled") == "true") {
      auto ignored = [](const std::string& k) {
        return In(kProxyIgnoredKeys, std::string_view(k));
      };
      bool differs = false;
      for (const auto& [k, v] : item.meta) {
        if (!ignored(k) && v != prev->Meta(k)) differs = true;
      }
      for (const auto& [k, v] : prev->meta) {
        if (!ignored(k) && !item.meta.contains(k)) differs = true;
      }
      if (differs) return {"proxy actif modifié", true};
      return {};
    }
    if (enabled == "true") return {"un proxy est activé : le trafic web passe par lui", true};
  }
  return {prev ? "réglage réseau modifié" : "nouvelle entrée réseau", true};
}

// Traits that read the options.

bool Engine::TrustworthySignerName(std::string_view name) const {
  for (const auto& s : opts_.trusted_signers) {
    if (!s.empty() && EqualFold(s, name)) return true;
  }
  return false;
}

bool Engine::Trustworthy(const inventory::Item& item) const {
  const auto& s = item.signer;
  if (s.apple) return true;
  if (s.status == inventory::kSigned && (!s.team_id.empty() || !s.name.empty())) return true;
  if (s.status == inventory::kPackage && !s.name.empty()) return true;
  if (TrustworthySignerName(s.name)) return true;
  for (const std::string* where : {&item.target, &item.path}) {
    if (where->empty()) continue;
    for (const auto& p : opts_.trusted_paths) {
      if (!p.empty() && where->starts_with(p)) return true;
    }
  }
  return false;
}

PortExposure Engine::ExposedPort(const inventory::Item& item) const {
  auto [address, port] = ListenAddress(item);
  PortExposure out{address, port, false};
  const bool remote = In(kRemotePorts, port);
  if (!AllInterfaces(address)) return out;
  if (opts_.ignore_ports.contains(port)) return out;
  if (SystemBinary(item.path) && !remote) return out;
  if (item.path.starts_with("/Library/SystemExtensions/") && !remote) return out;
  if (item.Meta("proto") == "udp" && (port >= 49152 || port == 5353)) return out;
  out.exposed = true;
  return out;
}

std::string Engine::SuspiciousRootProcess(const std::set<std::string>& known,
                                          const inventory::Item& item) const {
  const std::string& program = item.path.empty() ? item.target : item.path;
  if (OwnComponent(ToLower(program), item)) return "";
  if (item.Meta("deleted") == "true") return "le binaire a été supprimé après le lancement";
  if (WritableLocation(program) || item.Meta("writable_dir") == "true") {
    return "lancé depuis un dossier inscriptible : " + DirName(program);
  }
  const auto& s = item.signer;
  if (s.status == inventory::kInvalid) return "signature invalide";
  if (s.status == inventory::kUnsigned) return "binaire non signé";
  if (s.status == inventory::kSigned && !s.apple) {
    if (TrustworthySignerName(s.name)) return "";
    std::string id = SignerIdentity(s);
    if (!id.empty() && !known.contains(id)) {
      return "éditeur jamais vu sur ce poste : " + SignerText(s);
    }
  }
  return "";
}

bool OutsideReference(const inventory::Item& item) { return item.kind == "remote_session"; }

bool CountsOnSecondSighting(const inventory::Item& item) { return item.kind == "listen_port"; }

}  // namespace corvane::rules
