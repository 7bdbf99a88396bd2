#include "internal/ipc/sock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::ipc::sock {

Result<int> Dial(const std::string& path, Duration timeout) {
  std::string prefix = "dial unix " + path + ": ";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    return Fail(ErrnoError(prefix + "connect: ", EINVAL));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return Fail(ErrnoError(prefix + "socket: ", errno));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  NoSigPipe(fd);
  // A Unix-domain connect completes at once or waits for room in the backlog; the send
  // time-out bounds that wait.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int err = errno == EWOULDBLOCK ? ETIMEDOUT : errno;
    ::close(fd);
    return Fail(ErrnoError(prefix + "connect: ", err));
  }
  timeval zero{};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &zero, sizeof(zero));
  return fd;
}

void NoSigPipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one));
#endif
}

int SendFlags() {
#ifdef MSG_NOSIGNAL
  return MSG_NOSIGNAL | MSG_DONTWAIT;
#else
  return MSG_DONTWAIT;
#endif
}

}  // namespace corvane::ipc::sock
