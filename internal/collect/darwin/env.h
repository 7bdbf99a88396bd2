#pragma once

// The collection environment: small views over one Mac, built once and shared by every collector
// for the life of the daemon.
//
// How a collector uses it (persistence.h is the model):
// - One class per category, built over `Env&`, keeping references to only the views it needs:
//   `Files` (every file by its macOS path, under the `Root`), `Commands` (system tools),
//   `Accounts`, `Processes` (processes and sockets), `Apps` (applications, receipts, origin),
//   `Launchd` (launch property lists), `Hashes` (file hashes), `Targets` (hash, signature and
//   place of a program), `Daemon` (who we run as) and `SecretSettings`.
// - Its `Collection Collect(const Ctx&)` walks (all I/O through the views), hands what it read
//   to pure `Parse…` functions (darwin.h, tested on fixtures) and returns items and problems
//   together in one `Collection`. Parts of a run return `Collection`s too, joined with
//   `Collection::Append`; a problem is added with `Collection::Add`. Shared values come back as
//   `Loaded<T>`: the value and the problems its reading met.
// - `Collectors()` in collectors.cpp lists it, in the fixed order, wrapped in `Guarded`.

#include <fmt/printf.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/fileutil.h"
#include "internal/base/strings.h"
#include "internal/collect/collect.h"
#include "internal/collect/darwin/darwin.h"
#include "internal/collect/root.h"
#include "internal/inventory/inventory.h"
#include "internal/sysexec/sysexec.h"

namespace corvane::collect::darwin {

using inventory::Item;
using Items = std::vector<Item>;
using SteadyTime = std::chrono::steady_clock::time_point;

// ---- items and problems --------------------------------------------------------------------

// The wording of a failure to read a file or folder: none for a missing one, the
// "needs root or Full Disk Access" line for a refused one, the path and the failure otherwise.
// The path is quoted unless told otherwise (for the texts kept in an item).
std::optional<Error> Describe(const std::string& path, const Error& e, bool quoted = true);

// A problem worded with printf-style arguments, for Collection::Add.
template <typename... Args>
Error Problem(const char* format, const Args&... args) {
  return Error(fmt::sprintf(format, args...));
}

// An item with its kind, key (kind ":" identity), name, signer status "unknown" and nothing else.
Item NewItem(std::string_view kind, std::string_view identity, std::string_view name);
// The same made in an empty item in place (a slot of a list made beforehand).
void StartItem(Item& it, std::string_view kind, std::string_view identity, std::string_view name);

// De-duplicates by key (counting repeats in meta "instances"), drops empty keys, fills empty
// signer statuses and sorts by key.
Items Finalize(Items items);

inline std::string BoolStr(bool b) { return b ? "true" : "false"; }
inline std::string OnOff(bool b) { return b ? "on" : "off"; }

// Field splitting of the system tools' tables.
std::pair<std::vector<std::string>, std::string> SplitFields(std::string_view text, size_t n);
std::pair<std::string, std::string> SplitHostPort(std::string_view text);
std::pair<std::string, std::string> SplitAddr(std::string_view text);
bool IsSystemAccount(std::string_view name);

// Hashes of bytes: 64 hexadecimal digits, and the first 12 for short key parts.
std::string Sha256Bytes(std::string_view bytes);
std::string ShortHash(std::string_view text);

// Runs work(i) for each position on up to `workers` tasks: one, and another each time all are
// held up on a slow element; stops handing out positions once the context ends; a failure inside
// one piece of work costs that piece only.
void Pool(const Ctx& ctx, int workers, size_t n, const std::function<void(size_t)>& work);

// ---- the views -----------------------------------------------------------------------------

// A value shared by many callers, with the problems its reading met.
template <typename T>
struct Loaded {
  std::shared_ptr<const T> value;
  std::optional<Error> error;
};

template <typename T>
Loaded<T> Share(T value, std::optional<Error> error = std::nullopt) {
  return {std::make_shared<const T>(std::move(value)), std::move(error)};
}

// Who the daemon runs as, read once.
struct Daemon {
  uint32_t uid = 0;
  bool root = false;  // the effective user id is 0
};

// What the secret scan may use.
struct SecretSettings {
  std::vector<std::string> prefixes;  // extra secret prefixes
  int64_t budget = 536870912;         // bytes one scan may read
};

// The system tools, through the command runner.
class Commands {
 public:
  explicit Commands(std::shared_ptr<sysexec::Runner> runner) : runner_(std::move(runner)) {}
  // A timeout of 0 is the runner's default. The output comes with the runner's error.
  sysexec::Output Run(const Ctx& ctx, Duration timeout, const std::string& program,
                      const std::vector<std::string>& args) const {
    return runner_->Run(ctx, timeout, program, args);
  }

 private:
  std::shared_ptr<sysexec::Runner> runner_;
};

// The Mac's files, always by macOS path; errors carry the macOS path.
class Files {
 public:
  explicit Files(collect::Root root) : root_(std::move(root)) {}
  const collect::Root& Root() const { return root_; }

