#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/evidence/evidence.h"
#include "internal/evidence/folder.h"

namespace corvane::evidence {

Status WriteExport(const std::string& folder, const std::map<std::string, std::string>& files) {
  // Every name is checked first, so that a bad bundle leaves nothing behind.
  std::vector<std::pair<std::string, const std::string*>> plan;
  plan.reserve(files.size());
  for (const auto& [name, data] : files) {
    std::string cleaned = CleanPath(name);
    if (ClimbsOut(cleaned) || cleaned == ".") {
      return Failf(ErrorCode::kInvalid, "refusing export path %s", Quote(name));
    }
    plan.emplace_back(std::move(cleaned), &data);
  }
  TRY_ASSIGN(Fd dir, MakeFolder(folder));
  std::string lines;
  for (const auto& [cleaned, data] : plan) {
    std::vector<std::string> parts = Parts(cleaned);
    TRY_ASSIGN(Fd parent, OpenFolders(dir.get(), parts, parts.size() - 1, true));
    TRY(WriteAt(parent.get(), parts.back(), *data, cleaned));
    lines += Sha256Hex(*data) + "  " + cleaned + "\n";
  }
  if (!files.contains(std::string(kSums))) {
    TRY(WriteAt(dir.get(), std::string(kSums), lines, kSums));
  }
  return Ok();
}

}  // namespace corvane::evidence
