#include "internal/collect/root.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/base/strings.h"

namespace corvane::collect {

namespace {

// Enough for any sane tree; a loop of links stops here and the path stays unresolved.
constexpr int kMaxHops = 40;

// A path that cannot exist, given for a loop of links: never one the system would follow on its
// own (it would leave the root).
constexpr char kLoop[] = "/\x01unresolvable-link-loop";

// A key with its hash worked out once: it picks the shard and is looked up with the same hash.
struct Probe {
  std::string_view text;
  size_t hash;
};

struct ProbeHash : TextHash {
  using TextHash::operator();
  size_t operator()(const Probe& p) const { return p.hash; }
};

struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  bool operator()(const Probe& a, std::string_view b) const { return a.text == b; }
  bool operator()(std::string_view a, const Probe& b) const { return a == b.text; }
};

// A pass's memory: keys and entries live in the shard's arena, let go of all at once.
template <typename V>
using TextMap = std::pmr::unordered_map<std::pmr::string, V, ProbeHash, TextEq>;

}  // namespace

// What lstat(2) said of one path.
struct Root::Node {
  int err = 0;  // the errno of the call; 0 when it answered
  struct stat st {};
  std::string target;  // a link's text; empty for anything else and for an unreadable link
};

// Where a walk along a path stands.
struct Root::Walked {
  std::string done;  // the resolved part, free of links ("" for "/")
  int hops = 0;      // links followed
  bool loop = false;
  std::optional<Node> last;  // what the path's own last element is, when the walk looked
};

struct Root::State {
  // What one pass remembers in one shard.
  struct Maps {
    explicit Maps(std::pmr::memory_resource* arena)
        : lstats(arena), folders(arena), stats(arena), reals(arena) {}
    // A simulated Mac: lstat by resolved macOS path ("" for "/"), and where the walk along a
    // folder, as the path gave it, ends.
    TextMap<Node> lstats;
    TextMap<Walked> folders;
    // The real machine: lstat, stat and realpath by path as given (lstats shared).
    TextMap<Node> stats;
    TextMap<std::pair<int, std::string>> reals;
  };
  // What an arena takes from the heap in one pass, so that the next pass takes it in one block:
  // an arena grown a step at a time asks the heap for many large blocks, and each such request
  // makes the allocator sort through all its small free blocks first.
  class Counted : public std::pmr::memory_resource {
   public:
    size_t taken = 0;

   private:
    void* do_allocate(size_t n, size_t align) override {
      taken += n;
      return std::pmr::new_delete_resource()->allocate(n, align);
    }
    void do_deallocate(void* p, size_t n, size_t align) override {
      std::pmr::new_delete_resource()->deallocate(p, n, align);
    }
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
      return this == &o;
    }
  };
  // Many collectors' workers ask at once: the memory is split by key, a lock each, shared by
  // those who only read.
  struct Shard {
    std::shared_mutex mu;
    Counted heap;                // Guarded by mu.
    size_t first = kArenaStart;  // Guarded by mu.
    // Guarded by mu.
    std::optional<std::pmr::monotonic_buffer_resource> arena{std::in_place, first, &heap};
    std::optional<Maps> maps{std::in_place, &*arena};  // Guarded by mu.
  };
  static constexpr size_t kShards = 32;
  static constexpr size_t kArenaStart = 4096;
  // Beyond this a block is mapped afresh by the allocator anyway.
  static constexpr size_t kArenaFirstMost = 120 << 10;

  std::mutex mu;
  int passes = 0;  // passes open. Guarded by mu.
  // Mirrors of the pass count and the number of passes ever opened, read without mu; written
  // with mu held, before the shards are cleared.
  std::atomic<int> open{0};
  std::atomic<uint64_t> generation{0};
  std::array<Shard, kShards> shards;

  // Fresh maps over an emptied arena, so the memory goes with them. The next arena starts with
  // a block the size of what this one took, when it took anything.
  void Forget() {
    for (auto& sh : shards) {
      std::unique_lock lock(sh.mu);
      sh.maps.reset();
      sh.arena.reset();
      if (sh.heap.taken > 0) sh.first = std::clamp(sh.heap.taken, kArenaStart, kArenaFirstMost);
      sh.heap.taken = 0;
      sh.arena.emplace(sh.first, &sh.heap);
      sh.maps.emplace(&*sh.arena);
    }
  }
};

