#include "internal/base/error.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace corvane {

namespace {
std::atomic<uint64_t> g_exhaustions{0};
}  // namespace

uint64_t DescriptorExhaustions() { return g_exhaustions.load(std::memory_order_relaxed); }

Error ErrnoError(std::string_view prefix, int err) {
  ErrorCode code = ErrorCode::kOther;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      code = ErrorCode::kNotExist;
      break;
    case EACCES:
    case EPERM:
      code = ErrorCode::kPermission;
      break;
    case ETIMEDOUT:
      code = ErrorCode::kTimeout;
      break;
    case EMFILE:
    case ENFILE:
      code = ErrorCode::kExhausted;
      g_exhaustions.fetch_add(1, std::memory_order_relaxed);
      break;
    default:
      break;
  }
  // Go words these in lower case ("no such file or directory"); so do we.
  std::string why = std::strerror(err);
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z' &&
      !(why.size() > 1 && why[1] >= 'A' && why[1] <= 'Z')) {
    why[0] = static_cast<char>(why[0] - 'A' + 'a');
  }
  return Error(code, std::string(prefix) + why);
}

}  // namespace corvane
