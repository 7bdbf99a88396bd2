#include <dirent.h>
#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string_view>

#include "internal/agent/file_watcher.h"

namespace corvane::agent {

namespace {

// kqueue watches through descriptors: one on the folder tells that its entries changed, and one
// on each entry tells that the entry itself was written (a plist rewritten in place changes no
// entry of its folder). A change of the folder's entries watches the new ones.
class KqueueWatcher : public FileWatcher {
 public:
  explicit KqueueWatcher(int kq) : kq_(kq) {}
  ~KqueueWatcher() override {
    for (auto& [fd, w] : watches_) ::close(fd);
    ::close(kq_);
  }

  Status Add(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_EVTONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ErrnoError("open " + dir + ": ", errno));
    if (!Register(fd, dir, true)) {
      Error e = ErrnoError("kevent " + dir + ": ", errno);
      ::close(fd);
      return std::unexpected(e);
    }
    WatchEntries(dir);
    return Ok();
  }

  Result<std::vector<FileEvent>> Wait(const Ctx& ctx, Duration timeout) override {
    return WaitInSlices(ctx, timeout,
                        [this](std::chrono::milliseconds most) { return Read(most); });
  }

 private:
  struct Watch {
    std::string path;
    bool folder = false;
  };

  // Waits up to most for events and reads them; empty when none came.
  Result<std::vector<FileEvent>> Read(std::chrono::milliseconds most) {
    const int64_t ms = most.count();
    struct timespec ts {
      static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)
    };
    struct kevent evs[32];
    int n = kevent(kq_, nullptr, 0, evs, 32, &ts);
    if (n < 0) {
      if (errno == EINTR) return std::vector<FileEvent>{};
      return std::unexpected(ErrnoError("kevent: ", errno));
    }
    std::vector<FileEvent> out;
    std::vector<std::string> rescan;
    std::vector<int> gone;
    for (int i = 0; i < n; ++i) {
      int fd = static_cast<int>(evs[i].ident);
      auto it = watches_.find(fd);
      if (it == watches_.end()) continue;
      bool attrib = evs[i].fflags == NOTE_ATTRIB;
      out.push_back({it->second.path, attrib});
      if (it->second.folder && (evs[i].fflags & NOTE_WRITE)) rescan.push_back(it->second.path);
      if (!it->second.folder && (evs[i].fflags & (NOTE_DELETE | NOTE_RENAME))) gone.push_back(fd);
    }
    for (int fd : gone) {
      watched_.erase(watches_[fd].path);
      watches_.erase(fd);
      ::close(fd);  // closing also removes its kevent
    }
    for (const auto& dir : rescan) WatchEntries(dir);
    return out;
  }

  bool Register(int fd, const std::string& path, bool folder) {
    struct kevent ev;
    EV_SET(&ev, fd, EVFILT_VNODE, EV_ADD | EV_CLEAR,
           NOTE_WRITE | NOTE_DELETE | NOTE_RENAME | NOTE_EXTEND | NOTE_ATTRIB, 0, nullptr);
    if (kevent(kq_, &ev, 1, nullptr, 0, nullptr) < 0) return false;
    watches_[fd] = Watch{path, folder};
    watched_.insert(path);
    return true;
  }

  // Watches every entry of a folder not watched yet; an entry that cannot be opened is only
  // seen through its folder.
  void WatchEntries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + std::string(name);
      if (watched_.contains(path)) continue;
      int fd = ::open(path.c_str(), O_EVTONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      if (!Register(fd, path, false)) ::close(fd);
    }
    ::closedir(d);
  }

  int kq_;
  std::map<int, Watch> watches_;   // descriptor → what it watches
  std::set<std::string> watched_;  // the paths with a descriptor
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> NewFileWatcher() {
  int kq = kqueue();
  if (kq < 0) return std::unexpected(ErrnoError("kqueue: ", errno));
  return std::unique_ptr<FileWatcher>(std::make_unique<KqueueWatcher>(kq));
}

}  // namespace corvane::agent
