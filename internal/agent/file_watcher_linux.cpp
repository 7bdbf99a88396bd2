#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "internal/agent/file_watcher.h"

namespace corvane::agent {

namespace {

class InotifyWatcher : public FileWatcher {
 public:
  explicit InotifyWatcher(int fd) : fd_(fd) {}
  ~InotifyWatcher() override { ::close(fd_); }

  Status Add(const std::string& dir) override {
    int wd = inotify_add_watch(fd_, dir.c_str(),
                               IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return std::unexpected(ErrnoError("inotify_add_watch " + dir + ": ", errno));
    dirs_[wd] = dir;
    return Ok();
  }

  Result<std::vector<FileEvent>> Wait(const Ctx& ctx, Duration timeout) override {
    return WaitInSlices(ctx, timeout,
                        [this](std::chrono::milliseconds most) { return Read(most); });
  }

 private:
  // Waits up to most for events and reads them; empty when none came (or only ignored ones).
  Result<std::vector<FileEvent>> Read(std::chrono::milliseconds most) {
    struct pollfd p {
      fd_, POLLIN, 0
    };
    int n = ::poll(&p, 1, static_cast<int>(most.count()));
    if (n < 0) {
      if (errno == EINTR) return std::vector<FileEvent>{};
      return std::unexpected(ErrnoError("inotify: ", errno));
    }
    if (n == 0) return std::vector<FileEvent>{};
    alignas(inotify_event) char buf[16384];
    ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) return std::vector<FileEvent>{};
      return std::unexpected(ErrnoError("inotify: ", errno));
    }
    std::vector<FileEvent> out;
    for (ssize_t off = 0; off < got;) {
      auto* ev = reinterpret_cast<inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        out.push_back({"", false});
        continue;
      }
      auto it = dirs_.find(ev->wd);
      if (it == dirs_.end()) continue;
      std::string path = it->second;
      if (ev->len > 0) path += "/" + std::string(ev->name);
      bool attrib = (ev->mask & IN_ATTRIB) &&
                    !(ev->mask & (IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF));
      if (ev->mask & IN_IGNORED) continue;
      out.push_back({std::move(path), attrib});
    }
    return out;
  }
  int fd_;
  std::map<int, std::string> dirs_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> NewFileWatcher() {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError("inotify_init: ", errno));
  return std::unique_ptr<FileWatcher>(std::make_unique<InotifyWatcher>(fd));
}

}  // namespace corvane::agent
