// libFuzzer target: the redactor never crashes, no built-in prefix (the secret scan's detectors'
// among them) followed by six or more token characters survives after a byte that is no letter
// or digit (after one pass or two), and the secret of a flag, a variable, a URL, an
// Authorization header, a bearer token or a glued "-p" appended to any text never comes out.
// OpenSSH's names ("…@openssh.com" after lower-case letters, digits and hyphens) are no tokens. A
// second pass may still shorten crafted, overlapping key-block lines, so equality after two passes
// is not asserted here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/base/strings.h"
#include "internal/redact/redact.h"

namespace {

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsTokenChar(unsigned char c) {
  return IsAlnum(c) || c == '_' || c == '.' || c == '-' || c == '+' || c == '/' || c == '=';
}

void CheckNoToken(std::string_view out) {
  const auto& prefixes = corvane::redact::BuiltinTokenPrefixes();
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0 && IsAlnum(static_cast<unsigned char>(out[i - 1]))) continue;
    for (const auto& p : prefixes) {
      if (out.substr(i, p.size()) != p) continue;
      size_t j = i + p.size();
      while (j < out.size() && IsTokenChar(static_cast<unsigned char>(out[j]))) ++j;
      if (j - (i + p.size()) >= 6 && !corvane::OpenSSHName(out, i, j)) {
        std::fprintf(stderr, "token survived at %zu: %.*s\n", i, static_cast<int>(j - i),
                     out.data() + i);
        std::abort();
      }
    }
  }
}

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string_view::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const corvane::redact::TextRedactor builtin;
  static const corvane::redact::TextRedactor extra =
      corvane::redact::NewText({"corp_", " sk-", "tok:en=", "\xff\xfe", "-----BEGIN "});
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = builtin.Redact(in);
  CheckNoToken(out);
  CheckNoToken(builtin.Redact(out));
  static const std::string kValue = "Hq7Zw2Vx";
  struct Form {
    const char *before, *after;
  };
  for (const Form& f : {Form{" --password ", " "}, Form{" --api-key=", " "},
                        Form{" DB_TOKEN=", " "}, Form{" PGPASSWORD=", " "},
                        Form{" https://u:", "@host/ "}, Form{" \"Authorization: Bearer ", "\" "},
                        Form{" Bearer ", " "}, Form{" mysql -uroot -p", " db "}}) {
    std::string planted = builtin.Redact(std::string(in) + f.before + kValue + f.after);
    if (Count(planted, kValue) > Count(in, kValue)) {
      std::fprintf(stderr, "the value of%sleft the redactor\n", f.before);
      std::abort();
    }
  }
  (void)extra.Redact(in);
  return 0;
}
