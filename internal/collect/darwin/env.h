#pragma once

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
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/fileutil.h"
#include "internal/collect/collect.h"
#include "internal/collect/darwin/darwin.h"
#include "internal/collect/root.h"
#include "internal/inventory/inventory.h"
#include "internal/sysexec/sysexec.h"

namespace corvane::collect::darwin {

using inventory::Item;
using Items = std::vector<Item>;
using SteadyTime = std::chrono::steady_clock::time_point;

// The problems of one collector run, in the order met.
class errList {
 public:
  void add(const std::optional<Error>& e) {
    if (e) errs_.push_back(*e);
  }
  void add(const Error& e) { errs_.push_back(e); }
  template <typename... Args>
  void addf(const char* format, const Args&... args) {
    errs_.emplace_back(fmt::sprintf(format, args...));
  }
  // None when empty; otherwise the texts in order, one per line.
  std::optional<Error> err() const;
  size_t size() const { return errs_.size(); }

 private:
  std::vector<Error> errs_;
};

// Joins errors as errList does; none when there are none.
std::optional<Error> joinErrors(const std::vector<std::optional<Error>>& errs);

// The wording of a failure to read a file or folder: none for a missing one, the
// "needs root or Full Disk Access" line for a refused one, the path and the failure otherwise.
std::optional<Error> describe(const std::string& path, const Error& e);

Item newItem(std::string_view kind, std::string_view identity, std::string_view name);

// De-duplicates by key (counting repeats in meta "instances"), drops empty keys, fills empty
// signer statuses and sorts by key.
Items finalize(Items items);

// The owner uid of a file, as the Mac sees it; 0 when unknown.
uint32_t fileOwner(const collect::Root& root, const struct stat* st);
inline std::string boolStr(bool b) { return b ? "true" : "false"; }
inline std::string onOff(bool b) { return b ? "on" : "off"; }

// Field splitting of the system tools' tables.
std::pair<std::vector<std::string>, std::string> splitFields(std::string_view text, size_t n);
std::pair<std::string, std::string> splitHostPort(std::string_view text);
std::pair<std::string, std::string> splitAddr(std::string_view text);
bool isSystemAccount(std::string_view name);

// Applications, receipts, hashes.
struct appIndex {
  std::vector<App> apps;
  std::map<std::string, std::string> embedded;
};
struct receiptIndex {
  std::vector<Receipt> receipts;
  std::map<std::string, std::string> files;
  std::map<std::string, Receipt> byID;
};
bool interesting(std::string_view path);
std::string sha256Bytes(std::string_view bytes);
std::string shortHash(std::string_view text);

// Launch items.
struct launchEntry {
  std::string kind;
  std::string path;
  std::string owner;
  int64_t uid = -1;
  LaunchPlist plist;
  std::optional<Error> err;
  mode_t mode = 0;
  uint32_t fuid = 0;
};
std::string stripParen(std::string_view text);
bool isInterpreter(std::string_view program);
std::string cutBytes(std::string_view s, size_t n);

// Runs work(i) for each position on `workers` tasks; stops handing out positions once the
// context ends; a failure inside one piece of work costs that piece only.
void pool(const Ctx& ctx, int workers, size_t n, const std::function<void(size_t)>& work);

struct cacheEntry {
  SteadyTime at;
  std::shared_ptr<const void> val;
  std::optional<Error> err;
};

struct hashEntry {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t ctime = 0;
  int64_t mtime = 0;
  int64_t size = 0;
  std::string sum;
};

template <typename T>
struct Loaded {
  std::shared_ptr<const T> val;
  std::optional<Error> err;
};

// The collection environment shared by every collector for the life of the daemon.
class env {
 public:
  env(std::shared_ptr<collect::Signer> signer, const Settings& settings);

  std::shared_ptr<sysexec::Runner> run;
  std::shared_ptr<collect::Signer> signer;
  bool root = false;
  uint32_t uid = 0;
  std::vector<std::string> prefixes;
  int64_t secretBudget = 536870912;
  collect::Root fsroot;
  Clock clock;

  // ---- caches (the key's own lock first, then mu) ----
  // Loads the value of key at most once at a time and keeps it for lifetime. A load whose
  // context ended meanwhile may be cut short: it is handed to its caller but not kept.
  template <typename T>
  Loaded<T> cached(const Ctx& ctx, const std::string& key, Duration lifetime,
                   const std::function<std::pair<T, std::optional<Error>>()>& load);

  // ---- commands ----
  sysexec::Output exec(const Ctx& ctx, Duration timeout, const std::string& program,
                       const std::vector<std::string>& args);

