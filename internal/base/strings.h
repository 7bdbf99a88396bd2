#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Go's strconv.Quote (the %q verb): double quotes, escapes, invalid bytes as \xNN.
std::string Quote(std::string_view s);
// The text as an AppleScript string literal: backslashes doubled, then quotes escaped.
std::string AppleScriptString(std::string_view text);

std::string_view TrimSpace(std::string_view s);
// Go's strings.Trim: without the leading and trailing bytes that are in cutset.
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool Contains(std::string_view s, std::string_view sub);

// Go's strings.Split: n+1 parts for n separators; an empty text gives one empty part.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Go's strings.Fields: runs of ASCII white space separate, none are kept.
std::vector<std::string> Fields(std::string_view s);
// Lines without their "\n" (and a "\r" before it); a final empty line is not reported.
std::vector<std::string_view> Lines(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// The first line of an error output: trimmed, cut before its first line feed, at most 200 bytes.
std::string FirstLine(std::string_view err);

// Decimal integers with std::from_chars: nullopt on anything but a whole number.
std::optional<int64_t> ParseInt(std::string_view s);

// Whether s is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF: the JSON serializer's own test); ValidUTF8 replaces each invalid byte with U+FFFD.
bool IsValidUTF8(std::string_view s);
std::string ValidUTF8(std::string_view s);
// Decodes the UTF-8 sequence at s[i] into *rune and answers its length; 0 when no well-formed
// sequence starts there (overlong forms, surrogates and values above U+10FFFF included).
size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune);

// Whether text[start, end) followed by "@openssh.com" is one of OpenSSH's own names of key
// types and algorithms ("sk-ssh-ed25519@openssh.com"): lower-case letters, digits and hyphens,
// then that suffix at the end of a word. Some begin like a token; none is a secret.
bool OpenSSHName(std::string_view text, size_t start, size_t end);

// The text made safe for a terminal or a log line: a line feed as \n (or kept, when asked),
// a carriage return as \r, the other C0 controls but tab and DEL as \xNN, the C1 controls
// as \u00NN and each invalid byte as \xNN; everything else, backslashes included, as it is.
std::string EscapeControls(std::string_view s, bool keep_line_feeds = false);

// Keeps at most max bytes of s and adds "…" when it cut; never splits a UTF-8 sequence.
std::string Truncate(std::string_view s, size_t max);

std::string HexEncode(std::string_view bytes);
std::optional<std::string> HexDecode(std::string_view hex);
// Standard Base64 with padding; nullopt on a text that is not.
std::string Base64Encode(std::string_view bytes);
// Appends Base64Encode(bytes) to out.
void AppendBase64(std::string& out, std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

// The hash of a text, for hash maps keyed by std::string that are searched with views.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace corvane
