#pragma once

#include <string>
#include <string_view>

namespace corvane {

// A fresh folder of its own under /tmp, removed with all it holds when this goes. The name is
// short, so socket paths inside it fit, and unique across processes and threads. For tests and
// benchmarks.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "corvane");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, without a trailing "/".
  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

}  // namespace corvane
