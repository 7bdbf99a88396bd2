#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"

namespace corvane {

// An owned file descriptor, closed when it goes (-1: none).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over (to a close whose result counts, say).
  int release() { return std::exchange(fd_, -1); }
  void reset();
  // Closes now and reports a failed close, which can mean lost writes ("close <path>: …"). An
  // interrupted close still closed the descriptor, so EINTR is no failure.
  Status Close(const std::string& path);

 private:
  int fd_ = -1;
};

// What tells a file's contents from those the same path had before: the file itself (device
// and inode), its change and modification times and its size.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t ctime = 0;
  int64_t mtime = 0;
  int64_t size = 0;

  static FileStamp Of(const struct stat& st);
  auto operator<=>(const FileStamp&) const = default;
};

// Writes data to path through a temporary file in the same folder (fsync, rename, then an
// fsync of the folder). The temporary file is removed on every failure.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

struct ReadOptions {
  // Reads at most this many bytes; a longer file gives an error unless truncate is set.
  size_t limit = 16 << 20;
  bool truncate = false;        // Return the first `limit` bytes instead of failing.
  bool follow_links = true;     // false: refuse a symbolic link as the last component.
  bool tail = false;            // With truncate: the last `limit` bytes of a longer file.
  int dir_fd = AT_FDCWD;        // A relative path is opened in this folder (openat).
  struct stat* info = nullptr;  // When set, receives the opened file's status.
};

// Reads a regular file that someone else may control: opened with O_NONBLOCK|O_CLOEXEC
// (O_NOFOLLOW when links are refused), checked with fstat to be a regular file, read up to the
// limit. A FIFO, a device or a link to /dev/zero never blocks nor fills memory.
// Errors: kNotExist, kPermission, kInvalid ("… is not a regular file", "… is larger than N
// bytes").
Result<std::string> ReadFileBounded(const std::string& path, const ReadOptions& opts = {});

// Reads a whole small file we own (configuration, keys); same checks as above.
inline Result<std::string> ReadFile(const std::string& path) { return ReadFileBounded(path); }

// Why a folder could not be opened without following a link.
struct FolderRefusal {
  int err = 0;         // errno of the failed open, or of the mkdir
  bool mkdir = false;  // making the missing folder failed
  bool link = false;   // the name is a symbolic link (its lstat in link_stat)
  struct stat link_stat {};
};

// Opens the folder name inside dir (AT_FDCWD: from the current folder) with
// O_NOFOLLOW|O_DIRECTORY, never through a symbolic link as its last component, and O_NONBLOCK so
// that a FIFO put in its place cannot hang the open. With create, a missing folder is made with
// mode 0700 first (one that appears meanwhile is as good).
std::expected<Fd, FolderRefusal> OpenFolderAt(int dir, const std::string& name,
                                              bool create = false);

// The first refusal of a walk down several folders, and the index of the name it met.
struct FolderWalkStop {
  size_t at = 0;
  FolderRefusal why;
};

// Walks down from the folder start, one name of names at a time with OpenFolderAt, and gives the
// last folder (start itself for no names). No link anywhere on the way is followed.
std::expected<Fd, FolderWalkStop> OpenFoldersAt(Fd start, std::span<const std::string> names,
                                                bool create = false);

// Raises the soft limit on open files to what the system allows this process (launchd gives a
// job 256), and returns the limit now in force.
Result<uint64_t> RaiseDescriptorLimit();

// Creates dir and its missing parents with mode (less the umask), like Go's os.MkdirAll; an
// existing folder is left as it is. Errors: kInvalid ("mkdir … : not a directory") when a
// component is something else, else the failing mkdir's.
Status MakeFolders(const std::string& dir, mode_t mode);

}  // namespace corvane
