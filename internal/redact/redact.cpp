#include "internal/redact/redact.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/base/crypto.h"
#include "internal/base/strings.h"

namespace corvane::redact {
namespace {

constexpr std::string_view kGitHubFine[] = {"github_pat_"};
constexpr std::string_view kGitHubToken[] = {"ghp_"};
constexpr std::string_view kGitHubOAuth[] = {"gho_"};
constexpr std::string_view kGitHubUser[] = {"ghu_"};
constexpr std::string_view kGitHubServer[] = {"ghs_"};
constexpr std::string_view kGitHubRefresh[] = {"ghr_"};
constexpr std::string_view kAWSKey[] = {"AKIA"};
constexpr std::string_view kAWSTemp[] = {"ASIA"};
// Bot, workspace-app, user, refresh and legacy session tokens: the pattern's xox[baprs]-.
constexpr std::string_view kSlack[] = {"xoxb-", "xoxa-", "xoxp-", "xoxr-", "xoxs-"};
constexpr std::string_view kSecretKey[] = {"sk-"};

// The vendors' published prefixes.
constexpr TokenDetector kDetectors[] = {
    {"github_fine_grained",
     "github_pat_",
     "github_pat_[A-Za-z0-9_]{22,255}",
     {0, 6, 7},
     kGitHubFine},
    {"github_token", "ghp_", "ghp_[A-Za-z0-9]{36,255}", {0, 1, 3}, kGitHubToken},
    {"github_oauth", "gho_", "gho_[A-Za-z0-9]{36,255}", {0, 1, 3}, kGitHubOAuth},
    {"github_user_token", "ghu_", "ghu_[A-Za-z0-9]{36,255}", {0, 1, 3}, kGitHubUser},
    {"github_server_token", "ghs_", "ghs_[A-Za-z0-9]{36,255}", {0, 1, 3}, kGitHubServer},
    {"github_refresh_token", "ghr_", "ghr_[A-Za-z0-9]{36,255}", {0, 1, 3}, kGitHubRefresh},
    {"aws_access_key", "AKIA", "\\bAKIA[A-Z0-9]{16}\\b", {0, 2, 3}, kAWSKey},
    {"aws_temp_key", "ASIA", "\\bASIA[A-Z0-9]{16}\\b", {0, 2, 3}, kAWSTemp},
    {"slack_token", "xox", "xox[baprs]-[A-Za-z0-9-]{10,250}", {0, 1, 2}, kSlack},
    {"api_secret_key", "sk-", "\\bsk-[A-Za-z0-9_-]{20,250}", {0, 1, 2}, kSecretKey},
    {"private_key",
     "PRIVATE KEY-----",
     "-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----",
     {8, 10, 11},
     {}},
};

// Prefixes of services the scan has no detector for, by service and kind.
constexpr std::string_view kRedactOnly[] = {
    "glpat-",    // GitLab personal access token
    "xapp-",     // Slack app-level token
    "sk_live_",  // Stripe live secret key
    "sk_test_",  // Stripe test secret key
    "rk_live_",  // Stripe live restricted key
    "sk-ant-",   // Anthropic API key
    "sk-proj-",  // OpenAI project API key
    "AIza",      // Google API key
    "ya29.",     // Google OAuth 2.0 access token
    "npm_",      // npm access token
    "pypi-",     // PyPI API token
    "dop_v1_",   // DigitalOcean personal access token
    "SG.",       // SendGrid API key
    "hf_",       // Hugging Face access token
};

const std::vector<std::string> kBuiltin = [] {
  std::vector<std::string> all;
  for (const TokenDetector& d : kDetectors)
    all.insert(all.end(), d.token_prefixes.begin(), d.token_prefixes.end());
  all.insert(all.end(), std::begin(kRedactOnly), std::end(kRedactOnly));
  return all;
}();

constexpr std::string_view kSafeSecretMeta[] = {
    "type",  "prefix",  "area", "line",    "age_days", "modified",
    "count", "partial", "tool", "storage", "mode",
};

constexpr std::string_view kSensitiveWords[] = {"token", "password", "secret", "credential",
                                                "value"};

constexpr size_t kMinBody = 6;

constexpr bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
constexpr bool IsTokenChar(unsigned char c) {
  return IsAlnum(c) || c == '_' || c == '.' || c == '-' || c == '+' || c == '/' || c == '=';
}
constexpr bool IsLabelChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kLabelTail = "PRIVATE KEY";
// OpenPGP armour (RFC 4880) names its secret-key blocks "PGP PRIVATE KEY BLOCK".
constexpr std::string_view kBlockTail = "PRIVATE KEY BLOCK";
constexpr std::string_view kDashes = "-----";

// When text at pos holds an encapsulation line opened by `open` whose label ends with
// PRIVATE KEY (or PRIVATE KEY BLOCK), the position just after its closing dashes; npos
// otherwise.
size_t KeyLineEnd(std::string_view text, size_t pos, std::string_view open) {
  if (text.compare(pos, open.size(), open) != 0) return std::string_view::npos;
  size_t p = pos + open.size();
  size_t label_start = p;
  while (p < text.size() && IsLabelChar(static_cast<unsigned char>(text[p]))) ++p;
  std::string_view label = text.substr(label_start, p - label_start);
  if (!label.ends_with(kLabelTail) && !label.ends_with(kBlockTail)) return std::string_view::npos;
  if (text.compare(p, kDashes.size(), kDashes) != 0) return std::string_view::npos;
  return p + kDashes.size();
}

// The nearest END line of a private key at or after pos: the position after it, or npos.
size_t FindKeyEnd(std::string_view text, size_t pos) {
  while ((pos = text.find(kEnd, pos)) != std::string_view::npos) {
    size_t end = KeyLineEnd(text, pos, kEnd);
    if (end != std::string_view::npos) return end;
    pos += 1;
  }
  return std::string_view::npos;
}

// The nearest BEGIN line of a private key at or after pos, or npos.
size_t FindKeyBegin(std::string_view text, size_t pos) {
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    if (KeyLineEnd(text, pos, kBegin) != std::string_view::npos) return pos;
    pos += 1;
  }
  return std::string_view::npos;
}

// Each private-key block becomes its BEGIN line, a space and "[redacted]".
std::string RedactKeyBlocks(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  const std::string marker = std::string(" ") + std::string(kRedacted);
  // Once no END line follows some position, none follows any later one: remembering that keeps
  // a text full of already-redacted blocks linear.
  size_t no_end_from = std::string_view::npos;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    size_t line_end = KeyLineEnd(text, pos, kBegin);
    if (line_end == std::string_view::npos) {
      pos += 1;
      continue;
    }
    size_t block_end = std::string_view::npos;
    if (line_end < no_end_from) {
      block_end = FindKeyEnd(text, line_end);
      if (block_end == std::string_view::npos) no_end_from = line_end;
    }
    if (block_end != std::string_view::npos) {
      // An END line left before the next key block would close this one again on a second
      // pass: the block runs to the last of them, so that redacting twice changes nothing.
      const std::string_view upto = text.substr(0, FindKeyBegin(text, block_end));
      for (size_t e; (e = FindKeyEnd(upto, block_end)) != std::string_view::npos;) block_end = e;
    }
    if (block_end == std::string_view::npos && text.compare(line_end, marker.size(), marker) == 0) {
      // Already redacted and no END line follows: keep what comes after it instead of
      // dropping the rest of the text on a second pass.
      pos = line_end + marker.size();
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, line_end - copied));
    out.append(marker);
    copied = block_end == std::string_view::npos ? text.size() : block_end;
    pos = copied;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::span<const TokenDetector> TokenDetectors() { return kDetectors; }

const std::vector<std::string>& BuiltinTokenPrefixes() { return kBuiltin; }

TextRedactor::TextRedactor() : TextRedactor(NewText({})) {}

TextRedactor::TextRedactor(std::vector<std::string> prefixes) : prefixes_(std::move(prefixes)) {
  for (size_t i = 0; i < prefixes_.size(); ++i) {
    const auto first = static_cast<unsigned char>(prefixes_[i][0]);
    by_first_[first].push_back(static_cast<uint32_t>(i));
    starts_[first] = true;
    // A one-byte prefix matches whatever follows it.
    const int second = prefixes_[i].size() > 1 ? static_cast<unsigned char>(prefixes_[i][1]) : -1;
    for (int b = 0; b < 256; ++b) {
      if (second < 0 || b == second) second_[first * 256 + b] = true;
    }
  }
}

TextRedactor NewText(const std::vector<std::string>& extra) {
  std::vector<std::string> all;
  all.reserve(kBuiltin.size() + extra.size());
  auto add = [&](std::string_view p) {
    p = TrimSpace(p);
    if (p.empty()) return;
    if (std::find(all.begin(), all.end(), p) != all.end()) return;
    all.emplace_back(p);
  };
  for (const auto& p : kBuiltin) add(p);
  for (const auto& p : extra) add(p);
  // Longest first; equal lengths keep their order (the index breaks ties).
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (all[a].size() != all[b].size()) return all[a].size() > all[b].size();
    return a < b;
  });
  std::vector<std::string> sorted;
  sorted.reserve(all.size());
  for (size_t i : order) sorted.push_back(std::move(all[i]));
  return TextRedactor(std::move(sorted));
}

