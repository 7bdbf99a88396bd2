#include "internal/agent/file_watcher.h"

#include <algorithm>

namespace corvane::agent {

Result<std::vector<FileEvent>> WaitInSlices(const Ctx& ctx, Duration timeout,
                                            const WaitSlice& slice) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto e = ctx.Err()) return std::unexpected(*e);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::vector<FileEvent>{};
    auto got = slice(std::min(left, std::chrono::milliseconds(100)));
    if (!got || !got->empty()) return got;
  }
}

}  // namespace corvane::agent
