// Remote access: remote-control tools of the catalog, the system's own remote services, and
// the sessions open through them now.
#include "internal/collect/darwin/remote.h"

#include <algorithm>

#include "internal/base/strings.h"

namespace corvane::collect::darwin {

std::string BindAddress(std::string_view local, std::string_view family) {
  if (local == "*") return family == "6" ? "::" : "0.0.0.0";
  return std::string(local);
}

bool Loopback(std::string_view address) {
  return address.starts_with("127.") || address == "::1" || address.ends_with("%lo0") ||
         address == "localhost";
}

std::vector<std::string> Listening(const std::set<int64_t>& pids,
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

Items Sessions(std::string_view tool, std::string_view name, const std::vector<int>& ports,
               const std::set<int64_t>* pids, const std::vector<std::string>& session_patterns,
               const std::vector<Socket>& sockets, const std::vector<Proc>& procs) {
  Items out;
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

namespace {

// The remote services built into macOS.
struct BuiltinService {
  std::string_view id;
  std::string_view name;
  std::vector<int> ports;
  std::vector<std::string> session_processes;
};

const std::vector<BuiltinService>& Builtins() {
  static const std::vector<BuiltinService> kServices = {
      {"remote_login", "Remote Login (SSH)", {22}, {"sshd-session"}},
      {"screen_sharing", "Screen Sharing", {5900}, {"screensharingd"}},
      {"remote_management", "Remote Management (ARD)", {3283, 5900}, {}},
  };
  return kServices;
}

}  // namespace

bool Remote::LaunchdLoaded(const Ctx& ctx, const std::string& label) {
  using namespace std::chrono_literals;
  return !commands_.Run(ctx, 5s, "/bin/launchctl", {"print", "system/" + label}).error;
}

Collection Remote::Collect(const Ctx& ctx) {
  Collection c;
  auto socks = processes_.Sockets(ctx);
  // One process list for detection and sessions alike, so that the tools' process sets and
  // the sessions agree.
  auto snap = detector_.Read(ctx);
  const std::vector<Socket>& sockets = *socks.value;
  const std::vector<Proc>& processes = *snap.procs.value;
  std::optional<Error> catalog_err;

  auto tools = lists::Remote();
  if (!tools) catalog_err = tools.error();
  if (tools) {
    for (const auto& entry : *tools) {
      Presence p = DetectIn(entry, snap.src);
      if (!p.Found()) continue;
      Item it = PresenceItem("remote_tool", entry, p);
      // A tool that does not run is checked on its bundle's executable, when it has one.
      if (it.target.empty() && !it.path.empty()) {
        if (auto app = ReadInfoPlist(files_, it.path)) it.target = app->exec;
      }
      if (!it.target.empty()) targets_.Sign(ctx, it, it.target);
      std::set<int64_t> pids;
      for (const auto& pr : p.procs) pids.insert(pr.pid);
      auto listen = Listening(pids, sockets);
      if (!listen.empty()) it.meta["listening"] = Join(listen, ",");
      apps_.Attribute(ctx, it, {it.target, it.path});
      c.items.push_back(std::move(it));
      auto found = Sessions(entry.id, entry.name, entry.ports, &pids, entry.session_processes,
                            sockets, processes);
      c.items.insert(c.items.end(), found.begin(), found.end());
    }
  }

  const bool on[] = {
      LaunchdLoaded(ctx, "com.openssh.sshd"),
      LaunchdLoaded(ctx, "com.apple.screensharing"),
      std::any_of(processes.begin(), processes.end(),
                  [](const Proc& pr) { return pr.name == "ARDAgent"; }),
  };
  for (size_t i = 0; i < Builtins().size(); i++) {
    const auto& svc = Builtins()[i];
    if (on[i]) {
      Item it = NewItem("remote_tool", svc.id, svc.name);
      it.signer = inventory::Signer{std::string(inventory::kSigned), "Apple", "", true, false};
      it.meta["enabled"] = "true";
      it.meta["builtin"] = "true";
      c.items.push_back(std::move(it));
    }
    auto found =
        Sessions(svc.id, svc.name, svc.ports, nullptr, svc.session_processes, sockets, processes);
    c.items.insert(c.items.end(), found.begin(), found.end());
  }
  c.Add(socks.error);
  c.Add(snap.procs.error);
  c.Add(catalog_err);
  return c;
}

}  // namespace corvane::collect::darwin