namespace {

constexpr bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsNameChar(unsigned char c) { return IsAlnum(c) || c == '_' || c == '-'; }

// Whether a flag or variable name says that its value is a secret: one of its words (split at
// "-" and "_", any case) is or ends with password, passwd, secret, token or apikey
// ("PGPASSWORD"), or two are api and key.
bool SecretName(std::string_view name) {
  if (name.size() < 3) return false;  // no secret word is shorter
  std::string_view prev;
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = i;
    while (j < name.size() && name[j] != '-' && name[j] != '_') ++j;
    std::string_view word = name.substr(i, j - i);
    auto ends = [&](std::string_view w) {
      return word.size() >= w.size() && EqualFold(word.substr(word.size() - w.size()), w);
    };
    if (ends("password") || ends("passwd") || ends("secret") || ends("token") || ends("apikey") ||
        (EqualFold(prev, "api") && EqualFold(word, "key"))) {
      return true;
    }
    if (!word.empty()) prev = word;
    i = j + 1;
  }
  return false;
}

// Whether the text may hold a secret-named flag at all: every secret word contains "pass",
// "secr", "toke" or "key" in some case. Letters are folded by setting bit 5, which folds a few
// other bytes onto letters too; a false hit only costs the full pass.
bool MayHoldSecretName(std::string_view text) {
  if constexpr (std::endian::native != std::endian::little) return true;  // words read as below
  const size_t n = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto folded = [&](size_t i, size_t len) {
    uint32_t w = 0;
    std::memcpy(&w, p + i, len);
    return w | (0x20202020u >> (8 * (4 - len)));
  };
  constexpr uint32_t kPass = 0x73736170, kSecr = 0x72636573, kToke = 0x656b6f74, kKey = 0x79656b;
  auto hit = [&](size_t i) {
    if (i + 3 > n) return false;
    if (folded(i, 3) == kKey) return true;
    if (i + 4 > n) return false;
    uint32_t w = folded(i, 4);
    return w == kPass || w == kSecr || w == kToke;
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: only where a folded byte is p, s, t or k can a word start.
  const __m128i bit5 = _mm_set1_epi8(0x20);
  const __m128i lp = _mm_set1_epi8('p'), ls = _mm_set1_epi8('s'), lt = _mm_set1_epi8('t'),
                lk = _mm_set1_epi8('k');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), bit5);
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lp), _mm_cmpeq_epi8(v, ls)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, lk)));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(m));
    while (bits != 0) {
      if (hit(i + static_cast<size_t>(__builtin_ctz(bits)))) return true;
      bits &= bits - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    if (hit(i)) return true;
  }
  return false;
}

