#include "internal/store/hash.h"

#include <cstdlib>

namespace corvane::store {

namespace {

const EVP_MD* Sha256Md() {
  static EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (m == nullptr) std::abort();  // No SHA-256 means no OpenSSL worth running with.
    return m;
  }();
  return md;
}

void Hex(const unsigned char* in, size_t n, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 15];
  }
}

}  // namespace

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) std::abort();
  Reset();
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::Reset() {
  if (EVP_DigestInit_ex2(ctx_, Sha256Md(), nullptr) != 1) std::abort();
}

void Sha256Stream::CopyFrom(const Sha256Stream& other) {
  if (EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) std::abort();
}

void Sha256Stream::Update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(ctx_, data.data(), data.size());
}

void Sha256Stream::FinishHex(char out[64]) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, md, &len);
  Hex(md, 32, out);
  Reset();
}

std::string Sha256Stream::FinishHex() {
  std::string s(64, '0');
  FinishHex(s.data());
  return s;
}

void Sha256HexTo(std::string_view data, char out[64]) {
  thread_local Sha256Stream h;
  h.Update(data);
  h.FinishHex(out);
}

}  // namespace corvane::store