  // stat(2) (follow) or lstat(2).
  Result<struct stat> Stat(const std::string& path, bool follow) const;
  // The path's own status can be read (a dangling link exists).
  bool Exists(const std::string& path) const;
  // The entry names of a folder, sorted by name.
  Result<std::vector<std::string>> ReadDir(const std::string& path) const;
  // A regular file, never a FIFO or device, at most `limit` bytes; info, when given, receives
  // the status of the file read.
  Result<std::string> ReadFile(const std::string& path, size_t limit = 16 << 20,
                               struct stat* info = nullptr) const;
  // The same for a file an ordinary user controls: a symbolic link as its last element is
  // refused, never followed, so that a planted link cannot make root read another file.
  Result<std::string> ReadNoFollow(const std::string& path, size_t limit = 16 << 20) const;
  // The owner uid of a file, as the Mac sees it.
  uint32_t Owner(const struct stat& st) const { return root_.Owner(st.st_uid); }
  // The path lies where an ordinary user can write.
  bool UserWritableDir(const std::string& path) const;

 private:
  collect::Root root_;
};

// Values loaded at most once at a time per key and kept for a lifetime per key.
class Cache {
 public:
  explicit Cache(Clock clock) : clock_(std::move(clock)) {}

  // A load whose context ended meanwhile may be cut short: it is handed to its caller but not
  // kept. A load that throws stores nothing. Locks: the key's own first, then mu_.
  template <typename T>
  Loaded<T> Get(const Ctx& ctx, const std::string& key, Duration lifetime,
                const std::function<Loaded<T>()>& load);

 private:
  struct Entry {
    SteadyTime at;
    std::shared_ptr<const void> value;
    std::optional<Error> error;
  };

  Clock clock_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;                        // Guarded by mu_.
  std::map<std::string, std::shared_ptr<std::mutex>> flights_;  // Guarded by mu_.
};

// SHA-256 of files, remembered by the file's identity.
class Hashes {
 public:
  explicit Hashes(const Files& files) : files_(files) {}
  // Lowercase hexadecimal; empty when the file cannot or may not be hashed.
  std::string Sha256File(const std::string& path);
  // The same with stat(2) of the path already in hand.
  std::string Sha256File(const std::string& path, const struct stat& st);

 private:
  struct Entry {
    FileStamp stamp;
    std::string sum;
  };

  const Files& files_;
  // Shared for the look-ups: the collectors' pools hash side by side, and a warm scan only looks.
  std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // Guarded by mu_.
};

// The local accounts.
class Accounts {
 public:
  Accounts(const Commands& commands, Cache& cache, const Daemon& daemon)
      : commands_(commands), cache_(cache), daemon_(daemon) {}
  Loaded<std::vector<User>> Users(const Ctx& ctx);
  // The accounts of people; the daemon's own when the list failed and it is not root.
  Loaded<std::vector<User>> Humans(const Ctx& ctx);
  // The name of an account; the uid in decimal when none has it.
  std::string UserName(const Ctx& ctx, int64_t uid);

 private:
  Loaded<std::vector<User>> Load(const Ctx& ctx);

  const Commands& commands_;
  Cache& cache_;
  const Daemon& daemon_;
};

// The running processes and the open TCP and UDP endpoints.
class Processes {
 public:
  Processes(const Commands& commands, Cache& cache) : commands_(commands), cache_(cache) {}
  Loaded<std::vector<Proc>> Procs(const Ctx& ctx);
  Loaded<std::vector<Socket>> Sockets(const Ctx& ctx);

 private:
  Loaded<std::vector<Proc>> LoadProcs(const Ctx& ctx);
  Loaded<std::vector<Socket>> LoadSockets(const Ctx& ctx);

  const Commands& commands_;
  Cache& cache_;
};

struct AppIndex {
  std::vector<App> apps;                                     // in discovery order
  std::map<std::string, std::string, std::less<>> embedded;  // component name → bundle path
};

struct ReceiptIndex {
  std::vector<Receipt> receipts;  // by identifier
  // path → package identifier
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> files;
  std::map<std::string, Receipt> by_id;
};

// A path worth indexing from a package's file list.
bool Interesting(std::string_view path);

// A bundle's Contents/Info.plist; none when it cannot be read or decoded.
std::optional<App> ReadInfoPlist(const Files& files, const std::string& bundle);

// The installed applications, the installer receipts and the origin of items.
class Apps {
 public:
  Apps(const Files& files, const Commands& commands, Cache& cache, Accounts& accounts)
      : files_(files), commands_(commands), cache_(cache), accounts_(accounts) {}
  Loaded<AppIndex> Index(const Ctx& ctx);
  Loaded<ReceiptIndex> Receipts(const Ctx& ctx);
  // Sets the item's source from the paths, in the caller's order of preference.
  void Attribute(const Ctx& ctx, Item& item, const std::vector<std::string>& paths);
  void Attribute(const Ctx& ctx, Item& item, std::span<const std::string_view> paths);

