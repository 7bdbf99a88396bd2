#include "internal/collect/darwin/env.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "internal/base/fileutil.h"
#include "internal/base/strings.h"

namespace corvane::collect::darwin {

std::shared_ptr<sysexec::Runner> DefaultRunner() { return std::make_shared<sysexec::Exec>(); }

Option WithSecretPrefixes(std::vector<std::string> prefixes) {
  return [p = std::move(prefixes)](Settings& s) {
    s.prefixes.insert(s.prefixes.end(), p.begin(), p.end());
  };
}
Option WithRunner(std::shared_ptr<sysexec::Runner> runner) {
  return [r = std::move(runner)](Settings& s) { s.runner = r; };
}
Option WithRoot(std::string root) {
  return [r = std::move(root)](Settings& s) {
    s.root = r;
    s.view.reset();
  };
}
Option WithRoot(collect::Root root) {
  return [r = std::move(root)](Settings& s) {
    s.root = r.Dir();
    s.view = r;
  };
}
Option WithUID(uint32_t uid) {
  return [uid](Settings& s) { s.uid = uid; };
}
Option WithClock(Clock clock) {
  return [c = std::move(clock)](Settings& s) { s.clock = c; };
}

Env::Env(std::shared_ptr<collect::Signer> signer, const Settings& s)
    : daemon{.uid = s.uid ? *s.uid : static_cast<uint32_t>(::geteuid())},
      secrets{.prefixes = s.prefixes},
      commands(s.runner ? s.runner : DefaultRunner()),
      files(s.view ? *s.view : collect::Root(s.root)),
      cache(s.clock ? s.clock : Clock([] { return std::chrono::steady_clock::now(); })),
      hashes(files),
      accounts(commands, cache, daemon),
      processes(commands, cache),
      apps(files, commands, cache, accounts),
      launchd(files, cache, accounts),
      targets(files, hashes, std::move(signer)) {
  daemon.root = daemon.uid == 0;
}

// ---- errors and items ----------------------------------------------------------------------

std::optional<Error> Describe(const std::string& path, const Error& e, bool quoted) {
  // Quoted: a file name may hold a line feed or any byte its creator chose.
  const std::string shown = quoted ? Quote(path) : path;
  if (e.is(ErrorCode::kPermission)) {
    return Error(ErrorCode::kPermission,
                 fmt::sprintf("%s: not readable (needs root or Full Disk Access)", shown));
  }
  if (e.is(ErrorCode::kNotExist)) return std::nullopt;
  return e.Wrap(shown + ": ");
}

Item NewItem(std::string_view kind, std::string_view identity, std::string_view name) {
  Item it;
  StartItem(it, kind, identity, name);
  return it;
}

void StartItem(Item& it, std::string_view kind, std::string_view identity, std::string_view name) {
  it.kind = kind;
  it.key.reserve(kind.size() + 1 + identity.size());
  it.key.append(kind).append(":").append(identity);
  it.name = name;
  it.signer.status = inventory::kUnknown;
}

Items Finalize(Items items) {
  // The keyed items in key order, those with one key in the order they came: the first of each
  // is kept and counts the others. Sorting positions moves each item once, not at every step.
  std::vector<uint32_t> order;
  order.reserve(items.size());
  for (size_t i = 0; i < items.size(); i++) {
    if (!items[i].key.empty()) order.push_back(static_cast<uint32_t>(i));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&items](uint32_t a, uint32_t b) { return items[a].key < items[b].key; });
  std::vector<uint32_t> keep;  // the first of each key, in key order
  keep.reserve(order.size());
  for (size_t k = 0; k < order.size();) {
    Item& it = items[order[k]];
    size_t next = k + 1;
    while (next < order.size() && items[order[next]].key == it.key) next++;
    if (it.signer.status.empty()) it.signer.status = std::string(inventory::kUnknown);
    for (size_t repeat = k + 1; repeat < next; repeat++) {
      auto& kept = it.meta["instances"];
      int64_t n = ParseInt(kept).value_or(0);
      kept = std::to_string(n == 0 ? 2 : n + 1);
    }
    keep.push_back(order[k]);
    k = next;
  }
  // Gathered within the list itself: a new one of thousands of items is fresh memory that
  // every run would fault in. Position p receives the item at from[p]: the kept ones in key
  // order, then the others. Each cycle of that permutation moves its items one place along,
  // so an item moves once.
  std::vector<uint32_t> from;
  from.reserve(items.size());
  std::vector<bool> placed(items.size(), false);
  for (uint32_t i : keep) {
    from.push_back(i);
    placed[i] = true;
  }
  for (uint32_t i = 0; i < items.size(); i++) {
    if (!placed[i]) from.push_back(i);
  }
  std::vector<bool> done(items.size(), false);
  for (uint32_t start = 0; start < items.size(); start++) {
    if (done[start] || from[start] == start) continue;
    Item first = std::move(items[start]);
    uint32_t p = start;
    while (from[p] != start) {
      items[p] = std::move(items[from[p]]);
      done[p] = true;
      p = from[p];
    }
    items[p] = std::move(first);
    done[p] = true;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(keep.size()), items.end());
  return items;
}

