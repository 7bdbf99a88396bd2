#pragma once

// appIcon: the icon of the application behind an item, for the applications' tiles. The OS
// is asked once per path; whether the file still exists is checked on every call.
#include <QImage>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane/core/models.h"

namespace corvane::app {

class AppIcons {
 public:
  using IconForFile = std::function<std::optional<QImage>(const std::string& path)>;
  explicit AppIcons(IconForFile iconForFile) : iconForFile_(std::move(iconForFile)) {}

  // None without an application path, or when nothing exists there.
  std::optional<QImage> icon(const Item& item);
  std::optional<QImage> iconAt(const std::string& path);

 private:
  IconForFile iconForFile_;
  std::mutex mu_;
  std::map<std::string, std::optional<QImage>> cache_;  // Guarded by mu_.
};

}  // namespace corvane::app
