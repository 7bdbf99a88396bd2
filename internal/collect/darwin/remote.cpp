// Remote access: remote-control tools of the catalog, the system's own remote services, and
// the sessions open through them now.
#include <algorithm>

#include "internal/base/strings.h"
#include "internal/collect/darwin/catalog.h"
#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

std::string BindAddress(std::string_view local, std::string_view family) {
  if (local == "*") return family == "6" ? "::" : "0.0.0.0";
  return std::string(local);
}

bool Loopback(std::string_view address) {
  return address.starts_with("127.") || address == "::1" || address.ends_with("%lo0") ||
         address == "localhost";
}

std::vector<std::string> listening(const std::set<int64_t>& pids,
                                   const std::vector<Socket>& sockets) {
  std::vector<std::string> out;
  if (pids.empty()) return out;
  for (const auto& s : sockets) {
    if (!pids.contains(s.pid)) continue;
    if (s.state != "LISTEN" && !(s.proto == "udp" && s.foreign == "*")) continue;
    out.push_back(s.proto + ":" + BindAddress(s.local, s.family) + ":" + s.port);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<inventory::Item> sessions(std::string_view tool, std::string_view name,
                                      const std::vector<int>& ports, const std::set<int64_t>* pids,
                                      const std::vector<std::string>& session_patterns,
                                      const std::vector<Socket>& sockets,
                                      const std::vector<Proc>& procs) {
  std::vector<inventory::Item> out;
  std::set<std::string> tool_ports;
  for (int p : ports) tool_ports.insert(std::to_string(p));
  if (!tool_ports.empty()) {
    std::set<std::string> listen;
    for (const auto& s : sockets) {
      if (s.proto == "tcp" && s.state == "LISTEN") listen.insert(s.port);
    }
    const bool any_process = pids == nullptr || pids->empty();
    for (const auto& s : sockets) {
      if (s.proto != "tcp" || s.state != "ESTABLISHED") continue;
      if (!tool_ports.contains(s.port) || !listen.contains(s.port)) continue;
      if (Loopback(s.foreign)) continue;
      if (!any_process && !pids->contains(s.pid)) continue;
      Item it = NewItem("remote_session", std::string(tool) + ":" + s.foreign,
                        std::string(name) + " session from " + s.foreign);
      it.meta["tool"] = std::string(tool);
      it.meta["remote_address"] = s.foreign;
      it.meta["local_port"] = s.port;
      it.meta["process"] = s.process;
      it.meta["pid"] = std::to_string(s.pid);
      it.meta["evidence"] = "established_incoming";
      out.push_back(std::move(it));
    }
  }
  if (!out.empty() || session_patterns.empty()) return out;
  for (const auto& p : procs) {
    if (!lists::MatchAny(session_patterns, p.name)) continue;
    Item it =
        NewItem("remote_session", std::string(tool) + ":process", std::string(name) + " session");
    it.meta["tool"] = std::string(tool);
    it.meta["process"] = p.name;
    it.meta["pid"] = std::to_string(p.pid);
    it.meta["evidence"] = "session_process";
    if (!p.start.IsZero()) it.meta["started"] = p.start.UTC().TruncateToSecond().RFC3339();
    out.push_back(std::move(it));
    break;
  }
  return out;
}

}  // namespace corvane::collect::darwin