namespace {

// The answer of load() for key: from the open pass's memory, or loaded and kept there. A load
// that began before a newer pass opened, or ended after the last one closed, is handed back but
// not kept.
// The answer is assigned to out, so a caller's room (a reserved path) is reused, not replaced.
template <typename V, typename Load>
void Remembered(Root::State* s, TextMap<V> Root::State::Maps::*map, std::string_view key,
                Load&& load, V& out) {
  if (s == nullptr || s->open.load() == 0) {
    out = load();
    return;
  }
  const Probe probe{key, ProbeHash{}(key)};
  Root::State::Shard& sh = s->shards[probe.hash % Root::State::kShards];
  uint64_t generation;
  {
    std::shared_lock lock(sh.mu);
    auto& m = (*sh.maps).*map;
    if (auto it = m.find(probe); it != m.end()) {
      out = it->second;
      return;
    }
    generation = s->generation.load();
  }
  out = load();
  std::unique_lock lock(sh.mu);
  if (s->open.load() > 0 && s->generation.load() == generation) {
    ((*sh.maps).*map)
        .emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(out));
  }
}

template <typename V, typename Load>
V Remembered(Root::State* s, TextMap<V> Root::State::Maps::*map, std::string_view key,
             Load&& load) {
  V v;
  Remembered(s, map, key, std::forward<Load>(load), v);
  return v;
}

}  // namespace

Root::Root(std::string dir) : state_(std::make_shared<State>()) {
  if (dir.empty()) dir = "/";
  dir_ = CleanPath(dir);
  real_ = dir_ == "/";
  struct stat st;
  if (!real_ && ::stat(dir_.c_str(), &st) == 0) builder_ = st.st_uid;
}

Root::Pass Root::Begin() const {
  if (!state_) return Pass(nullptr);
  std::lock_guard lock(state_->mu);
  state_->generation++;
  state_->open = ++state_->passes;
  state_->Forget();
  return Pass(state_);
}

Root::Pass::~Pass() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->open = --state_->passes;
  if (state_->passes == 0) state_->Forget();
}

Root::Node Root::Lookup(const std::string& mac) const {
  return Remembered(state_.get(), &State::Maps::lstats, mac, [&] {
    Node n;
    // The host path on the stack: one is built for every file a pass meets. One too long for
    // it is left to the system call to refuse, as it would.
    std::string_view tail = mac.empty() ? std::string_view("/") : std::string_view(mac);
    char path[PATH_MAX + 1];
    std::string spilled;
    const char* host = path;
    if (dir_.size() + tail.size() < sizeof(path)) {
      dir_.copy(path, dir_.size());
      tail.copy(path + dir_.size(), tail.size());
      path[dir_.size() + tail.size()] = '\0';
    } else {
      spilled = dir_ + std::string(tail);
      host = spilled.c_str();
    }
    if (::lstat(host, &n.st) != 0) {
      n.err = errno;
      return n;
    }
    if (S_ISLNK(n.st.st_mode)) {
      char buf[PATH_MAX];
      ssize_t len = ::readlink(host, buf, sizeof(buf));
      if (len > 0) n.target.assign(buf, static_cast<size_t>(len));
    }
    return n;
  });
}

// The elements of text are walked left to right; a link's text takes the place of the link,
// before the elements still to walk. With final set, text ends the path: its last element is
// the path's own, left as it is when follow is false.
void Root::Walk(Walked& w, std::string_view text, bool final, bool follow) const {
  std::string buf;  // the text still to walk once a link was met
  std::string_view rest = text;
  size_t at = 0;
  while (true) {
    size_t i = rest.find_first_not_of('/', at);
    if (i == std::string_view::npos) return;
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view e = rest.substr(i, j - i);
    at = j;
    if (e == ".") continue;
    if (e == "..") {
      if (!w.done.empty()) w.done.resize(w.done.rfind('/'));
      continue;
    }
    const size_t parent = w.done.size();
    w.done += '/';
    w.done += e;
    const bool last = final && rest.find_first_not_of('/', j) == std::string_view::npos;
    if (last && !follow) return;
    Node n = Lookup(w.done);
    if (n.err != 0 || !S_ISLNK(n.st.st_mode)) {
      if (last) w.last = std::move(n);
      continue;
    }
    if (++w.hops > kMaxHops) {
      w.loop = true;
      return;
    }
    if (n.target.empty()) continue;
    w.done.resize(n.target.front() == '/' ? 0 : parent);
    std::string next;
    next.reserve(n.target.size() + 1 + rest.size() - at);
    next += n.target;
    next += '/';
    next += rest.substr(at);
    buf = std::move(next);
    rest = buf;
    at = 0;
  }
}

