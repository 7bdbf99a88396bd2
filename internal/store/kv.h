#pragma once

// The key-value store that the hub client keeps its enrolment in. The store implements it; the
// hub client and its tests include only this header.

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corvane::store {

class KV {
 public:
  virtual ~KV() = default;
  // The stored text; the empty text (and no error) when the key was never written.
  virtual Result<std::string> Meta(std::string_view key) = 0;
  // Inserts the pair or replaces the value of an existing key.
  virtual Status SetMeta(std::string_view key, std::string_view value) = 0;
};

}  // namespace corvane::store
