#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/timeutil.h"
#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// One network-connection service of "scutil --nc list".
struct NCService {
  bool enabled = false;  // marked with "*"
  std::string status;    // Connected, Disconnected…
  std::string id;        // 36 characters
  std::string type;
  std::string sub_type;  // the VPN provider
  std::string name;
  bool operator==(const NCService&) const = default;
};

// One resolver of "scutil --dns".
struct Resolver {
  bool scoped = false;  // from the configuration for scoped queries
  std::string domain;   // empty for the default resolver
  std::vector<std::string> nameservers;
  std::vector<std::string> search;
  std::string options;
  std::string interface;      // as listed, e.g. "4 (en0)"
  bool supplemental = false;  // its flags say so: a VPN's, beside the default
  bool operator==(const Resolver&) const = default;
};

// One certificate of a trust-settings export.
struct TrustedCert {
  std::string sha1;    // upper-case hexadecimal
  std::string name;    // the issuer's common name, else its distinguished name, else ""
  std::string serial;  // lower-case hexadecimal
  Time modified;       // zero when absent
  int64_t settings = 0;
};

std::vector<NCService> ParseNCList(std::string_view text);
std::vector<Resolver> ParseScutilDNS(std::string_view text);
// The top-level settings; an array or nested dictionary becomes its values joined with ",".
std::map<std::string, std::string> ParseScutilProxy(std::string_view text);
// Sorted by SHA-1; a property list that does not decode is the error.
Result<std::vector<TrustedCert>> ParseTrustSettings(std::string_view bytes);
// The name of a DER-encoded X.509 distinguished name: its common name, else its standard
// attributes in RFC 2253 form; "" when the bytes do not decode.
std::string RdnName(std::string_view der);

// The collector "network": how this Mac is exposed to and routed through the network.
// Listening ports, VPNs, DNS, the system proxy, the hosts file and the root certificates an
// administrator or the user trusts, in that order, with one list of problems.
class Network {
 public:
  explicit Network(Env& env)
      : daemon_(env.daemon),
        commands_(env.commands),
        files_(env.files),
        accounts_(env.accounts),
        processes_(env.processes) {}

  Collection Collect(const Ctx& ctx);

  Collection Listening(const Ctx& ctx);
  Collection VPNs(const Ctx& ctx);
  Collection DNS(const Ctx& ctx);
  Collection Proxy(const Ctx& ctx);
  Collection Hosts();
  Collection RootCerts(const Ctx& ctx);

 private:
  // The entries of a folder whose names match a shell pattern, as macOS paths.
  std::vector<std::string> Glob(const std::string& dir, const char* pattern) const;

  const Daemon& daemon_;
  const Commands& commands_;
  const Files& files_;
  Accounts& accounts_;
  Processes& processes_;
};

}  // namespace corvane::collect::darwin
