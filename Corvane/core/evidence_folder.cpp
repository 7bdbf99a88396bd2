#include "Corvane/core/evidence_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include "internal/base/fileutil.h"
#include "internal/evidence/evidence.h"

namespace corvane::app {
namespace {

// "export: <path>: <reason>", the reason in the system's words.
Error sysError(const std::string& what, int err) {
  return ErrnoError("export: " + what + ": ", err);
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
  // Every name is checked before anything is made, so a refusal leaves no empty folder.
  for (const auto& [fileName, bytes] : files) {
    if (!safeRelativePath(fileName)) {
      return Fail(ErrorCode::kInvalid, "export: refused file name " + fileName);
    }
  }
  std::string where = base.value_or(defaultEvidenceBase());
  Fd baseFd(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd) return std::unexpected(sysError(where, errno));
  std::string name = evidenceFolderName(date);
  std::string chosen;
  for (int n = 1; n < 1000 && chosen.empty(); ++n) {
    std::string candidate = n == 1 ? name : name + " (" + std::to_string(n) + ")";
    if (::mkdirat(baseFd.get(), candidate.c_str(), 0700) == 0) {
      chosen = candidate;
    } else if (errno != EEXIST) {
      return std::unexpected(sysError(candidate, errno));
    }
  }
  if (chosen.empty()) return std::unexpected(sysError(name, EEXIST));
  Fd top(::openat(baseFd.get(), chosen.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return std::unexpected(sysError(chosen, errno));
  ::fchmod(top.get(), 0700);  // the umask may have taken bits away; never added any

  // The files themselves in the export's own format, so that the folder passes
  // `corvane verify-export`.
  std::string folder = where + "/" + chosen;
  TRY(evidence::WriteExport(folder, files));
  return folder;
}

}  // namespace corvane::app
