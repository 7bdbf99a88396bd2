#include "internal/act/darwin/safefs.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include "internal/base/strings.h"

namespace corvane::act::darwin {
namespace {

constexpr int kMaxLinks = 32;
constexpr size_t kChunk = 64 << 10;

std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> out;
  for (auto& c : Split(path, "/")) {
    if (!c.empty() && c != ".") out.push_back(std::move(c));
  }
  return out;
}

// A link that only root could have made: owned by root, in a folder that neither group nor
// others may write to and that root owns.
bool TrustedLink(int dir, const struct stat& link) {
  struct stat ds;
  if (fstat(dir, &ds) != 0) return false;
  return link.st_uid == 0 && ds.st_uid == 0 && (ds.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<std::string> ReadLinkAt(int dir, const std::string& name, const std::string& shown) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return Fail(ErrnoError("readlink " + shown + ": ", errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() >= 65536) return Failf(ErrorCode::kInvalid, "readlink %s: link too long", shown);
    buf.resize(buf.size() * 2);
  }
}

void SetAttrs(int fd, uint32_t mode, int64_t uid, int64_t gid) {
  (void)fchmod(fd, static_cast<mode_t>(mode & 0777));
  if (uid < 0 || gid < 0) return;
  while (fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0 && errno == EINTR) {
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the name only while it is still the file we made, so a swap cannot make us
// delete something else.
void RemoveIfSame(const Entry& e, const struct stat& ours) {
  struct stat st;
  if (fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, ours)) {
    (void)unlinkat(e.dir.get(), e.name.c_str(), 0);
  }
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_) EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  }
  void Update(const char* p, size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

ssize_t PreadFull(int fd, char* buf, size_t n, off_t off) {
  for (;;) {
    ssize_t r = pread(fd, buf, n, off);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

Status WriteAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write " + path + ": ", errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

// The copy half of a move across volumes. The source stays until the copy is complete, synced
// and hashed; on any failure the copy goes and the source remains.
Status CopyAcross(const Entry& s, int in, const struct stat& in_st, const Entry& d,
                  const std::string& dst, const MoveOptions& opts) {
  int raw = openat(d.dir.get(), d.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   static_cast<mode_t>(opts.mode & 0777));
  if (raw < 0) {
    if (errno == EEXIST) return Failf("%s already exists", dst);
    return Fail(ErrnoError("open " + dst + ": ", errno));
  }
  Fd out(raw);
  struct stat out_st;
  if (fstat(out.get(), &out_st) != 0) {
    int e = errno;
    (void)unlinkat(d.dir.get(), d.name.c_str(), 0);
    return Fail(ErrnoError("stat " + dst + ": ", e));
  }
  auto fail = [&](Error err) -> Status {
    out.reset();
    RemoveIfSame(d, out_st);
    return Fail(std::move(err));
  };

  Hasher src_hash;
  std::vector<char> buf(kChunk);
  off_t off = 0;
  for (;;) {
    ssize_t n = PreadFull(in, buf.data(), buf.size(), off);
    if (n < 0) return fail(ErrnoError("read " + s.path + ": ", errno));
    if (n == 0) break;
    src_hash.Update(buf.data(), static_cast<size_t>(n));
    if (auto st = WriteAll(out.get(), buf.data(), static_cast<size_t>(n), dst); !st) {
      return fail(st.error());
    }
    off += n;
  }
  if (fsync(out.get()) != 0) return fail(ErrnoError("fsync " + dst + ": ", errno));
  // Read the copy back through its own descriptor before the original goes.
  auto copied = HashFd(out.get(), dst);
  if (!copied) return fail(copied.error());
  std::string want = src_hash.Hex();
  if (*copied != want || (!opts.expect_sha256.empty() && *copied != opts.expect_sha256)) {
    return fail(Error(fmt::sprintf("copy of %s does not match the original hash", s.path)));
  }
  SetAttrs(out.get(), opts.mode, opts.uid, opts.gid);
  if (auto st = out.Close(dst); !st) {
    RemoveIfSame(d, out_st);
    return st;
  }
  struct stat now;
  if (fstatat(s.dir.get(), s.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(now, in_st)) {
    RemoveIfSame(d, out_st);
    return Failf("%s changed while it was being moved", s.path);
  }
  if (unlinkat(s.dir.get(), s.name.c_str(), 0) != 0) {
    int e = errno;
    // Keep one copy only: the source is still there, so drop ours.
    RemoveIfSame(d, out_st);
    return Fail(ErrnoError("remove " + s.path + ": ", e));
  }
  return Ok();
}

}  // namespace

std::pair<std::string, std::string> SplitPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  std::string_view dir = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  return {std::string(dir), std::string(path.substr(slash + 1))};
}

Result<Fd> OpenDir(const std::string& path, bool create) {
  if (path.empty() || path[0] != '/') {
    return Failf(ErrorCode::kInvalid, "%s: not an absolute path", path);
  }
  if (path.find('\0') != std::string::npos) {
    return Failf(ErrorCode::kInvalid, "%s: path holds a NUL byte", Quote(path));
  }
  Fd cur(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return Fail(ErrnoError("open /: ", errno));
  std::deque<std::string> todo = Components(path);
  std::string shown;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    std::string here = shown + "/" + c;
    auto next = OpenFolderAt(cur.get(), c, create);
    if (!next) {
      const FolderRefusal& why = next.error();
      if (why.mkdir) return Fail(ErrnoError("mkdir " + here + ": ", why.err));
      if (why.link) {
        if (!TrustedLink(cur.get(), why.link_stat)) {
          return Failf(ErrorCode::kPermission, "%s is a symbolic link, refused", here);
        }
        if (++links > kMaxLinks) return Fail(ErrnoError("open " + here + ": ", ELOOP));
        TRY_ASSIGN(std::string target, ReadLinkAt(cur.get(), c, here));
        std::deque<std::string> parts = Components(target);
        todo.insert(todo.begin(), parts.begin(), parts.end());
        if (!target.empty() && target[0] == '/') {
          cur = Fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
          if (!cur) return Fail(ErrnoError("open /: ", errno));
          shown.clear();
        }
        continue;
      }
      return Fail(ErrnoError("open " + here + ": ", why.err));
    }
    cur = std::move(*next);
    shown = std::move(here);
  }
  return cur;
}

Result<Entry> OpenParent(const std::string& path) {
  auto [dir, name] = SplitPath(path);
  if (name.empty() || name == "." || name == ".." || path.empty() || path[0] != '/') {
    return Failf(ErrorCode::kInvalid, "%s: not a path to a file", Quote(path));
  }
  TRY_ASSIGN(Fd d, OpenDir(dir));
  return Entry{std::move(d), std::move(name), path};
}

Result<std::optional<struct stat>> StatAt(const Entry& e) {
  struct stat st;
  if (fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::optional<struct stat>(st);
  }
  if (errno == ENOENT) return std::optional<struct stat>();
  return Fail(ErrnoError("lstat " + e.path + ": ", errno));
}

Result<Fd> OpenRegular(const Entry& e, struct stat* st) {
  int fd = openat(e.dir.get(), e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) return Failf(ErrorCode::kInvalid, "%s is not a regular file", e.path);
    return Fail(ErrnoError("open " + e.path + ": ", err));
  }
  Fd f(fd);
  if (fstat(f.get(), st) != 0) return Fail(ErrnoError("stat " + e.path + ": ", errno));
  if (!S_ISREG(st->st_mode)) return Failf(ErrorCode::kInvalid, "%s is not a regular file", e.path);
  return f;
}

Result<std::string> HashFd(int fd, const std::string& path, std::string* keep, size_t keep_limit) {
  Hasher h;
  std::vector<char> buf(kChunk);
  if (keep) keep->clear();
  bool keeping = keep != nullptr;
  off_t off = 0;
  for (;;) {
    ssize_t n = PreadFull(fd, buf.data(), buf.size(), off);
    if (n < 0) return Fail(ErrnoError("read " + path + ": ", errno));
    if (n == 0) break;
    h.Update(buf.data(), static_cast<size_t>(n));
    off += n;
    if (keeping) {
      if (keep->size() + static_cast<size_t>(n) > keep_limit) {
        keeping = false;
        keep->clear();
        keep->shrink_to_fit();
      } else {
        keep->append(buf.data(), static_cast<size_t>(n));
      }
    }
  }
  return h.Hex();
}

Result<std::string> HashFile(const std::string& path, struct stat* st) {
  TRY_ASSIGN(Entry e, OpenParent(path));
  struct stat local;
  TRY_ASSIGN(Fd f, OpenRegular(e, st ? st : &local));
  return HashFd(f.get(), path);
}

Status Move(const std::string& src, const std::string& dst, const MoveOptions& opts) {
  TRY_ASSIGN(Entry s, OpenParent(src));
  TRY_ASSIGN(Entry d, OpenParent(dst));
  TRY_ASSIGN(auto existing, StatAt(d));
  if (existing) return Failf("%s already exists", dst);

  struct stat in_st;
  TRY_ASSIGN(Fd in, OpenRegular(s, &in_st));
  if (opts.expect && !SameFile(in_st, *opts.expect)) {
    return Failf("%s changed while it was being moved", src);
  }
  if (opts.set_attrs) SetAttrs(in.get(), opts.mode, opts.uid, opts.gid);

  int e = RenameNoReplace(s.dir.get(), s.name.c_str(), d.dir.get(), d.name.c_str());
  if (e == 0) {
    // The name may have been swapped between our open and the rename: then put back what we
    // moved and refuse.
    struct stat moved;
    if (fstatat(d.dir.get(), d.name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(moved, in_st)) {
      (void)RenameNoReplace(d.dir.get(), d.name.c_str(), s.dir.get(), s.name.c_str());
      return Failf("%s changed while it was being moved", src);
    }
    return Ok();
  }
  if (e == EEXIST) return Failf("%s already exists", dst);
  if (e != EXDEV) return Fail(ErrnoError("rename " + src + " " + dst + ": ", e));
  return CopyAcross(s, in.get(), in_st, d, dst, opts);
}

}  // namespace corvane::act::darwin
