#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/fileutil.h"
#include "internal/collect/collect.h"
#include "internal/collect/root.h"
#include "internal/inventory/inventory.h"
#include "internal/sysexec/sysexec.h"

// Code-signing facts of programs and bundles, read from codesign and spctl through the runner:
// who signed, the team, Apple or not, notarized or not. Results are cached by file identity,
// so an unchanged program is checked once.
namespace corvane::signer {

// What the signing tool's display output says about one path.
struct CodesignInfo {
  std::vector<std::string> authorities;  // signing certificate first, root last
  std::string team_id;
  std::string identifier;
  bool adhoc = false;
  bool stapled = false;
  bool not_signed = false;
  std::string error;  // the tool's complaint about the path
};

// What the assessment tool's output says.
struct SpctlInfo {
  bool accepted = false;
  std::string source;
  bool notarized = false;
  bool invalid = false;
};

CodesignInfo ParseCodesign(std::string_view text);
inventory::Signer FromCodesign(const CodesignInfo& info);
SpctlInfo ParseSpctl(std::string_view text);
// A certificate's common name without its kind prefix and its "(TEAMID)" tail.
std::string DeveloperName(std::string_view common_name);
bool IsDeveloperID(std::string_view first_authority);

// Number of checks that may run their commands at the same time.
inline constexpr int kSlots = 8;
// A cache holding more than this many entries is emptied before the next store.
inline constexpr size_t kMaxCache = 20000;

// The code-signature checker: codesign and spctl through the runner, results cached by file
// identity for the life of the program.
class Darwin : public collect::Signer {
 public:
  // root: where the paths lie (the real machine, or a simulated one); the commands are always
  // given the macOS path.
  explicit Darwin(std::shared_ptr<sysexec::Runner> run, collect::Root root = collect::Root());

  inventory::Signer Check(const Ctx& ctx, const std::string& path) override;
  inventory::Signer CheckStat(const Ctx& ctx, const std::string& path,
                              const struct stat& st) override;

  size_t CacheSize() const;

 private:
  // One uncached check and whether its result may be kept.
  std::pair<inventory::Signer, bool> check(const Ctx& ctx, const std::string& path);
  bool Acquire(const Ctx& ctx);
  void Release();

  // The file's stamp and the path as given: a file replaced under the same name, even with the
  // same size and a copied modification time, gets a new key through its inode and ctime. The
  // stamp first: paths share long prefixes, inodes mostly differ at once.
  using CacheKey = std::pair<FileStamp, std::string>;
  // The same, as a lookup gives it: the path is not copied to look it up.
  using KeyView = std::pair<FileStamp, std::string_view>;
  struct StampFirst {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::tie(a.first, a.second) < std::tie(b.first, b.second);
    }
  };

  std::shared_ptr<sysexec::Runner> run_;
  collect::Root root_;

  mutable std::mutex mu_;
  std::map<CacheKey, inventory::Signer, StampFirst> cache_;  // Guarded by mu_.

  std::mutex slot_mu_;
  std::condition_variable slot_cv_;
  int free_slots_ = kSlots;  // Guarded by slot_mu_.
};

std::shared_ptr<Darwin> NewWithRunner(std::shared_ptr<sysexec::Runner> run,
                                      collect::Root root = collect::Root());
// The checker over the real runner, on the real machine.
std::shared_ptr<Darwin> New();

}  // namespace corvane::signer