std::string FailureText(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

Collection Guarded::Collect(const Ctx& ctx) {
  Collection c;
  const uint64_t starved = DescriptorExhaustions();
  try {
    c = fn_(ctx);
    // Some reads treat any failure as "not there"; running out of descriptors is not that.
    if (DescriptorExhaustions() != starved && !c.exhausted) {
      c.Add(Problem("ran out of file descriptors, collection incomplete"));
      c.exhausted = true;
    }
  } catch (...) {
    return Collection{
        .items = {},
        .error = Problem("%s: internal error: %s", name_, FailureText(std::current_exception()))};
  }
  try {
    c.items = Finalize(std::move(c.items));
  } catch (...) {
    c.Add(Problem("%s: internal error: %s", name_, FailureText(std::current_exception())));
  }
  return c;
}

// ---- pool ----------------------------------------------------------------------------------

void Pool(const Ctx& ctx, int workers, size_t n, const std::function<void(size_t)>& work) {
  using Steady = std::chrono::steady_clock;
  // Work that finishes quickly (files in the caches) is done on one task: more would only
  // contend for locks and the allocator. An element still running after kSlow (a hash to
  // compute, a signature to check) on every task brings in one more, up to `workers`.
  constexpr auto kSlow = std::chrono::milliseconds(2);
  constexpr auto kTick = std::chrono::milliseconds(1);
  const size_t most = std::min<size_t>(static_cast<size_t>(std::max(workers, 1)), n);
  if (most == 0) return;
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0;      // Guarded by mu.
  bool closed = false;  // Guarded by mu.
  size_t idle = 0;      // tasks that found no more work. Guarded by mu.
  // Positions go out in ascending order, each only after the context was tested.
  auto take = [&]() -> std::optional<size_t> {
    std::lock_guard lock(mu);
    if (closed || next >= n) return std::nullopt;
    if (ctx.Done()) {
      closed = true;
      return std::nullopt;
    }
    return next++;
  };
  // When each task's current element began, in steady-clock ticks; 0 between elements.
  std::vector<std::atomic<Steady::rep>> since(most);
  std::vector<std::jthread> tasks;
  tasks.reserve(most);
  auto start = [&] {
    std::atomic<Steady::rep>& mine = since[tasks.size()];
    tasks.emplace_back([&] {
      while (auto i = take()) {
        mine = Steady::now().time_since_epoch().count();
        try {
          work(*i);
        } catch (...) {
          // One element's failure leaves its slot empty; the others go on.
        }
        mine = 0;
      }
      {
        std::lock_guard lock(mu);
        idle++;
      }
      cv.notify_one();
    });
  };
  start();
  std::unique_lock lock(mu);
  while (!cv.wait_for(lock, kTick, [&] { return idle == tasks.size(); })) {
    if (tasks.size() >= most || closed || next >= n) continue;
    const auto slow = (Steady::now() - kSlow).time_since_epoch().count();
    bool all_slow = true;
    for (size_t t = 0; t < tasks.size() && all_slow; t++) {
      Steady::rep s = since[t];
      all_slow = s != 0 && s <= slow;
    }
    if (!all_slow) continue;
    lock.unlock();
    start();
    lock.lock();
  }
  lock.unlock();
  tasks.clear();  // joins
}

// ---- commands and files --------------------------------------------------------------------

Result<struct stat> Files::Stat(const std::string& path, bool follow) const {
  struct stat st;
  if (int err = root_.Stat(path, follow, st); err != 0) {
    return std::unexpected(ErrnoError((follow ? "stat " : "lstat ") + path + ": ", err));
  }
  return st;
}

bool Files::Exists(const std::string& path) const { return Stat(path, false).has_value(); }

Result<std::vector<std::string>> Files::ReadDir(const std::string& path) const {
  std::string host = root_.Host(path, true);
  DIR* d = ::opendir(host.c_str());
  if (d == nullptr) return std::unexpected(ErrnoError("open " + path + ": ", errno));
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  int rerr = errno;
  ::closedir(d);
  if (rerr != 0) return std::unexpected(ErrnoError("readdir " + path + ": ", rerr));
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> Files::ReadFile(const std::string& path, size_t limit,
                                    struct stat* info) const {
  std::string host = root_.Host(path, true);
  auto r = ReadFileBounded(host, {.limit = limit, .info = info});
  if (!r) return std::unexpected(root_.Unhost(r.error(), host, path));
  return r;
}

Result<std::string> Files::ReadNoFollow(const std::string& path, size_t limit) const {
  std::string host = root_.Host(path, false);
  auto r = ReadFileBounded(host, {.limit = limit, .follow_links = false});
  if (!r) return std::unexpected(root_.Unhost(r.error(), host, path));
  return r;
}

// ---- small parsers ---------------------------------------------------------------------------

std::pair<std::vector<std::string>, std::string> SplitFields(std::string_view text, size_t n) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < text.size() && blank(text[i])) i++;
  while (fields.size() < n && i < text.size()) {
    size_t j = i;
    while (j < text.size() && !blank(text[j])) j++;
    fields.emplace_back(text.substr(i, j - i));
    i = j;
    while (i < text.size() && blank(text[i])) i++;
  }
  return {fields, std::string(text.substr(std::min(i, text.size())))};
}

std::pair<std::string, std::string> SplitHostPort(std::string_view text) {
  std::string_view host = text, port;
  size_t i = text.rfind(':');
  if (i != std::string_view::npos) {
    host = text.substr(0, i);
    port = text.substr(i + 1);
  }
  if (!host.empty() && host.front() == '[') host.remove_prefix(1);
  if (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return {std::string(host), std::string(port)};
}

std::pair<std::string, std::string> SplitAddr(std::string_view text) {
  size_t i = text.rfind('.');
  if (i == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, i)), std::string(text.substr(i + 1))};
}

bool IsSystemAccount(std::string_view name) {
  return (!name.empty() && name.front() == '_') || name == "nobody" || name == "daemon" ||
         name == "root";
}

}  // namespace corvane::collect::darwin
