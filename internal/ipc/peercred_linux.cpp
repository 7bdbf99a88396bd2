#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "internal/ipc/server.h"

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace corvane::ipc {

// Linux has the same facts under other names: SO_PEERCRED for the ids, SO_PEERGROUPS for the
// supplementary groups (from Linux 4.13; without it only the primary group is known).
Result<Peer> PeerCredentials(int fd) {
  if (fd < 0) return Fail(ErrnoError("ipc: peer credentials: ", EINVAL));
  ucred cr{};
  socklen_t len = sizeof(cr);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0) {
    return Fail(ErrnoError("ipc: peer credentials: ", errno));
  }
  Peer peer;
  peer.uid = static_cast<uint32_t>(cr.uid);
  peer.gids.push_back(static_cast<uint32_t>(cr.gid));
  std::vector<gid_t> groups(16);
  while (true) {
    socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) == 0) {
      groups.resize(glen / sizeof(gid_t));
      break;
    }
    if (errno == ERANGE && glen > groups.size() * sizeof(gid_t)) {
      groups.resize(glen / sizeof(gid_t));
      continue;
    }
    groups.clear();
    break;
  }
  for (gid_t g : groups) {
    auto v = static_cast<uint32_t>(g);
    if (std::find(peer.gids.begin(), peer.gids.end(), v) == peer.gids.end()) {
      peer.gids.push_back(v);
    }
  }
  return peer;
}

}  // namespace corvane::ipc
