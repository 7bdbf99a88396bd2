#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

struct evp_pkey_st;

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

// An Ed25519 private key, held by OpenSSL.
class Ed25519Key {
 public:
  // The key of a 32-byte seed.
  static Result<Ed25519Key> FromSeed(std::string_view seed);

  const std::string& PublicKey() const { return public_key_; }  // 32 bytes

 private:
  friend Result<std::string> Ed25519Sign(const Ed25519Key& key, std::string_view message);
  friend bool Ed25519Verify(const Ed25519Key& key, std::string_view message,
                            std::string_view signature);
  struct Free {
    void operator()(evp_pkey_st* k) const;
  };
  std::unique_ptr<evp_pkey_st, Free> pkey_;
  std::string public_key_;
};

// Pure Ed25519 signature (64 bytes) of the message.
Result<std::string> Ed25519Sign(const Ed25519Key& key, std::string_view message);
// Pure Ed25519 verification of a 64-byte signature, with the key or a 32-byte public key.
bool Ed25519Verify(const Ed25519Key& key, std::string_view message, std::string_view signature);
bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature);

}  // namespace corvane
