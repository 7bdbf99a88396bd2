#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "internal/agent/file_watcher.h"

namespace corvane::agent {

namespace {

// kqueue watches a folder through a descriptor; a write to the folder is a change of its
// entries.
class KqueueWatcher : public FileWatcher {
 public:
  explicit KqueueWatcher(int kq) : kq_(kq) {}
  ~KqueueWatcher() override {
    for (auto& [fd, dir] : dirs_) ::close(fd);
    ::close(kq_);
  }

  Status Add(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_EVTONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ErrnoError("open " + dir + ": ", errno));
    struct kevent ev;
    EV_SET(&ev, fd, EVFILT_VNODE, EV_ADD | EV_CLEAR,
           NOTE_WRITE | NOTE_DELETE | NOTE_RENAME | NOTE_EXTEND | NOTE_ATTRIB, 0, nullptr);
    if (kevent(kq_, &ev, 1, nullptr, 0, nullptr) < 0) {
      Error e = ErrnoError("kevent " + dir + ": ", errno);
      ::close(fd);
      return std::unexpected(e);
    }
    dirs_[fd] = dir;
    return Ok();
  }

  Result<std::vector<FileEvent>> Wait(const Ctx& ctx, Duration timeout) override {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto e = ctx.Err()) return std::unexpected(*e);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::vector<FileEvent>{};
      int64_t ms = std::min<int64_t>(left.count(), 100);
      struct timespec ts {
        static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)
      };
      struct kevent evs[32];
      int n = kevent(kq_, nullptr, 0, evs, 32, &ts);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(ErrnoError("kevent: ", errno));
      }
      std::vector<FileEvent> out;
      for (int i = 0; i < n; ++i) {
        auto it = dirs_.find(static_cast<int>(evs[i].ident));
        if (it == dirs_.end()) continue;
        bool attrib = evs[i].fflags == NOTE_ATTRIB;
        out.push_back({it->second, attrib});
      }
      if (!out.empty()) return out;
    }
  }

 private:
  int kq_;
  std::map<int, std::string> dirs_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> NewFileWatcher() {
  int kq = kqueue();
  if (kq < 0) return std::unexpected(ErrnoError("kqueue: ", errno));
  return std::unique_ptr<FileWatcher>(std::make_unique<KqueueWatcher>(kq));
}

}  // namespace corvane::agent
