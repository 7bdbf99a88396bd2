#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/inventory/inventory.h"

// Keeps secrets out of what the system stores and shows: tokens with known prefixes lose their
// body, private-key blocks their content, secret meta values their value, before any item or
// alert is saved, sent or printed.
namespace corvane::redact {

// What replaces a token body, a private-key block and a secret meta value.
inline constexpr std::string_view kRedacted = "[redacted]";

// One built-in detector of the secret scan. The table lives here so that every token the scan
// reports is one the redactor cuts: its prefixes come from the same entries.
struct TokenDetector {
  std::string_view typ;
  std::string_view prefix;   // a fixed byte string every match contains
  std::string_view pattern;  // RE2 over bytes; its bounds keep a match's length finite
  // Offsets of the prefix's bytes that the scan's one-pass filter looks for: the ones least
  // often met together in prose, code and logs.
  std::array<uint8_t, 3> anchors;
  // What every match starts with; empty for a detector whose matches the redactor cuts
  // otherwise (private-key blocks).
  std::span<const std::string_view> token_prefixes;
};

// The eleven built-in detectors of the secret scan.
std::span<const TokenDetector> TokenDetectors();

// The built-in token prefixes: the detectors' own, then those of services the scan has no
// detector for.
const std::vector<std::string>& BuiltinTokenPrefixes();

// Cuts PEM private-key blocks down to their BEGIN line and replaces the body of every token
// that starts with a known prefix (at the start of a word or after "_"), the password of a URL,
// the credentials of an Authorization header or a bearer token, and the values of
// secret-named flags and variables. A plain value: copies share nothing mutable, and one value
// may be used by any number of threads at once.
class TextRedactor {
 public:
  // The built-in prefixes only; the same as NewText({}).
  TextRedactor();

  // The redacted text. Never fails; an empty text comes back unchanged.
  std::string Redact(std::string_view text) const;

 private:
  // Key blocks and token bodies; Redact then hides the values of secret-named flags.
  std::string Tokens(std::string_view text) const;

 public:
  // The ordered prefix list, longest first (equal lengths keep built-in, then given, order).
  const std::vector<std::string>& Prefixes() const { return prefixes_; }

  bool operator==(const TextRedactor& o) const { return prefixes_ == o.prefixes_; }

 private:
  friend TextRedactor NewText(const std::vector<std::string>& extra);
  explicit TextRedactor(std::vector<std::string> prefixes);

  std::vector<std::string> prefixes_;
  // For each first byte, the indices into prefixes_ of the prefixes starting with it, in order.
  std::array<std::vector<uint32_t>, 256> by_first_;
  // Whether some prefix starts with that byte, and with that pair of bytes (first * 256 +
  // second): most bytes of a text are passed over on these two looks.
  std::array<bool, 256> starts_{};
  std::bitset<256 * 256> second_;
};

// The built-in prefixes followed by the extra ones: trimmed, empties and repeats dropped, then
// sorted stably by length, longest first. Passing Prefixes() of a redactor back in gives an
// equal redactor.
TextRedactor NewText(const std::vector<std::string>& extra);

// Whether a meta key of a "secret" item may keep its (redacted) value. Case matters.
bool SecretMetaAllowed(std::string_view key);

// Whether a meta key names a secret on any item: its lower-cased form contains "token",
// "password", "secret", "credential" or "value".
bool SensitiveMetaKey(std::string_view key);

// A key through the redactor; when that cut something, "#" and a digest of the whole key in two
// groups of five hexadecimal digits follow, so that keys differing only in a token stay apart.
// A key with nothing to cut, or one already redacted, comes back unchanged.
std::string RedactKey(const TextRedactor& redactor, std::string_view key);

// The item redaction: name, path and target through the redactor, the key through RedactKey;
// sensitive meta values (and, on a "secret" item, every value whose key SecretMetaAllowed
// refuses) become "[redacted]", other meta values go through the redactor. Every other field is
// copied.
inventory::Item RedactItem(const TextRedactor& redactor, const inventory::Item& item);

}  // namespace corvane::redact
