#include "internal/evidence/folder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "internal/base/fileutil.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/evidence/evidence.h"

namespace corvane::evidence {

namespace {

Error LinkRefused(std::string_view shown) {
  return Error(ErrorCode::kInvalid, "refusing symbolic link " + Quote(shown));
}

std::string JoinParts(const std::vector<std::string>& parts, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += '/';
    s += parts[i];
  }
  return s;
}

}  // namespace

std::vector<std::string> Parts(std::string_view cleaned) {
  std::vector<std::string> out;
  for (auto& p : Split(cleaned, "/")) {
    if (!p.empty()) out.push_back(std::move(p));
  }
  return out;
}

Result<Fd> MakeFolder(const std::string& folder) {
  const std::string clean = CleanPath(folder);
  // Ancestors are the owner's own path; only the folder itself is held to no links.
  TRY(MakeFolders(clean, 0700));
  auto fd = OpenFolderAt(AT_FDCWD, clean);
  if (!fd) {
    if (fd.error().link) return std::unexpected(LinkRefused(folder));
    return std::unexpected(ErrnoError("open " + folder + ": ", fd.error().err));
  }
  return std::move(*fd);
}

Result<Fd> OpenFolders(int dir, const std::vector<std::string>& parts, size_t n, bool create) {
  Fd cur(::dup(dir));
  if (cur.get() < 0) return std::unexpected(ErrnoError("dup: ", errno));
  auto folder = OpenFoldersAt(std::move(cur), std::span(parts).first(n), create);
  if (folder) return std::move(*folder);
  const FolderWalkStop& stop = folder.error();
  std::string reached = JoinParts(parts, stop.at + 1);
  if (stop.why.mkdir) return std::unexpected(ErrnoError("mkdir " + reached + ": ", stop.why.err));
  if (stop.why.link) return std::unexpected(LinkRefused(reached));
  return std::unexpected(ErrnoError("open " + reached + ": ", stop.why.err));
}

Status WriteAt(int dir, const std::string& name, std::string_view data, std::string_view shown) {
  // Non-blocking, so that a planted FIFO fails at once instead of waiting for a reader.
  int raw = ::openat(dir, name.c_str(),
                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (raw < 0) {
    int err = errno;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return std::unexpected(LinkRefused(shown));
      if (!S_ISREG(st.st_mode)) {
        return Fail(ErrorCode::kInvalid, Quote(shown) + " is not a regular file");
      }
    }
    return std::unexpected(ErrnoError("open " + std::string(shown) + ": ", err));
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(ErrnoError("stat " + std::string(shown) + ": ", errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(ErrorCode::kInvalid, Quote(shown) + " is not a regular file");
  }
  // A second name for the file could be anywhere, a system file included.
  if (st.st_nlink > 1) {
    return Fail(ErrorCode::kInvalid, "refusing hard-linked file " + Quote(shown));
  }
  if (::ftruncate(fd.get(), 0) != 0) {
    return std::unexpected(ErrnoError("truncate " + std::string(shown) + ": ", errno));
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(ErrnoError("write " + std::string(shown) + ": ", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd.release()) != 0) {
    return std::unexpected(ErrnoError("close " + std::string(shown) + ": ", errno));
  }
  return Ok();
}

Result<Fd> OpenRegular(int dir, std::string_view cleaned, uint64_t limit) {
  std::vector<std::string> parts = Parts(cleaned);
  if (parts.empty()) return Fail(ErrorCode::kInvalid, "not a file");
  TRY_ASSIGN(Fd parent, OpenFolders(dir, parts, parts.size() - 1, false));
  int raw = ::openat(parent.get(), parts.back().c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return std::unexpected(ErrnoError("open: ", errno));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ErrnoError("stat: ", errno));
  if (!S_ISREG(st.st_mode)) return Fail(ErrorCode::kInvalid, "not a regular file");
  if (static_cast<uint64_t>(st.st_size) > limit) return Fail(ErrorCode::kInvalid, "too large");
  return fd;
}

Result<std::string> ReadAll(const Fd& fd, uint64_t limit) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError("read: ", errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return Fail(ErrorCode::kInvalid, "too large");
  }
}

Result<std::string> HashAll(const Fd& fd, uint64_t limit) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Fail("evidence: sha256 unavailable");
  }
  std::string buf(1 << 20, '\0');
  while (limit > 0) {
    ssize_t n = ::read(fd.get(), buf.data(), std::min<uint64_t>(buf.size(), limit));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError("read: ", errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    limit -= static_cast<uint64_t>(n);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace corvane::evidence
