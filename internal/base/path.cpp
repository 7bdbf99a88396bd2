#include "internal/base/path.h"

#include <algorithm>
#include <vector>

namespace corvane {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
      continue;
    }
    parts.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string_view BaseNameView(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string BaseName(std::string_view path) { return std::string(BaseNameView(path)); }

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::string_view DirNameView(std::string_view path, std::string& room) {
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.front() == '/') {
    if (slash == 0) return "/";
    // A rooted folder without empty, "." or ".." elements is already clean.
    std::string_view dir = path.substr(0, slash);
    bool clean = true;
    for (size_t i = 1; i <= dir.size() && clean;) {
      size_t j = std::min(dir.find('/', i), dir.size());
      std::string_view e = dir.substr(i, j - i);
      clean = !(e.empty() || e == "." || e == "..");
      i = j + 1;
    }
    if (clean) return dir;
  }
  room = DirName(path);
  return room;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return CleanPath(s);
}

}  // namespace corvane
