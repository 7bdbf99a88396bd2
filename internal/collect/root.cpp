#include "internal/collect/root.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "internal/base/strings.h"

namespace corvane::collect {

namespace {

// Enough for any sane tree; a loop of links stops here and the path stays unresolved.
constexpr int kMaxHops = 40;

std::deque<std::string> Elements(std::string_view path) {
  std::deque<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

Root::Root(std::string dir) {
  if (dir.empty()) dir = "/";
  dir_ = CleanPath(dir);
  real_ = dir_ == "/";
  struct stat st;
  if (!real_ && ::stat(dir_.c_str(), &st) == 0) builder_ = st.st_uid;
}

std::string Root::Resolve(std::string_view path, bool follow) const {
  std::deque<std::string> rest = Elements(path);
  std::vector<std::string> done;
  int hops = 0;
  auto joined = [&done]() {
    std::string s;
    for (auto& e : done) s += "/" + e;
    return s.empty() ? std::string("/") : s;
  };
  while (!rest.empty()) {
    std::string e = std::move(rest.front());
    rest.pop_front();
    if (e == ".") continue;
    if (e == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(e);
    if (rest.empty() && !follow) break;
    std::string host = dir_ + joined();
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    // A loop of links: give a path that cannot exist, never one the system would follow on
    // its own (it would leave the root).
    if (++hops > kMaxHops) return "/\x01unresolvable-link-loop";
    char buf[PATH_MAX];
    ssize_t n = ::readlink(host.c_str(), buf, sizeof(buf));
    if (n <= 0) continue;
    std::string_view target(buf, static_cast<size_t>(n));
    done.pop_back();
    if (!target.empty() && target.front() == '/') done.clear();
    auto more = Elements(target);
    rest.insert(rest.begin(), more.begin(), more.end());
  }
  return joined();
}

std::string Root::Host(std::string_view path, bool follow) const {
  if (real_) return std::string(path);
  return dir_ + Resolve(path, follow);
}

Result<std::string> Root::Real(std::string_view path) const {
  if (real_) {
    std::string p(path);
    char* r = ::realpath(p.c_str(), nullptr);
    if (r == nullptr) return std::unexpected(ErrnoError("realpath " + p + ": ", errno));
    std::string out(r);
    ::free(r);
    return out;
  }
  std::string mac = Resolve(path, true);
  struct stat st;
  if (::lstat((dir_ + mac).c_str(), &st) != 0) {
    return std::unexpected(ErrnoError("realpath " + std::string(path) + ": ", errno));
  }
  return mac;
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
