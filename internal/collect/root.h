#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/path.h"

namespace corvane::collect {

// Where the Mac's file system lies. On the real machine the root is "/" and every path is used
// as it is. A simulated Mac is a folder: macOS paths are resolved under it one element at a
// time, absolute link targets re-rooted, ".." never climbing above it, so nothing outside the
// folder is ever touched. Items, keys and messages keep the macOS path; only the system calls
// see the host path.
class Root {
 public:
  explicit Root(std::string dir = "/");

  bool IsReal() const { return real_; }
  // The folder, without a trailing "/" ("/" for the real machine).
  const std::string& Dir() const { return dir_; }

  // The host path of a macOS path. With follow false a final symbolic link is left as it is
  // (for lstat, readlink); links in the folders above it are always resolved.
  std::string Host(std::string_view path, bool follow = true) const;

  // The macOS path with every symbolic link resolved; on the real machine realpath(3).
  Result<std::string> Real(std::string_view path) const;

  // The owner of a file as the Mac would see it. In a simulated Mac the account that owns the
  // folder stands for root, so a tree checked out by anyone reads as the system's own.
  uint32_t Owner(uint32_t uid) const { return !real_ && uid == builder_ ? 0 : uid; }

  // An error text of a system call on a host path, reworded with the macOS path.
  Error Unhost(Error e, std::string_view host, std::string_view mac) const;

 private:
  std::string Resolve(std::string_view path, bool follow) const;

  std::string dir_;
  bool real_ = true;
  uint32_t builder_ = 0;
};

}  // namespace corvane::collect
