#include "internal/platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "internal/base/strings.h"
#include "internal/collect/root.h"
#include "internal/signer/signer.h"

namespace corvane::platform {

namespace {

collect::darwin::Settings Apply(const std::vector<Option>& options) {
  collect::darwin::Settings s;
  for (const auto& o : options) {
    if (o) o(s);
  }
  return s;
}

}  // namespace

std::vector<std::shared_ptr<collect::Collector>> Collectors(
    const std::vector<std::string>& extra_prefixes, const std::vector<Option>& options) {
  auto s = Apply(options);
  // One runner and one view of the files for the collectors and the checker: the checker's
  // stats then fall within the collectors' passes.
  auto runner = s.runner ? s.runner : collect::darwin::DefaultRunner();
  collect::Root root = s.view ? *s.view : collect::Root(s.root);
  auto checker = signer::NewWithRunner(runner, root);
  std::vector<Option> all = {collect::darwin::WithSecretPrefixes(extra_prefixes)};
  all.insert(all.end(), options.begin(), options.end());
  all.push_back(collect::darwin::WithRunner(runner));
  all.push_back(collect::darwin::WithRoot(root));
  return collect::darwin::Collectors(checker, all);
}

std::map<std::string, bool> Permissions(const std::vector<Option>& options) {
  collect::Root root(Apply(options).root);
  // Only processes with Full Disk Access may open this file, root included.
  std::string path = root.Host("/Library/Application Support/com.apple.TCC/TCC.db");
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok) ::close(fd);
  return {{"full_disk", ok}};
}

std::string ComputerName(const std::vector<Option>& options) {
  auto s = Apply(options);
  auto runner = s.runner ? s.runner : collect::darwin::DefaultRunner();
  // A time limit, unlike a bare run: a hung scutil must not hold the daemon's start.
  auto r = runner->Run(Ctx::Background(), std::chrono::seconds(5), "/usr/sbin/scutil",
                       {"--get", "ComputerName"});
  std::string name(TrimSpace(r.out));
  if (!r.error && !name.empty()) return name;
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) return "";
  return host;
}

Result<std::vector<Option>> SimOptions(bool allowed) {
  const char* root = std::getenv("CORVANE_SIMROOT");
  if (!allowed || root == nullptr || *root == '\0') return std::vector<Option>{};
  return SimRootOptions(root);
}

Result<std::vector<Option>> SimRootOptions(const std::string& root) {
  TRY_ASSIGN(auto runner, SimRunner::Load(root));
  return std::vector<Option>{collect::darwin::WithRoot(root),
                             collect::darwin::WithRunner(std::move(runner))};
}

}  // namespace corvane::platform
