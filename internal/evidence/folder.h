#pragma once

// File access inside an export folder that never follows a symbolic link: every folder and
// file is opened relative to its parent's descriptor with O_NOFOLLOW.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/fileutil.h"

namespace corvane::evidence {

// The parts of a cleaned relative name ("quarantine/q1/x.plist" → 3 parts).
std::vector<std::string> Parts(std::string_view cleaned);

// Makes the folder and its missing ancestors (mode 0700) and opens it; the folder itself must
// not be a symbolic link.
Result<Fd> MakeFolder(const std::string& folder);

// Opens the folders parts[0..n) below dir, one at a time, without following links; with create,
// a missing one is made with mode 0700. Errors name the relative path reached.
Result<Fd> OpenFolders(int dir, const std::vector<std::string>& parts, size_t n, bool create);

// Creates or truncates the regular file name in dir (new files 0600) and writes data. A link,
// a file with other hard links or anything but a regular file is refused. shown names the
// file in errors.
Status WriteAt(int dir, const std::string& name, std::string_view data, std::string_view shown);

// Opens the regular file at the cleaned relative name without following any link and checks
// its size against limit.
Result<Fd> OpenRegular(int dir, std::string_view cleaned, uint64_t limit);

// Reads a whole regular file opened by OpenRegular, failing past limit bytes (it may grow).
Result<std::string> ReadAll(const Fd& fd, uint64_t limit);
// The lowercase SHA-256 of what remains to read, at most limit bytes of it (the size seen at
// open: a file that grows meanwhile is not followed).
Result<std::string> HashAll(const Fd& fd, uint64_t limit);

}  // namespace corvane::evidence
