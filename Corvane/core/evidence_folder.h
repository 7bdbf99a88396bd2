#pragma once

// Saving the daemon's signed evidence bundle as a folder of the owner's: a new folder
// "Preuves Corvane <date>" on the Desktop (else in the home folder), mode 0700, its files
// 0600, no symbolic link followed.
#include <map>
#include <optional>
#include <string>

#include "Corvane/core/dates.h"
#include "internal/base/error.h"

namespace corvane::app {

// "Preuves Corvane " and the local date as YYYY-MM-DD-HHMMSS, digits and calendar fixed.
std::string evidenceFolderName(const Date& date);

// The name as a relative path, or none when it is absolute, empty, or has an empty, "." or
// ".." part.
std::optional<std::string> safeRelativePath(const std::string& name);

// The Desktop when there is one, else the home folder.
std::string defaultEvidenceBase();

// Writes files into a new folder under base (the default place when none) and returns its
// path. An existing folder of that name is never reused: the next free " (2)", " (3)"… is
// taken. The files are written as the daemon's export format wants them (SHA256SUMS added when
// missing), so `corvane verify-export` accepts the folder. A refused name fails the whole export
// before any file is written.
Result<std::string> writeEvidenceFolder(const std::map<std::string, std::string>& files,
                                        const Date& date,
                                        const std::optional<std::string>& base = std::nullopt);

}  // namespace corvane::app
