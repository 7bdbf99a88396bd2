#include "internal/platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "internal/base/host.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/collect/root.h"

namespace corvane::platform {

namespace {

collect::darwin::Settings Apply(const std::vector<Option>& options) {
  collect::darwin::Settings s;
  for (const auto& o : options) {
    if (o) o(s);
  }
  return s;
}

// Only processes with Full Disk Access may open this file, root included.
constexpr char kTCC[] = "/Library/Application Support/com.apple.TCC/TCC.db";

// Whether the TCC database opens for reading, as open(2) of its host path answers.
class TCCProbe {
 public:
  explicit TCCProbe(collect::Root root) : root_(std::move(root)) {
#ifdef __linux__
    // A simulated Mac: the kernel resolves the path within the folder as Root does (absolute
    // links and ".." kept inside it), in one call instead of an lstat per element.
    if (!root_.IsReal()) {
      root_fd_ = ::open(CleanPath(root_.Dir()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
#endif
  }
  ~TCCProbe() {
    if (root_fd_ >= 0) ::close(root_fd_);
  }
  TCCProbe(const TCCProbe&) = delete;
  TCCProbe& operator=(const TCCProbe&) = delete;

  bool CanOpen() const {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#ifdef __linux__
    if (root_fd_ >= 0) {
      open_how how{};
      how.flags = kFlags;
      how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
      long fd = ::syscall(SYS_openat2, root_fd_, kTCC + 1, &how, sizeof(how));
      if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return true;
      }
      // An older kernel, or a filter that refuses the call: the walk below.
      if (errno != ENOSYS && errno != EPERM) return false;
    }
#endif
    std::string path = root_.Host(kTCC);
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

 private:
  collect::Root root_;
  int root_fd_ = -1;
};

}  // namespace

Mac MacOf(const std::vector<Option>& options) {
  auto s = Apply(options);
  return Mac{s.runner ? s.runner : collect::darwin::DefaultRunner(),
             s.view ? *s.view : collect::Root(s.root)};
}

std::vector<std::shared_ptr<collect::Collector>> Collectors(
    const Mac& mac, std::shared_ptr<collect::Signer> signer,
    const std::vector<std::string>& extra_prefixes, const std::vector<Option>& options) {
  std::vector<Option> all = {collect::darwin::WithSecretPrefixes(extra_prefixes)};
  all.insert(all.end(), options.begin(), options.end());
  all.push_back(collect::darwin::WithRunner(mac.runner));
  all.push_back(collect::darwin::WithRoot(mac.root));
  return collect::darwin::Collectors(std::move(signer), all);
}

std::map<std::string, bool> Permissions(const collect::Root& root) {
  return PermissionsProbe(root)();
}

std::function<std::map<std::string, bool>()> PermissionsProbe(const collect::Root& root) {
  auto probe = std::make_shared<TCCProbe>(root);
  return [probe] { return std::map<std::string, bool>{{"full_disk", probe->CanOpen()}}; };
}

std::string ComputerName(sysexec::Runner& runner) {
  // A time limit, unlike a bare run: a hung scutil must not hold the daemon's start.
  auto r = runner.Run(Ctx::Background(), std::chrono::seconds(5), "/usr/sbin/scutil",
                      {"--get", "ComputerName"});
  std::string name(TrimSpace(r.out));
  if (!r.error && !name.empty()) return name;
  return HostName();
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
