#include "Corvane/core/evidence_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace corvane::app {
namespace {

Error sysError(const std::string& what, int err) { return ErrnoError("export: " + what, err); }

// A descriptor closed on every path.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens (making it when missing) the folder name under dir, refusing a symbolic link.
Result<int> subfolder(int dir, const std::string& name) {
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(sysError(name, errno));
  }
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError(name, errno));
  return fd;
}

Status writeAll(int fd, const std::string& bytes, const std::string& name) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysError(name, errno));
    }
    done += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace

std::string evidenceFolderName(const Date& date) {
  return "Preuves Corvane " +
         QLocale::c().toString(date.toLocalTime(), "yyyy-MM-dd-HHmmss").toStdString();
}

std::optional<std::string> safeRelativePath(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  size_t at = 0;
  while (true) {
    size_t slash = name.find('/', at);
    std::string piece = name.substr(at, slash == std::string::npos ? name.npos : slash - at);
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return name;
}

std::string defaultEvidenceBase() {
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty() && QDir(desktop).exists() && desktop != QDir::homePath()) {
    return desktop.toStdString();
  }
  return QDir::homePath().toStdString();
}

Result<std::string> writeEvidenceFolder(const std::map<std::string, std::string>& files,
                                        const Date& date, const std::optional<std::string>& base) {
  std::string where = base.value_or(defaultEvidenceBase());
  Fd baseFd(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (baseFd.fd < 0) return std::unexpected(sysError(where, errno));
  std::string name = evidenceFolderName(date);
  std::string chosen;
  for (int n = 1; n < 1000 && chosen.empty(); ++n) {
    std::string candidate = n == 1 ? name : name + " (" + std::to_string(n) + ")";
    if (::mkdirat(baseFd.fd, candidate.c_str(), 0700) == 0) {
      chosen = candidate;
    } else if (errno != EEXIST) {
      return std::unexpected(sysError(candidate, errno));
    }
  }
  if (chosen.empty()) return std::unexpected(sysError(name, EEXIST));
  Fd top(::openat(baseFd.fd, chosen.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top.fd < 0) return std::unexpected(sysError(chosen, errno));
  ::fchmod(top.fd, 0700);  // the umask may have taken bits away; never added any

  for (const auto& [fileName, bytes] : files) {
    auto rel = safeRelativePath(fileName);
    if (!rel) return Fail(ErrorCode::kInvalid, "export: refused file name " + fileName);
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
      size_t slash = rel->find('/', at);
      parts.push_back(rel->substr(at, slash == std::string::npos ? rel->npos : slash - at));
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    std::vector<std::unique_ptr<Fd>> chain;
    int dir = top.fd;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      TRY_ASSIGN(int sub, subfolder(dir, parts[i]));
      chain.push_back(std::make_unique<Fd>(sub));
      dir = sub;
    }
    Fd out(::openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
    if (out.fd < 0) return std::unexpected(sysError(fileName, errno));
    TRY(writeAll(out.fd, bytes, fileName));
    if (::fchmod(out.fd, 0600) != 0 || ::fsync(out.fd) != 0) {
      return std::unexpected(sysError(fileName, errno));
    }
  }
  return where + "/" + chosen;
}

}  // namespace corvane::app