// "--password hunter2", "--password=hunter2" and "PASSWORD=hunter2": the value becomes
// "[redacted]" as a token's body does. Values are cut at white space.
// Redact has already checked that a secret word may be there.
std::string RedactSecretFlags(std::string_view text) {
  std::string out;
  size_t copied = 0;
  bool value_next = false;  // the previous word was a secret flag without "="
  size_t i = 0;
  const size_t n = text.size();
  auto replace = [&](size_t from, size_t to) {
    // A value already cut (a token keeps its prefix, "ghp_[redacted]") stays as it is.
    if (text.substr(from, to - from).find(kRedacted) != std::string_view::npos) return;
    out.append(text.substr(copied, from - copied));
    out.append(kRedacted);
    copied = to;
  };
  while (i < n) {
    if (IsSpace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && !IsSpace(static_cast<unsigned char>(text[end]))) ++end;
    std::string_view word = text.substr(i, end - i);
    const bool dashed = word.starts_with('-');
    if (value_next && !dashed && !EqualFold(word, "bearer")) {
      // "--token Bearer abc": the scheme stays for the credential pass to cut what follows.
      replace(i, end);
      value_next = false;
      i = end;
      continue;
    }
    value_next = false;
    size_t name_start = 0;
    while (name_start < word.size() && word[name_start] == '-' && name_start < 2) ++name_start;
    size_t name_end = name_start;
    while (name_end < word.size() && IsNameChar(static_cast<unsigned char>(word[name_end]))) {
      ++name_end;
    }
    std::string_view name = word.substr(name_start, name_end - name_start);
    if (SecretName(name)) {
      if (name_end < word.size() && word[name_end] == '=') {
        if (name_end + 1 < word.size()) replace(i + name_end + 1, end);
      } else if (name_end == word.size() && dashed) {
        value_next = true;
      }
    }
    i = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// Copies a text while replacing some of its spans with "[redacted]"; a span that already holds
// it stays as it is, so that a second pass changes nothing.
class Cutter {
 public:
  explicit Cutter(std::string_view text) : text_(text) {}
  void Cut(size_t from, size_t to) {
    if (from >= to || from < copied_) return;
    if (text_.substr(from, to - from).find(kRedacted) != std::string_view::npos) return;
    out_.append(text_.substr(copied_, from - copied_));
    out_.append(kRedacted);
    copied_ = to;
  }
  bool Cutting() const { return copied_ != 0; }
  std::string Done() {
    if (copied_ == 0) return std::string(text_);
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  size_t copied_ = 0;
};

constexpr bool EndsValue(unsigned char c) {
  return IsSpace(c) || c == '"' || c == '\'' || c == '`' || c == ',' || c == ';';
}

// The end of a value starting at pos: the first space, quote, comma or semicolon.
size_t ValueEnd(std::string_view text, size_t pos) {
  while (pos < text.size() && !EndsValue(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

size_t SkipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

// "scheme://user:password@host": the password.
void CutURLPasswords(std::string_view text, Cutter& cut) {
  for (size_t pos = text.find("://"); pos != std::string_view::npos;
       pos = text.find("://", pos + 3)) {
    const size_t start = pos + 3;
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
           !EndsValue(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    const std::string_view authority = text.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    cut.Cut(start + colon + 1, start + at);
  }
}

constexpr std::string_view kAuth = "authorization:", kBearer = "bearer";

// Whether a header or a bearer scheme starts at i: "Authorization:", or "Bearer" and a blank.
bool AuthorizationAt(std::string_view text, size_t i, bool* header) {
  if (i > 0 && IsAlnum(static_cast<unsigned char>(text[i - 1]))) return false;
  const unsigned char c = static_cast<unsigned char>(text[i]) | 0x20;
  *header = c == 'a' && EqualFold(text.substr(i, kAuth.size()), kAuth);
  if (*header) return true;
  return c == 'b' && EqualFold(text.substr(i, kBearer.size()), kBearer) &&
         SkipBlanks(text, i + kBearer.size()) > i + kBearer.size();
}

// "Authorization: Basic …", "Authorization: Bearer …" and a bare "Bearer …": the credentials.
void CutAuthorizations(std::string_view text, Cutter& cut) {
  for (size_t i = 0; i < text.size(); ++i) {
    bool header;
    if (!AuthorizationAt(text, i, &header)) continue;
    size_t value;
    if (header) {
      value = SkipBlanks(text, i + kAuth.size());
      size_t scheme_end = value;
      while (scheme_end < text.size() && IsAlnum(static_cast<unsigned char>(text[scheme_end]))) {
        ++scheme_end;
      }
      // A scheme followed by its credentials; otherwise the whole value is the credential.
      const size_t after = SkipBlanks(text, scheme_end);
      if (after > scheme_end && after < text.size() &&
          !EndsValue(static_cast<unsigned char>(text[after]))) {
        value = after;
      }
    } else {
      value = SkipBlanks(text, i + kBearer.size());
    }
    // A second header or scheme where the value would be is looked at in its own right, so
    // that it cannot shield what follows it.
    bool ignored;
    if (value < text.size() && AuthorizationAt(text, value, &ignored)) {
      i = value - 1;
      continue;
    }
    const size_t end = ValueEnd(text, value);
    cut.Cut(value, end);
    i = std::max(i, end);
  }
}

// Whether a command word runs a tool that takes its password glued to "-p": the MySQL and
// MariaDB clients and sshpass.
bool GluedPasswordTool(std::string_view word) {
  const size_t slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return word.starts_with("mysql") || word.starts_with("mariadb") || word == "sshpass";
}

// "mysql -uroot -pPASS", "sshpass -pPASS ssh host": the password after "-p".
void CutGluedPasswords(std::string_view text, Cutter& cut) {
  bool tool = false;
  for (size_t i = 0; i < text.size();) {
    if (IsSpace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsSpace(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view word = text.substr(i, end - i);
    if (GluedPasswordTool(word)) {
      tool = true;
    } else if (tool && word.size() > 2 && word.starts_with("-p") &&
               !SecretName(word.substr(1, word.find('=') - 1))) {
      // "-password x" is a secret-named flag, whose value the flag pass cuts.
      cut.Cut(i + 2, end);
    }
    i = end;
  }
}

// Whether the word, given in lower case, occurs in the text in any case.
bool ContainsFold(std::string_view text, std::string_view word) {
  const char lo = word[0], up = static_cast<char>(lo - 'a' + 'A');
  size_t a = text.find(lo), b = text.find(up);
  while (a != text.npos || b != text.npos) {
    const size_t i = std::min(a, b);
    if (EqualFold(text.substr(i, word.size()), word)) return true;
    if (i == a) {
      a = text.find(lo, a + 1);
    } else {
      b = text.find(up, b + 1);
    }
  }
  return false;
}

// Whether "authorization:" occurs in any case: looked for from its colon, rare in prose.
bool ContainsAuthorization(std::string_view text) {
  constexpr std::string_view kName = kAuth.substr(0, kAuth.size() - 1);
  for (size_t p = text.find(':', kName.size()); p != text.npos; p = text.find(':', p + 1)) {
    if (EqualFold(text.substr(p - kName.size(), kName.size()), kName)) return true;
  }
  return false;
}

// Runs one form over the text when its gate holds; the text itself comes back when nothing was
// cut, so that most texts are never copied.
std::string Apply(std::string text, bool wanted, void (*form)(std::string_view, Cutter&)) {
  if (!wanted) return text;
  Cutter c(text);
  form(text, c);
  if (!c.Cutting()) return text;
  return c.Done();
}

// "mysql -pPASS", gated by plain searches so that most texts pass on a few scans of their bytes.
std::string RedactGluedPasswords(std::string text) {
  const bool glued = text.find("-p") != text.npos &&
                     (text.find("mysql") != text.npos || text.find("mariadb") != text.npos ||
                      text.find("sshpass") != text.npos);
  return Apply(std::move(text), glued, CutGluedPasswords);
}

// The URL and Authorization forms, gated likewise; each form gets its own pass over the
// previous result, as one cutter walks forward only.
std::string RedactCredentials(std::string text) {
  const bool url = text.find("://") != text.npos && text.find('@') != text.npos;
  text = Apply(std::move(text), url, CutURLPasswords);
  const bool auth = ContainsFold(text, kBearer) || ContainsAuthorization(text);
  return Apply(std::move(text), auth, CutAuthorizations);
}

}  // namespace

std::string TextRedactor::Redact(std::string_view input) const {
  // The forms that read a name (a tool's, a flag's) go before those that may cut a name as a
  // value: "Authorization: x --password y" must keep "--password" until its value is gone.
  std::string out = RedactGluedPasswords(Tokens(input));
  if (MayHoldSecretName(out)) out = RedactSecretFlags(out);
  return RedactCredentials(std::move(out));
}

std::string TextRedactor::Tokens(std::string_view input) const {
  if (input.empty()) return std::string();
  std::string keyless;
  if (input.find(kBegin) != std::string_view::npos) {
    keyless = RedactKeyBlocks(input);
    input = keyless;
  }

  std::string out;
  size_t copied = 0;  // input[0, copied) is already in out
  const size_t n = input.size();
  size_t i = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  static constexpr auto kAlnum = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = IsAlnum(static_cast<unsigned char>(c));
    return t;
  }();
  while (i < n) {
    // A token starts only after a byte that is no letter or digit: most bytes fail that look.
    // "_" is no boundary of a word but is one of a token ("MY_ghp_…", "key_AKIA…").
    if (i > 0 && kAlnum[bytes[i - 1]]) {
      ++i;
      continue;
    }
    const unsigned char c = bytes[i];
    if (!starts_[c] || (i + 1 < n && !second_[c * 256 + bytes[i + 1]])) {
      ++i;
      continue;
    }
    const auto& candidates = by_first_[c];
    // Longest matching prefix first; when its body is too short, a shorter matching prefix
    // with a body of token length still counts, so "sk-ant-abc" cannot hide an "sk-" token.
    size_t first_end = std::string_view::npos;  // end of the short body of the first match
    bool redacted = false;
    for (uint32_t idx : candidates) {
      const std::string& p = prefixes_[idx];
      if (p.size() > n - i || input.compare(i, p.size(), p) != 0) continue;
      size_t body_start = i + p.size();
      size_t j = body_start;
      while (j < n && IsTokenChar(static_cast<unsigned char>(input[j]))) ++j;
      if (j - body_start >= kMinBody && !OpenSSHName(input, i, j)) {
        if (out.empty()) out.reserve(n);
        out.append(input.substr(copied, body_start - copied));
        out.append(kRedacted);
        copied = j;
        i = j;
        redacted = true;
        break;
      }
      if (first_end == std::string_view::npos) first_end = j;
    }
    if (redacted) continue;
    // No prefix here, or only short bodies: nothing is sought inside the short body.
    i = first_end == std::string_view::npos ? i + 1 : std::max(first_end, i + 1);
  }
  if (copied == 0) return keyless.empty() ? std::string(input) : std::move(keyless);
  out.append(input.substr(copied));
  return out;
}

bool SecretMetaAllowed(std::string_view key) {
  return std::find(std::begin(kSafeSecretMeta), std::end(kSafeSecretMeta), key) !=
         std::end(kSafeSecretMeta);
}

bool SensitiveMetaKey(std::string_view key) {
  std::string lower = ToLower(key);
  for (std::string_view w : kSensitiveWords) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string RedactKey(const TextRedactor& redactor, std::string_view key) {
  std::string out = redactor.Redact(key);
  if (out == key) return out;
  // Two keys that differ only in what was cut would now be one: a digest of the whole key keeps
  // them apart. Its groups of five are too short to be a token body, whatever the prefixes, so
  // redacting the result again leaves it as it is.
  const std::string sum = Sha256Hex(key);
  out += '#';
  out.append(sum, 0, 5);
  out += ':';
  out.append(sum, 5, 5);
  return out;
}

inventory::Item RedactItem(const TextRedactor& redactor, const inventory::Item& item) {
  inventory::Item out = item;
  out.name = redactor.Redact(item.name);
  out.path = redactor.Redact(item.path);
  out.target = redactor.Redact(item.target);
  out.key = RedactKey(redactor, item.key);
  const bool secret = item.kind == "secret";
  for (auto& [key, value] : out.meta) {
    if (SensitiveMetaKey(key) || (secret && !SecretMetaAllowed(key))) {
      value = std::string(kRedacted);
    } else {
      value = redactor.Redact(value);
    }
  }
  return out;
}

}  // namespace corvane::redact
