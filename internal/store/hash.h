#pragma once

// SHA-256 over pieces, with the digest fetched once: the journal check hashes millions of short
// texts and the implicit fetch of each one-shot call would dominate.

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace corvane::store {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Reset();
  // Takes over the state of another stream: what it has hashed so far.
  void CopyFrom(const Sha256Stream& other);
  void Update(std::string_view data);
  // Writes 64 lowercase hexadecimal characters to out and starts over.
  void FinishHex(char out[64]);
  std::string FinishHex();

 private:
  EVP_MD_CTX* ctx_;
};

// 64 lowercase hexadecimal characters of SHA-256(data).
void Sha256HexTo(std::string_view data, char out[64]);

}  // namespace corvane::store
