#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corvane {

// SHA-256 of bytes, as 32 raw bytes or 64 lowercase hexadecimal characters.
std::string Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);
// HMAC-SHA-256, raw bytes.
std::string HmacSha256(std::string_view key, std::string_view data);
// Bytes from the system's secure random source; aborts if it fails, as nothing is safe then.
std::string RandomBytes(size_t n);
// n random bytes as 2n lowercase hexadecimal characters.
std::string RandomHex(size_t n);
// Compares in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace corvane
