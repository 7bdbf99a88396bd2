#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// What a caller may branch on; the text says the rest.
enum class ErrorCode {
  kOther,
  kNotFound,    // a record the caller asked for does not exist ("store: not found")
  kNotExist,    // a file or folder does not exist
  kPermission,  // the operating system refused access
  kTimeout,     // a time limit ran out
  kCanceled,    // the context was cancelled
  kExit,        // a program ended with a non-zero status (see exit_status)
  kInvalid,     // bad input
  kExhausted,   // the process or the system ran out of file descriptors
};

// An error value. The text is already prefixed by the component that made it.
struct Error {
  ErrorCode code = ErrorCode::kOther;
  std::string text;
  int exit_status = 0;  // Set when code == kExit.

  Error() = default;
  Error(ErrorCode c, std::string t, int status = 0)
      : code(c), text(std::move(t)), exit_status(status) {}
  explicit Error(std::string t) : text(std::move(t)) {}

  const std::string& message() const { return text; }
  bool is(ErrorCode c) const { return code == c; }
  // Same code, the text preceded by prefix (Go's fmt.Errorf("prefix%w", err)).
  Error Wrap(std::string_view prefix) const {
    return Error(code, std::string(prefix) + text, exit_status);
  }
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(ErrorCode code, std::string text) {
  return std::unexpected<Error>(Error(code, std::move(text)));
}
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
// printf-style message with code kOther: Failf("store: %s", why).
template <typename... Args>
std::unexpected<Error> Failf(const char* format, const Args&... args) {
  return std::unexpected<Error>(Error(fmt::sprintf(format, args...)));
}
template <typename... Args>
std::unexpected<Error> Failf(ErrorCode code, const char* format, const Args&... args) {
  return std::unexpected<Error>(Error(code, fmt::sprintf(format, args...)));
}

// Error for a failed system call: the code follows errno (ENOENT, EACCES/EPERM, ETIMEDOUT,
// EMFILE/ENFILE).
Error ErrnoError(std::string_view prefix, int err);

// How many failed calls ErrnoError has seen run out of file descriptors in this process: a
// collector that swallowed such a failure can still be told it was starved.
uint64_t DescriptorExhaustions();

inline Status Ok() { return {}; }

}  // namespace corvane

#define CORVANE_CONCAT_INNER(a, b) a##b
#define CORVANE_CONCAT(a, b) CORVANE_CONCAT_INNER(a, b)

// TRY(expr): returns the error of a failed Result/Status from the enclosing function.
// TRY_ASSIGN(var, expr): declares var from the value of a successful Result.
#define TRY(expr)                                                                  \
  do {                                                                             \
    auto&& corvane_try_result_ = (expr);                                           \
    if (!corvane_try_result_) return std::unexpected(corvane_try_result_.error()); \
  } while (0)

#define TRY_ASSIGN_IMPL(tmp, decl, expr)                    \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)

#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(CORVANE_CONCAT(corvane_try_, __LINE__), decl, expr)