  // ---- files, always by macOS path ----
  // stat(2) (follow) or lstat(2); the error carries the macOS path.
  Result<struct stat> statPath(const std::string& path, bool follow) const;
  bool exists(const std::string& path) const;
  // The entry names of a folder, sorted by name.
  Result<std::vector<std::string>> readDir(const std::string& path) const;
  // A regular file, never a FIFO or device, at most `limit` bytes.
  Result<std::string> readFile(const std::string& path, size_t limit = 16 << 20) const;
  std::string sha256File(const std::string& path);
  bool userWritableDir(const std::string& path) const;
  std::optional<App> readInfoPlist(const std::string& bundle) const;

  // ---- users, processes, sockets ----
  Loaded<std::vector<User>> users(const Ctx& ctx);
  Loaded<std::vector<Proc>> procs(const Ctx& ctx);
  Loaded<std::vector<Socket>> sockets(const Ctx& ctx);
  std::pair<std::vector<User>, std::optional<Error>> humans(const Ctx& ctx);
  std::string userName(const Ctx& ctx, int64_t uid);

  // ---- applications, receipts, origin ----
  Loaded<appIndex> apps(const Ctx& ctx);
  Loaded<receiptIndex> receipts(const Ctx& ctx);
  void attribute(const Ctx& ctx, Item& item, const std::vector<std::string>& paths);

  // ---- persistence ----
  Items persistence(const Ctx& ctx, std::optional<Error>* err);
  Loaded<std::vector<launchEntry>> launchEntries(const Ctx& ctx);
  std::shared_ptr<const std::set<std::string>> appleLabels(const Ctx& ctx);
  void targetInfo(const Ctx& ctx, Item& item);
  Items helpers(const Ctx& ctx, errList& errs);
  Item launchItem(const Ctx& ctx, const launchEntry& e, const std::set<std::string>& labels,
                  std::optional<Error>* slot);
  Items loginItems(const Ctx& ctx, errList& errs);
  Items crons(const Ctx& ctx, errList& errs);
  Items fileSet(const Ctx& ctx, errList& errs, std::string_view kind,
                const std::vector<std::string>& folders, const std::vector<std::string>& files);
  Items authPlugins(const Ctx& ctx, errList& errs);
  Items pam(const Ctx& ctx, errList& errs);

 private:
  std::pair<std::vector<User>, std::optional<Error>> loadUsers(const Ctx& ctx);
  std::pair<std::vector<Proc>, std::optional<Error>> loadProcs(const Ctx& ctx);
  std::pair<std::vector<Socket>, std::optional<Error>> loadSockets(const Ctx& ctx);
  std::pair<appIndex, std::optional<Error>> loadApps(const Ctx& ctx);
  std::pair<receiptIndex, std::optional<Error>> loadReceipts(const Ctx& ctx);
  std::pair<std::vector<launchEntry>, std::optional<Error>> loadLaunchEntries(const Ctx& ctx);
  Items cronLines(const Ctx& ctx, std::string_view text, const std::string& owner,
                  const std::string& path);

  std::mutex mu_;
  std::map<std::string, cacheEntry> cache_;                     // Guarded by mu_.
  std::map<std::string, std::shared_ptr<std::mutex>> flights_;  // Guarded by mu_.
  std::mutex hmu_;
  std::map<std::string, hashEntry> hashes_;  // Guarded by hmu_.
};

// One collector over the environment: runs fn, finalizes its items and never lets an internal
// failure out.
class collector : public Collector {
 public:
  using Fn = std::function<Items(const Ctx&, std::optional<Error>*)>;
  collector(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  Collection Collect(const Ctx& ctx) override;
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  Fn fn_;
};

// The text of an escaped failure, for the "internal error" line.
std::string failureText(std::exception_ptr p);

template <typename T>
Loaded<T> env::cached(const Ctx& ctx, const std::string& key, Duration lifetime,
                      const std::function<std::pair<T, std::optional<Error>>()>& load) {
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
    auto it = cache_.find(key);
    if (it != cache_.end() && clock() - it->second.at < lifetime) {
      return {std::static_pointer_cast<const T>(it->second.val), it->second.err};
    }
  }
  auto [value, err] = load();
  auto val = std::make_shared<const T>(std::move(value));
  if (!ctx.Done()) {
    std::lock_guard lock(mu_);
    cache_[key] = cacheEntry{clock(), val, err};
  }
  return {val, err};
}

}  // namespace corvane::collect::darwin
