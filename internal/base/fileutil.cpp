#include "internal/base/fileutil.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <limits.h>
#include <sys/sysctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "internal/base/crypto.h"

namespace corvane {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status Fd::Close(const std::string& path) {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return std::unexpected(ErrnoError("close " + path + ": ", errno));
  }
  return Ok();
}

namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  auto nanos = [](const struct timespec& ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  };
  return {st.st_dev, st.st_ino, nanos(st.st_ctim), nanos(st.st_mtim),
          static_cast<int64_t>(st.st_size)};
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::filesystem::path p(path);
  std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
  std::string tmp = dir + "/." + p.filename().string() + ".tmp-" + RandomHex(6);
  int raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (raw < 0) return std::unexpected(ErrnoError("open " + tmp + ": ", errno));
  Fd fd(raw);
  auto fail = [&](const std::string& what) {
    Error e = ErrnoError(what + " " + tmp + ": ", errno);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  };
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
  if (!WriteAll(fd.get(), data)) return fail("write");
  if (::fsync(fd.get()) != 0) return fail("sync");
  if (::close(fd.release()) != 0) return fail("close");
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = ErrnoError("rename " + tmp + " " + path + ": ", errno);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

Result<std::string> ReadFileBounded(const std::string& path, const ReadOptions& opts) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (!opts.follow_links) flags |= O_NOFOLLOW;
  int raw = ::openat(opts.dir_fd, path.c_str(), flags);
  if (raw < 0) {
    if (errno == ELOOP && !opts.follow_links) {
      return Fail(ErrorCode::kInvalid, "open " + path + ": is a symbolic link");
    }
    return std::unexpected(ErrnoError("open " + path + ": ", errno));
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ErrnoError("stat " + path + ": ", errno));
  if (!S_ISREG(st.st_mode)) return Fail(ErrorCode::kInvalid, path + " is not a regular file");
  if (opts.info != nullptr) *opts.info = st;
  if (!opts.truncate && static_cast<uint64_t>(st.st_size) > opts.limit) {
    return Fail(ErrorCode::kInvalid, fmt::format("{} is larger than {} bytes", path, opts.limit));
  }
  // O_NONBLOCK only served the open: reads of a regular file never block, so it is left on
  // (two system calls less per file) and cleared only if a file system answers EAGAIN anyway.
  auto again = [&fd] {
    if (errno != EAGAIN) return false;
    int fl = ::fcntl(fd.get(), F_GETFL);
    return fl >= 0 && (fl & O_NONBLOCK) != 0 && ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) == 0;
  };
  if (opts.truncate && opts.tail && static_cast<uint64_t>(st.st_size) > opts.limit) {
    off_t from = st.st_size - static_cast<off_t>(opts.limit);
    if (::lseek(fd.get(), from, SEEK_SET) != from) {
      return std::unexpected(ErrnoError("seek " + path + ": ", errno));
    }
  }
  std::string out;
  out.resize(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), opts.limit));
  size_t got = 0;
  // The file may grow while we read: never read past the limit.
  while (true) {
    if (got == out.size()) {
      if (out.size() >= opts.limit) {
        char probe;
        ssize_t n = ::read(fd.get(), &probe, 1);
        if (n < 0 && (errno == EINTR || again())) continue;
        if (n > 0 && !opts.truncate) {
          return Fail(ErrorCode::kInvalid,
                      fmt::format("{} is larger than {} bytes", path, opts.limit));
        }
        break;
      }
      // All that the status promised is in: a short read tells the end from a file that grew,
      // and leaves the caller's string without a large unused buffer.
      char more[512];
      ssize_t n = ::read(fd.get(), more, std::min(sizeof more, opts.limit - got));
      if (n < 0) {
        if (errno == EINTR || again()) continue;
        return std::unexpected(ErrnoError("read " + path + ": ", errno));
      }
      if (n == 0) break;
      out.append(more, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
      out.resize(std::min<size_t>(opts.limit, got + 65536));
      continue;
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR || again()) continue;
      return std::unexpected(ErrnoError("read " + path + ": ", errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

std::expected<Fd, FolderRefusal> OpenFolderAt(int dir, const std::string& name, bool create) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create && name != "..") {
    if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(FolderRefusal{.err = errno, .mkdir = true});
    }
    fd = ::openat(dir, name.c_str(), kFlags);
  }
  if (fd >= 0) return Fd(fd);
  FolderRefusal why{.err = errno};
  // The open's errno does not always tell a link (O_DIRECTORY may answer first): ask the name.
  if (::fstatat(dir, name.c_str(), &why.link_stat, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(why.link_stat.st_mode)) {
    why.link = true;
  }
  return std::unexpected(why);
}

std::expected<Fd, FolderWalkStop> OpenFoldersAt(Fd start, std::span<const std::string> names,
                                                bool create) {
  Fd cur = std::move(start);
  for (size_t i = 0; i < names.size(); ++i) {
    auto next = OpenFolderAt(cur.get(), names[i], create);
    if (!next) return std::unexpected(FolderWalkStop{i, next.error()});
    cur = std::move(*next);
  }
  return cur;
}

Status MakeFolders(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Fail(ErrorCode::kInvalid, "mkdir: empty path");
  auto is_dir = [](const std::string& p) -> std::optional<bool> {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return S_ISDIR(st.st_mode);
  };
  // Up to the deepest folder that exists, then down again creating each missing one.
  std::vector<std::string> missing;
  std::string cur = dir;
  while (true) {
    while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
    if (auto d = is_dir(cur)) {
      if (!*d) return Fail(ErrorCode::kInvalid, "mkdir " + cur + ": not a directory");
      break;
    }
    missing.push_back(cur);
    size_t slash = cur.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    cur.resize(slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) == 0) continue;
    int err = errno;
    // Made by someone else in the meantime: as good as ours.
    if (err == EEXIST && is_dir(*it).value_or(false)) continue;
    if (err == EEXIST) return Fail(ErrorCode::kInvalid, "mkdir " + *it + ": not a directory");
    return std::unexpected(ErrnoError("mkdir " + *it + ": ", err));
  }
  return Ok();
}

Result<uint64_t> RaiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
    return std::unexpected(ErrnoError("getrlimit: ", errno));
  rlim_t want = rl.rlim_max;
#ifdef __APPLE__
  // The kernel refuses more than its per-process maximum, whatever the hard limit says.
  int per_proc = 0;
  size_t len = sizeof(per_proc);
  if (::sysctlbyname("kern.maxfilesperproc", &per_proc, &len, nullptr, 0) == 0 && per_proc > 0) {
    want = std::min<rlim_t>(want, static_cast<rlim_t>(per_proc));
  }
  want = std::min<rlim_t>(want, OPEN_MAX);
#endif
  if (want == RLIM_INFINITY) want = 1 << 20;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur >= want)
    return static_cast<uint64_t>(rl.rlim_cur);
  rl.rlim_cur = want;
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0)
    return std::unexpected(ErrnoError("setrlimit: ", errno));
  return static_cast<uint64_t>(want);
}

}  // namespace corvane