  // The indexes Attribute reads, fetched once for many items of one run.
  struct Origins {
    Loaded<ReceiptIndex> receipts;
    Loaded<AppIndex> apps;
  };
  Origins Fetch(const Ctx& ctx) {
    Origins o;
    o.receipts = Receipts(ctx);
    o.apps = Index(ctx);
    return o;
  }
  void Attribute(const Origins& origins, Item& item, std::span<const std::string_view> paths);

 private:
  Loaded<AppIndex> LoadIndex(const Ctx& ctx);
  Loaded<ReceiptIndex> LoadReceipts(const Ctx& ctx);

  const Files& files_;
  const Commands& commands_;
  Cache& cache_;
  Accounts& accounts_;
};

// One launchd property list as found.
struct LaunchEntry {
  std::string kind;  // "launch_daemon" or "launch_agent"
  std::string path;
  std::string owner;
  int64_t uid = -1;
  LaunchPlist plist;
  std::optional<Error> error;    // the file could not be read or decoded, as meta "error" says
  std::optional<Error> problem;  // the same with the path quoted, for the problem line
  mode_t mode = 0;
  uint32_t file_uid = 0;
  FileStamp read;  // of the file the property list was read from; zero when none was parsed
};

// The labels the entries of one list answer to (LaunchLabel), in list order and sorted.
struct LaunchLabels {
  std::vector<std::string> listed;
  std::vector<std::string> sorted;
};

// The launchd property lists of the daemon and agent folders, and the system's own labels.
class Launchd {
 public:
  Launchd(const Files& files, Cache& cache, Accounts& accounts)
      : files_(files), cache_(cache), accounts_(accounts) {}
  Loaded<std::vector<LaunchEntry>> Entries(const Ctx& ctx);
  Loaded<std::set<std::string>> AppleLabels(const Ctx& ctx);
  // The labels of a list that Entries gave, made once for every run over that same list
  // (catalog.cpp, beside the detection that matches them).
  std::shared_ptr<const LaunchLabels> Labels(
      const std::shared_ptr<const std::vector<LaunchEntry>>& entries);

 private:
  Loaded<std::vector<LaunchEntry>> LoadEntries(const Ctx& ctx);

  const Files& files_;
  Cache& cache_;
  Accounts& accounts_;
  // The last list read: a list read again takes from it the property lists whose file has not
  // changed. It is the list the cache holds, so it costs no memory of its own.
  std::mutex last_mu_;
  std::shared_ptr<const std::vector<LaunchEntry>> last_;  // Guarded by last_mu_.
  std::mutex labels_mu_;
  // The list the labels were made of, without holding it once the cache lets it go.
  std::weak_ptr<const std::vector<LaunchEntry>> labels_of_;  // Guarded by labels_mu_.
  std::shared_ptr<const LaunchLabels> labels_;               // Guarded by labels_mu_.
};

// What an item's program is: its hash, its signature and where it lies.
class Targets {
 public:
  Targets(const Files& files, Hashes& hashes, std::shared_ptr<collect::Signer> signer)
      : files_(files), hashes_(hashes), signer_(std::move(signer)) {}
  // Fills hash, signer and notes of the item's absolute target (a bundle gives its executable).
  void Examine(const Ctx& ctx, Item& item);
  // The signature of a path into the item; left "unknown" without a checker.
  void Sign(const Ctx& ctx, Item& item, const std::string& path);

 private:
  const Files& files_;
  Hashes& hashes_;
  std::shared_ptr<collect::Signer> signer_;
};

// Every view, in the order they are built (each uses only those above it).
struct Env {
  Env(std::shared_ptr<collect::Signer> signer, const Settings& settings);
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  Daemon daemon;
  SecretSettings secrets;
  Commands commands;
  Files files;
  Cache cache;
  Hashes hashes;
  Accounts accounts;
  Processes processes;
  Apps apps;
  Launchd launchd;
  Targets targets;
};

// One collector run through Finalize; never lets an internal failure out.
class Guarded : public Collector {
 public:
  using Fn = std::function<Collection(const Ctx&)>;
  Guarded(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  Collection Collect(const Ctx& ctx) override;
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  Fn fn_;
};

// The text of an escaped failure, for the "internal error" line.
std::string FailureText(std::exception_ptr p);

template <typename T>
Loaded<T> Cache::Get(const Ctx& ctx, const std::string& key, Duration lifetime,
                     const std::function<Loaded<T>()>& load) {
  std::shared_ptr<std::mutex> flight;
  {
    std::lock_guard lock(mu_);
    auto& f = flights_[key];
    if (!f) f = std::make_shared<std::mutex>();
    flight = f;
  }
  std::lock_guard key_lock(*flight);
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && clock_() - it->second.at < lifetime) {
      return {std::static_pointer_cast<const T>(it->second.value), it->second.error};
    }
  }
  Loaded<T> got = load();
  if (!got.value) got.value = std::make_shared<const T>();
  if (!ctx.Done()) {
    std::lock_guard lock(mu_);
    entries_[key] = Entry{clock_(), got.value, got.error};
  }
  return got;
}

}  // namespace corvane::collect::darwin
