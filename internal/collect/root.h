#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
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
//
// Copies share one memory of the tree, used only while a collection pass is open (see Begin).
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

  // stat(2) (follow) or lstat(2) of a macOS path, as the call on its host path answers: 0 with
  // st filled, or the call's errno.
  int Stat(std::string_view path, bool follow, struct stat& st) const;

  // The owner of a file as the Mac would see it. In a simulated Mac the account that owns the
  // folder stands for root, so a tree checked out by anyone reads as the system's own.
  uint32_t Owner(uint32_t uid) const { return !real_ && uid == builder_ ? 0 : uid; }

  // An error text of a system call on a host path, reworded with the macOS path.
  Error Unhost(Error e, std::string_view host, std::string_view mac) const;

  struct State;  // what the copies share; root.cpp's own

  // One collection pass, open until this is destroyed. While a pass is open, what each path
  // was found to be (its lstat, a link's text, realpath on the real machine) is remembered and
  // answered again, so a pass walks each folder and stats each file once. Opening a pass
  // forgets everything remembered before, and the last one to close forgets it too: no answer
  // is older than the newest pass, and a file changed between two passes is seen anew.
  class Pass {
   public:
    Pass(Pass&& other) noexcept = default;
    Pass& operator=(Pass&&) = delete;
    ~Pass();

   private:
    friend class Root;
    explicit Pass(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
  [[nodiscard]] Pass Begin() const;

 private:
  struct Node;
  struct Walked;

  // Fills w, whose room is reused.
  void Resolve(std::string_view path, bool follow, Walked& w) const;
  void Walk(Walked& w, std::string_view text, bool final, bool follow) const;
  // lstat(2) of a resolved macOS path of a simulated Mac, from the pass's memory when open.
  Node Lookup(const std::string& mac) const;

  std::string dir_;
  bool real_ = true;
  uint32_t builder_ = 0;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::collect
