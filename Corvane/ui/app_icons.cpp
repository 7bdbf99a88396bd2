/*
 * Finds an application's icon by its path, answering from a cache shared between threads when it
 * can.
 */
#include "Corvane/ui/app_icons.h"

#include <filesystem>

#include "Corvane/core/plainnames.h"

namespace corvane::app {

std::optional<QImage> AppIcons::icon(const Item& item) {
  const std::optional<std::string> path = programPath(item);
  if (!path) return std::nullopt;
  return iconAt(*path);
}

std::optional<QImage> AppIcons::iconAt(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::lock_guard lock(mu_);
  if (auto it = cache_.find(path); it != cache_.end()) return it->second;
  // A missing icon is cached too, so it is not asked for again. The lock stays held meanwhile, so
  // two threads cannot both ask for one path.
  std::optional<QImage> got = iconForFile_ ? iconForFile_(path) : std::nullopt;
  cache_.emplace(path, got);
  return got;
}

}  // namespace corvane::app
