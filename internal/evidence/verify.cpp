#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/evidence/evidence.h"
#include "internal/evidence/folder.h"

namespace corvane::evidence {

namespace {

// Bounds that keep a hostile folder from filling memory or running for ever. A real checksum
// list holds a dozen lines plus one per quarantined file.
constexpr uint64_t kMaxSums = 16 << 20;
constexpr size_t kMaxListed = 10000;
constexpr size_t kMaxLine = 64 << 10;
constexpr uint64_t kMaxFile = uint64_t{1} << 30;
constexpr uint64_t kMaxTotal = uint64_t{4} << 30;
constexpr uint64_t kMaxSmall = 1 << 20;  // integrity.json and the signature

std::unexpected<Error> Bad(std::string text) { return Fail(ErrorCode::kInvalid, std::move(text)); }

}  // namespace

Result<Verified> Verify(const std::string& folder) {
  const std::string missing_sums = std::string(kSums) + " introuvable";
  const std::string unreadable_line = "ligne illisible dans " + std::string(kSums);
  // The folder itself is the one the owner named; only what lies inside is held to no links.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Bad(missing_sums);
  std::string sums;
  {
    auto fd = OpenRegular(dir.get(), kSums, kMaxSums);
    if (!fd) return Bad(missing_sums);
    auto text = ReadAll(*fd, kMaxSums);
    if (!text) return Bad(missing_sums);
    sums = std::move(*text);
  }

  // Counted before any file is opened, so an absurd list fails at once.
  size_t listed = 0;
  for (size_t i = 0; i < sums.size(); ++i) {
    if (sums[i] != '\n' && (i == 0 || sums[i - 1] == '\n') && ++listed > kMaxListed) {
      return Bad(unreadable_line);
    }
  }
  struct Listed {
    std::string name;  // as written
    std::string cleaned;
    std::string hash;
  };
  std::vector<Listed> entries;
  size_t start = 0;
  while (start < sums.size()) {
    size_t nl = sums.find('\n', start);
    size_t end = nl == std::string::npos ? sums.size() : nl;
    std::string_view line(sums.data() + start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= kMaxLine) return Bad(unreadable_line);
    if (line.empty()) continue;
    size_t sep = line.find("  ");
    if (sep == std::string_view::npos) return Bad(unreadable_line);
    std::string_view name = line.substr(sep + 2);
    std::string cleaned = CleanPath(name);
    if (ClimbsOut(cleaned)) return Bad("chemin refusé " + Quote(name));
    entries.push_back({std::string(name), std::move(cleaned), std::string(line.substr(0, sep))});
  }

  // The key comes from integrity.json, which the list covers: a changed one is named as such
  // before its key is trusted to check the signature.
  Verified v;
  std::string integrity;
  {
    auto fd = OpenRegular(dir.get(), kIntegrity, kMaxSmall);
    auto text = fd ? ReadAll(*fd, kMaxSmall) : Result<std::string>(std::unexpected(fd.error()));
    if (text) integrity = std::move(*text);
    for (const auto& e : entries) {
      if (e.cleaned == kIntegrity && text && Sha256Hex(integrity) != e.hash) {
        return Bad("fichier modifié : " + e.name);
      }
    }
    auto j = text ? ParseJSON(integrity) : Result<Json>(std::unexpected(text.error()));
    if (!j || !j->is_object() || !ReadString(*j, "public_key", &v.public_key) ||
        !ReadString(*j, "exported", &v.exported)) {
      return Bad("integrity.json illisible");
    }
    for (const auto& [name, value] : j->items()) {
      if (name == "public_key" || name == "exported" || !value.is_string()) continue;
      if (std::string text = value.get<std::string>(); !text.empty()) {
        v.recorded_failures.emplace_back(name, std::move(text));
      }
    }
  }

  // The signature before any listed file is read: a forged list costs no hashing.
  std::string sig_text;
  {
    auto fd = OpenRegular(dir.get(), kSignature, kMaxSmall);
    auto text = fd ? ReadAll(*fd, kMaxSmall) : Result<std::string>(std::unexpected(fd.error()));
    if (!text) return Bad(std::string(kSignature) + " introuvable : export non signé");
    sig_text = std::move(*text);
  }
  auto sig = HexDecode(TrimSpace(sig_text));
  auto key = HexDecode(v.public_key);
  if (!sig || !key || key->size() != 32) return Bad("signature ou clé illisible");
  if (!Ed25519Verify(*key, SignedMessage(sums), *sig)) {
    return Bad("signature invalide : la liste des empreintes a été modifiée");
  }

  // Each file is read once, however many lines or names lead to it, and the bytes read in all
  // are bounded: a signed list may still come from a key that is not the daemon's.
  std::set<std::string> names;
  std::map<std::pair<dev_t, ino_t>, std::string> hashed;
  uint64_t total = 0;
  for (const auto& e : entries) {
    auto fd = OpenRegular(dir.get(), e.cleaned, kMaxFile);
    if (!fd) return Bad("fichier manquant : " + e.name);
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return Bad("fichier manquant : " + e.name);
    auto [at, fresh] = hashed.try_emplace({st.st_dev, st.st_ino});
    if (fresh) {
      total += static_cast<uint64_t>(st.st_size);
      if (total > kMaxTotal) return Bad("export trop volumineux : " + e.name);
      auto got = HashAll(*fd, static_cast<uint64_t>(st.st_size));
      if (!got) return Bad("fichier manquant : " + e.name);
      at->second = std::move(*got);
    }
    if (at->second != e.hash) return Bad("fichier modifié : " + e.name);
    if (names.insert(e.cleaned).second) ++v.files;
  }
  return v;
}

}  // namespace corvane::evidence
