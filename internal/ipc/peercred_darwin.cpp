#include <sys/socket.h>
#include <sys/types.h>
#include <sys/ucred.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>

#include "internal/ipc/server.h"

namespace corvane::ipc {

Result<Peer> PeerCredentials(int fd) {
  if (fd < 0) return Fail(ErrnoError("ipc: peer credentials: ", EINVAL));
  xucred cr{};
  socklen_t len = sizeof(cr);
  if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERCRED, &cr, &len) != 0) {
    return Fail(ErrnoError("ipc: peer credentials: ", errno));
  }
  Peer peer;
  peer.uid = static_cast<uint32_t>(cr.cr_uid);
  int n = std::clamp(static_cast<int>(cr.cr_ngroups), 0, 16);
  for (int i = 0; i < n; ++i) peer.gids.push_back(static_cast<uint32_t>(cr.cr_groups[i]));
  return peer;
}

}  // namespace corvane::ipc