// The walk along the folder part of a path, as the path gives it, is the same for every name in
// the folder: it is remembered for the pass, and only the last element is walked each time.
void Root::Resolve(std::string_view path, bool follow, Walked& w) const {
  std::string_view trimmed = path.substr(0, path.find_last_not_of('/') + 1);
  size_t slash = trimmed.rfind('/');
  std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : trimmed.substr(0, slash);
  std::string_view name = trimmed.substr(slash == std::string_view::npos ? 0 : slash + 1);
  w.done.clear();
  w.hops = 0;
  w.loop = false;
  w.last.reset();
  // Room for the folder's walk and the name, so neither the copy nor the name allocates again.
  w.done.reserve(path.size() + 32);
  if (folder.find_first_not_of('/') != std::string_view::npos) {
    Remembered(
        state_.get(), &State::Maps::folders, folder,
        [&] {
          Walked f;
          f.done.reserve(path.size() + 32);
          Walk(f, folder, false, true);
          return f;
        },
        w);
    if (w.loop) return;
  }
  Walk(w, name, true, follow);
}

std::string Root::Host(std::string_view path, bool follow) const {
  if (real_) return std::string(path);
  Walked w;
  Resolve(path, follow, w);
  if (w.loop) return dir_ + kLoop;
  return dir_ + (w.done.empty() ? std::string("/") : w.done);
}

int Root::Stat(std::string_view path, bool follow, struct stat& st) const {
  Node n;
  if (real_) {
    std::string p(path);
    n = Remembered(state_.get(), follow ? &State::Maps::stats : &State::Maps::lstats, p, [&] {
      Node m;
      if ((follow ? ::stat(p.c_str(), &m.st) : ::lstat(p.c_str(), &m.st)) != 0) m.err = errno;
      return m;
    });
  } else {
    // Each thread's own walk, whose room outlives the call: a pass stats thousands of paths.
    thread_local Walked w;
    Resolve(path, follow, w);
    if (w.loop) w.done = kLoop;
    n = w.last ? std::move(*w.last) : Lookup(w.done);
    if (follow && n.err == 0 && S_ISLNK(n.st.st_mode)) {
      // A link whose text could not be read was left in place: the system call decides, as it
      // would on the host path.
      std::string host = dir_ + (w.done.empty() ? std::string("/") : w.done);
      return ::stat(host.c_str(), &st) == 0 ? 0 : errno;
    }
  }
  if (n.err == 0) st = n.st;
  return n.err;
}

Result<std::string> Root::Real(std::string_view path) const {
  int err = 0;
  std::string out;
  if (real_) {
    std::string p(path);
    auto r = Remembered(state_.get(), &State::Maps::reals, p, [&] {
      char* got = ::realpath(p.c_str(), nullptr);
      if (got == nullptr) return std::pair<int, std::string>(errno, "");
      std::pair<int, std::string> res(0, got);
      ::free(got);
      return res;
    });
    err = r.first;
    out = std::move(r.second);
  } else {
    Walked w;
    Resolve(path, true, w);
    if (w.loop) w.done = kLoop;
    err = w.last ? w.last->err : Lookup(w.done).err;
    out = w.done.empty() ? std::string("/") : std::move(w.done);
  }
  if (err != 0) return std::unexpected(ErrnoError("realpath " + std::string(path) + ": ", err));
  return out;
}

Error Root::Unhost(Error e, std::string_view host, std::string_view mac) const {
  if (real_ || host == mac || host.empty()) return e;
  std::string& t = e.text;
  for (size_t i = t.find(host); i != std::string::npos; i = t.find(host, i + mac.size())) {
    t.replace(i, host.size(), mac);
  }
  return e;
}

}  // namespace corvane::collect
