#pragma once

// The evidence export's format: the checksum list and its signed message, the key's
// fingerprint, the French read-me, writing a bundle into a folder and checking such a folder
// offline. The daemon builds bundles with these helpers; the tool (and the desktop app) write
// and verify them.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/timeutil.h"
#include "internal/inventory/inventory.h"

namespace corvane::evidence {

// The two files that the checksum list does not cover: the list itself and its signature.
inline constexpr std::string_view kSums = "SHA256SUMS";
inline constexpr std::string_view kSignature = "SHA256SUMS.sig";
inline constexpr std::string_view kReadme = "LISEZMOI.txt";
inline constexpr std::string_view kIntegrity = "integrity.json";
inline constexpr std::string_view kMessagePrefix = "corvane-export-v1:";

// One line per file except SHA256SUMS and SHA256SUMS.sig, names in byte order:
// "<lowercase SHA-256>  <name>\n".
std::string Sums(const std::map<std::string, std::string>& files);

// "corvane-export-v1:" and the lowercase SHA-256 of the checksum list.
std::string SignedMessage(std::string_view sums);

// The first 8 bytes of the SHA-256 of the key, as "3F2A-09BC-77E1-D4C0"; empty when the text is
// not hexadecimal.
std::string Fingerprint(std::string_view public_key_hex);

// The French read-me. Values are inserted as they are ("%" included).
std::string Readme(std::string_view device, std::string_view version, Time at,
                   std::string_view public_key_hex, const std::vector<inventory::Alert>& alerts,
                   size_t snapshot_items, const std::vector<std::string>& problems,
                   size_t quarantine_entries);

// Whether a name cleaned with CleanPath leaves the folder (absolute, or starting with "..").
bool ClimbsOut(std::string_view cleaned);

// Writes every file of the bundle into the folder (made with its missing ancestors, mode 0700).
// Every name is checked before anything is written: one that climbs out fails with
// "refusing export path %q". Inside the folder no symbolic link is followed: a planted link
// (or a file with other hard links, or something that is not a regular file) fails naming it.
// New folders get 0700, new files 0600; existing files are truncated and keep their mode. When
// the bundle has no SHA256SUMS, one is written over the files.
Status WriteExport(const std::string& folder, const std::map<std::string, std::string>& files);

struct Verified {
  int64_t files = 0;       // files of the checksum list found intact
  std::string public_key;  // integrity.json's "public_key"
  std::string exported;    // integrity.json's "exported"
  // The daemon's own checks that had failed when it exported (integrity.json's other text
  // members that are not empty, by name): the folder may be intact while they are not.
  std::vector<std::pair<std::string, std::string>> recorded_failures;
};

// Checks a folder offline, stopping at the first failure: every file of SHA256SUMS present and
// unchanged, and the list signed by integrity.json's key. Files are read only as regular files
// inside the folder, never through a symbolic link, with bounded sizes. The error texts are
// the French ones the tool shows after "dossier NON conforme : ".
Result<Verified> Verify(const std::string& folder);

}  // namespace corvane::evidence
