#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/fileutil.h"

// File operations of the actor. It runs as root on files inside folders that users own, so
// every path is walked one folder at a time through descriptors opened without following
// links: a user who swaps a folder of the path for a symbolic link between our check and our
// move cannot send the move, or a chmod or chown, anywhere else.
namespace corvane::act::darwin {

// Splits an absolute path into its folder and base name: "/a/b" gives "/a" and "b".
std::pair<std::string, std::string> SplitPath(std::string_view path);

// Opens the folder at an absolute path component by component with O_NOFOLLOW|O_DIRECTORY.
// A symbolic link on the way is refused, except one owned by root inside a folder that only
// root can change (as /var and /tmp on macOS), which no user can have planted. With create,
// missing folders are made with mode 0700 (existing ones are left as they are).
Result<Fd> OpenDir(const std::string& path, bool create = false);

// A name inside a folder held open.
struct Entry {
  Fd dir;
  std::string name;
  std::string path;  // the whole path, for messages
};
Result<Entry> OpenParent(const std::string& path);

// lstat of the entry; nullopt when nothing is there.
Result<std::optional<struct stat>> StatAt(const Entry& e);

// Opens the entry for reading, refusing a link, and fills st. kInvalid when it is not a
// regular file. O_NONBLOCK so a FIFO put in its place cannot hang us.
Result<Fd> OpenRegular(const Entry& e, struct stat* st);

// SHA-256 (lowercase hexadecimal) of the whole content of fd, read from offset 0. With keep,
// the content is also kept there when it is at most keep_limit bytes (else keep is cleared).
Result<std::string> HashFd(int fd, const std::string& path, std::string* keep = nullptr,
                           size_t keep_limit = 0);

// SHA-256 of the regular file at path; the file's status goes to st when given.
Result<std::string> HashFile(const std::string& path, struct stat* st = nullptr);

struct MoveOptions {
  uint32_t mode = 0;  // permission bits of a copy (and of the file, with set_attrs)
  int64_t uid = -1;
  int64_t gid = -1;
  // Set mode and owner on the file itself too. Only for a source in a folder that only root
  // can change (the quarantine): in a user's folder the name may by then point at another file.
  bool set_attrs = false;
  // The source must still be this file (device and inode), as checked and hashed earlier.
  const struct stat* expect = nullptr;
  // A copy across volumes must have this hash (when not empty).
  std::string expect_sha256;
};

// Moves the regular file src to dst, which must not exist. A rename that never replaces
// (renameat2 RENAME_NOREPLACE, renameatx_np RENAME_EXCL); across volumes a copy through the
// descriptors, synced and hash-checked, given the mode and owner, after which the source is
// removed.
Status Move(const std::string& src, const std::string& dst, const MoveOptions& opts);

// Renames without replacing an existing destination: 0 or an errno value. One file per
// platform.
int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace corvane::act::darwin
