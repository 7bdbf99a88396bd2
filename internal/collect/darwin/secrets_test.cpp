#include "internal/collect/darwin/secrets.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/crypto.h"

namespace corvane::collect::darwin {
namespace {

// Test tokens are put together here so that no token-shaped literal sits in the tree.
std::string Rep(std::string_view unit, size_t n) {
  std::string s;
  while (s.size() < n) s += unit;
  return s.substr(0, n);
}
std::string Tok(std::string_view a, std::string_view b, std::string_view body, size_t n) {
  return std::string(a) + std::string(b) + Rep(body, n);
}

TEST(Scanner, BuiltinAndCustomDetectors) {
  EXPECT_EQ(NewScanner({}).Detectors().size(), 11u);
  auto s = NewScanner({"ab", "  my.co+  ", "xyz"});
  ASSERT_EQ(s.Detectors().size(), 13u);
  EXPECT_EQ(s.Detectors()[11].typ, "custom:my.co+");
  EXPECT_EQ(s.Detectors()[11].prefix, "my.co+");
  EXPECT_EQ(s.Detectors()[12].typ, "custom:xyz");
  for (const auto& d : s.Detectors()) EXPECT_TRUE(d.re->ok()) << d.typ;
}

TEST(Scanner, DetectorTable) {
  struct Case {
    std::string name;
    std::string line;
    std::string type;   // empty: no finding
    std::string match;  // the value expected to be matched
  };
  const std::string gh36 = Rep("aB3", 36);
  const std::string aws16 = Rep("Q7", 16);
  const std::vector<Case> cases = {
      {"fine-grained", "t=" + Tok("github", "_pat_", "Ab_9", 22), "github_fine_grained",
       Tok("github", "_pat_", "Ab_9", 22)},
      {"fine-grained too short", Tok("github", "_pat_", "Ab_9", 21), "", ""},
      {"classic", "export T=" + Tok("gh", "p_", gh36, 36) + " ", "github_token",
       Tok("gh", "p_", gh36, 36)},
      {"classic 35 chars", Tok("gh", "p_", gh36, 35), "", ""},
      {"classic stops at underscore", Tok("gh", "p_", gh36, 40) + "_zz", "github_token",
       Tok("gh", "p_", gh36, 40)},
      {"classic capped at 255", Tok("gh", "p_", gh36, 300), "github_token",
       Tok("gh", "p_", gh36, 255)},
      {"oauth", Tok("gh", "o_", gh36, 36), "github_oauth", Tok("gh", "o_", gh36, 36)},
      {"user", Tok("gh", "u_", gh36, 36), "github_user_token", Tok("gh", "u_", gh36, 36)},
      {"server", Tok("gh", "s_", gh36, 36), "github_server_token", Tok("gh", "s_", gh36, 36)},
      {"refresh", Tok("gh", "r_", gh36, 36), "github_refresh_token", Tok("gh", "r_", gh36, 36)},
      {"aws long-term", "key=" + Tok("AK", "IA", aws16, 16), "aws_access_key",
       Tok("AK", "IA", aws16, 16)},
      {"aws followed by a letter", Tok("AK", "IA", aws16, 16) + "X", "", ""},
      {"aws preceded by a letter", "X" + Tok("AK", "IA", aws16, 16), "", ""},
      {"aws lower case", Tok("AK", "IA", "q7", 16), "", ""},
      {"aws temporary", Tok("AS", "IA", aws16, 16) + ",", "aws_temp_key",
       Tok("AS", "IA", aws16, 16)},
      {"slack", Tok("xo", "xb-", "12-ab", 20), "slack_token", Tok("xo", "xb-", "12-ab", 20)},
      {"slack wrong kind", Tok("xo", "xq-", "12-ab", 20), "", ""},
      {"slack 9 chars", Tok("xo", "xp-", "12ab", 9), "", ""},
      {"api key", "\"" + Tok("sk", "-", "pr0j_x-", 48) + "\"", "api_secret_key",
       Tok("sk", "-", "pr0j_x-", 48)},
      {"api key inside a word", "ask-" + Rep("a", 30), "", ""},
      {"api key 19 chars", Tok("sk", "-", "a", 19), "", ""},
      {"private key", "-----BEGIN RSA PRIVATE KEY-----", "private_key",
       "-----BEGIN RSA PRIVATE KEY-----"},
      {"encrypted private key", "x -----BEGIN ENCRYPTED PRIVATE KEY-----", "private_key",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
      {"plain private key", "-----BEGIN PRIVATE KEY-----", "private_key",
       "-----BEGIN PRIVATE KEY-----"},
      {"public key", "-----BEGIN PUBLIC KEY-----", "", ""},
      {"custom literal dot", "my.co+" + Rep("Z_-9", 16), "custom:my.co+",
       "my.co+" + Rep("Z_-9", 16)},
      {"custom dot is no wildcard", "myXco+" + Rep("Z", 20), "", ""},
      {"custom 15 chars", "my.co+" + Rep("Z", 15), "", ""},
      {"custom capped at 250", "my.co+" + Rep("Z", 300), "custom:my.co+", "my.co+" + Rep("Z", 250)},
  };
  auto s = NewScanner({"my.co+"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = s.Scan(c.line);
    if (c.type.empty()) {
      EXPECT_TRUE(got.empty()) << got.front().Type;
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Type, c.type);
    EXPECT_EQ(got[0].Hash, Sha256Hex(c.match).substr(0, 12));
    EXPECT_EQ(got[0].Prefix, MaskValue(c.match));
    EXPECT_EQ(got[0].Line, 1);
    EXPECT_EQ(got[0].Count, 1);
  }
}

TEST(Scanner, LinesCountsAndOrder) {
  auto s = NewScanner({});
  std::string a = Tok("gh", "p_", "k9", 40);
  std::string b = Tok("gh", "p_", "m8", 40);
  std::string aws = Tok("AK", "IA", "Z9", 16);
  std::string text =
      "one\r\ntwo\n" + a + "\n" + aws + " " + b + "\n5\n6\n7\n8\nx " + a + " " + a + "\n" + aws;
  auto got = s.Scan(text);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Type, "github_token");
  EXPECT_EQ(got[0].Line, 3);
  EXPECT_EQ(got[0].Count, 3);
  EXPECT_EQ(got[1].Type, "aws_access_key");  // line 4, sorted by type
  EXPECT_EQ(got[1].Line, 4);
  EXPECT_EQ(got[1].Count, 2);
  EXPECT_EQ(got[2].Type, "github_token");
  EXPECT_EQ(got[2].Line, 4);
  EXPECT_EQ(got[2].Hash, Sha256Hex(b).substr(0, 12));

  // One value under two types gives one finding per type.
  auto two = NewScanner({"ghp_"}).Scan(a);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].Type, "custom:ghp_");
  EXPECT_EQ(two[1].Type, "github_token");

  // Long random text without any prefix, invalid UTF-8 and a value split across lines.
  std::string noise = Rep("Qz8\xff\xc3", 100000) + Tok("gh", "p_", "k", 20) + "\n" + Rep("k", 20);
  EXPECT_FALSE(s.Prefilter(Rep("Qz8\xff", 1000)));
  EXPECT_TRUE(s.Scan(noise).empty());
  EXPECT_TRUE(s.Scan("").empty());
}

// OpenSSH's names of security-key types are no API keys, though they begin like one.
TEST(Scanner, OpenSSHNamesAreNoSecrets) {
  auto s = NewScanner({});
  const std::string names =
      "ssh -o PubkeyAcceptedAlgorithms=+sk-ecdsa-sha2-nistp256-cert-v01@openssh.com,"
      "webauthn-sk-ecdsa-sha2-nistp256@openssh.com,sk-ssh-ed25519-cert-v01@openssh.com host\n";
  EXPECT_TRUE(s.Scan(names).empty());
  // A key of random letters stays one, whatever follows it.
  const std::string key = Tok("sk", "-", "Ab", 40);
  auto got = s.Scan(names + "x " + key + "@openssh.com\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Type, "api_secret_key");
  EXPECT_EQ(got[0].Line, 2);
}

// The plain reading of the scan: every line, every detector whose prefix the line holds, every
// match. The one-pass filter must find the same, at any alignment and up to the last byte.
std::vector<Finding> PlainScan(const Scanner& s, std::string_view data) {
  std::vector<Finding> out;
  std::map<std::string, size_t> index;
  int64_t line_no = 0;
  for (size_t start = 0; start <= data.size(); line_no++) {
    size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(start, end - start);
    for (const auto& d : s.Detectors()) {
      if (::memmem(line.data(), line.size(), d.prefix.data(), d.prefix.size()) == nullptr) {
        continue;
      }
      re2::StringPiece m;
      size_t at = 0;
      while (at < line.size() && d.re->Match(line, at, line.size(), re2::RE2::UNANCHORED, &m, 1)) {
        std::string v(m.data(), m.size());
        size_t next = static_cast<size_t>(m.data() - line.data()) + m.size();
        if (OpenSSHName(line, next - m.size(), next)) {
          at = next > at ? next : at + 1;
          continue;
        }
        std::string hash = Sha256Hex(v).substr(0, 12);
        auto [it, fresh] = index.try_emplace(d.typ + hash, out.size());
        if (fresh) {
          out.push_back({d.typ, MaskValue(v), hash, line_no + 1, 1});
        } else {
          out[it->second].Count++;
        }
        at = next > at ? next : at + 1;
      }
    }
    start = end + 1;
  }
  return out;
}

TEST(Scanner, OnePassFindsWhatEveryLineAndPrefixWould) {
  auto s = NewScanner({"my.co+", "zq-"});
  const std::vector<std::string> pieces = {"gh",
                                           "p_",
                                           "o_",
                                           "u_",
                                           "s_",
                                           "r_",
                                           std::string("github") + "_pat_",
                                           "AK",
                                           "AS",
                                           "IA",
                                           "xo",
                                           "xb-",
                                           "sk-",
                                           "-----BEGIN ",
                                           "RSA ",
                                           "PRIVATE KEY-----",
                                           "my.co+",
                                           "zq-",
                                           "\n",
                                           "\r\n",
                                           " ",
                                           "\0",
                                           "\xff",
                                           "get_",
                                           "task-",
                                           "@openssh.com"};
  std::mt19937 rng(11);
  auto filler = [&rng](size_t n) {
    static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
    std::string f;
    for (size_t i = 0; i < n; i++) f += alnum[rng() % 63];
    return f;
  };
  int with_findings = 0;
  for (int round = 0; round < 3000; round++) {
    std::string data;
    size_t parts = rng() % 40;
    for (size_t k = 0; k < parts; k++) {
      data += rng() % 2 ? pieces[rng() % pieces.size()] : filler(rng() % 45);
    }
    auto key = [](const Finding& f) {
      return std::make_tuple(f.Line, f.Type, f.Hash, f.Prefix, f.Count);
    };
    auto got = s.Scan(data), want = PlainScan(s, data);
    std::vector<decltype(key(got[0]))> g, w;
    for (const auto& f : got) g.push_back(key(f));
    for (const auto& f : want) w.push_back(key(f));
    std::sort(g.begin(), g.end());
    std::sort(w.begin(), w.end());
    ASSERT_EQ(g, w) << testing::PrintToString(data);
    bool any = false;
    for (const auto& d : s.Detectors()) {
      any |= ::memmem(data.data(), data.size(), d.prefix.data(), d.prefix.size()) != nullptr;
    }
    ASSERT_EQ(s.Prefilter(data), any) << testing::PrintToString(data);
    with_findings += !got.empty();
  }
  EXPECT_GT(with_findings, 300);  // the cases exercise matches, not only misses

  // Long stretches between prefixes: the line numbers still come out right.
  const std::string tok = std::string("gh") + "p_" + filler(40);
  for (size_t gap : {1u, 63u, 4096u, 100000u}) {
    SCOPED_TRACE(gap);
    std::string data;
    for (int k = 0; k < 5; k++) data += std::string(gap, '\n') + filler(k) + " " + tok + "\r";
    auto got = s.Scan(data);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Line, static_cast<int64_t>(gap) + 1);
    EXPECT_EQ(got[0].Count, 5);
    std::string many = std::string(gap * 3, '\n') + tok;
    ASSERT_EQ(s.Scan(many).size(), 1u);
    EXPECT_EQ(s.Scan(many)[0].Line, static_cast<int64_t>(gap) * 3 + 1);
  }
}

TEST(MaskValue, FirstFourCharacters) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {Tok("gh", "p_", "x", 36), "ghp_\u2022\u2022\u2022\u2022"},
      {"abc", "abc\u2022\u2022\u2022\u2022"},
      {"", "\u2022\u2022\u2022\u2022"},
      {"\u00e9t\u00e9s-x", "\u00e9t\u00e9s\u2022\u2022\u2022\u2022"},
      {"\xff\xfe"
       "abcd",
       "\xff\xfe"
       "ab\u2022\u2022\u2022\u2022"},
      {"\xe2\x82", "\xe2\x82\u2022\u2022\u2022\u2022"},
      // Each byte of a form UTF-8 forbids counts alone: overlong, surrogate, above U+10FFFF,
      // a lead byte no sequence starts with, a sequence cut short.
      {"\xc0\x80xyz", "\xc0\x80xy\u2022\u2022\u2022\u2022"},
      {"\xe0\x80\x80xyz", "\xe0\x80\x80x\u2022\u2022\u2022\u2022"},
      {"\xed\xa0\x80xyz", "\xed\xa0\x80x\u2022\u2022\u2022\u2022"},
      {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80\u2022\u2022\u2022\u2022"},
      {"\xf5\x80\x80\x80x", "\xf5\x80\x80\x80\u2022\u2022\u2022\u2022"},
      {"\xf0\x9f\x98xyz", "\xf0\x9f\x98x\u2022\u2022\u2022\u2022"},
      {"\xf0\x9f\x98\x80xyzw", "\xf0\x9f\x98\x80xyz\u2022\u2022\u2022\u2022"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MaskValue(c.in), c.want);
  }
}

TEST(CredParsers, Table) {
  const std::string bullets = "\u2022\u2022\u2022\u2022";
  const std::string aws = Tok("AK", "IA", "Q7", 16), sts = Tok("AS", "IA", "Q7", 16);
  using Parser = std::vector<Cred> (*)(std::string_view);
  struct Case {
    std::string name;
    Parser parse;
    std::string data;
    std::vector<Cred> want;
  };
  const std::vector<Case> cases = {
      {"gh token on the host",
       ParseGHHosts,
       "github.com:\n  oauth_token: gho_abcdef\n  user: ann\n",
       {{"gh", "github.com", "gh_oauth", "file", "gho_" + bullets}}},
      {"gh token of a user",
       ParseGHHosts,
       "ghe.example.com:\n  users:\n    ann:\n      oauth_token: xyz123\n",
       {{"gh", "ghe.example.com", "gh_oauth", "file", "xyz1" + bullets}}},
      {"gh keychain",
       ParseGHHosts,
       "github.com:\n  user: ann\n  git_protocol: ssh\n",
       {{"gh", "github.com", "gh_oauth", "keychain", ""}}},
      {"gh malformed", ParseGHHosts, "github.com: [\n", {}},
      {"aws profiles",
       ParseAWSCredentials,
       "aws_access_key_id=zzzz1\n[ dev ]\n aws_access_key_id = " + aws +
           "\naws_secret_access_key = s3cr3t\n[tmp]\naws_access_key_id=" + sts + "\n",
       {{"aws", "", "aws_key", "file", "zzzz" + bullets},
        {"aws", "dev", "aws_permanent_key", "file", "AKIA" + bullets},
        {"aws", "tmp", "aws_temporary_key", "file", "ASIA" + bullets}}},
      {"aws secret only", ParseAWSCredentials, "[dev]\naws_secret_access_key = s3cr3t\n", {}},
      {"aws long line ends reading",
       ParseAWSCredentials,
       "aws_access_key_id=a1\n" + std::string(70000, 'x') + "\naws_access_key_id=b2\n",
       {{"aws", "", "aws_key", "file", "a1" + bullets}}},
      {"kube rules in order",
       ParseKubeconfig,
       "users:\n"
       "- name: t\n  user:\n    token: abcdefg\n    client-key-data: Zm9v\n"
       "- name: k\n  user:\n    client-key: /k.pem\n"
       "- name: p\n  user:\n    password: pw\n"
       "- name: e\n  user:\n    exec:\n      command: aws\n"
       "- name: n\n  user:\n    exec: null\n"
       "- name: f\n  user:\n    tokenFile: /t\n",
       {{"kubectl", "t", "kube_token", "file", "abcd" + bullets},
        {"kubectl", "k", "kube_client_key", "file", ""},
        {"kubectl", "p", "kube_password", "file", ""},
        {"kubectl", "e", "kube_exec", "external", ""},
        {"kubectl", "f", "kube_token_file", "file", ""}}},
      {"kube malformed", ParseKubeconfig, "users: {", {}},
      {"docker any case",
       ParseDockerConfig,
       R"({"auths":{"a.io":{"auth":"eA=="},"b.io":{},"c.io":{"IdentityToken":"t"}},"credsStore":"osxkeychain"})",
       {{"docker", "a.io", "docker_auth", "file", ""},
        {"docker", "c.io", "docker_auth", "file", ""}}},
      {"docker malformed", ParseDockerConfig, "{\"auths\":", {}},
      {"npm lines",
       ParseNpmrc,
       "; //x/:_authToken=nope\n# c\n//registry.npmjs.org/:_authToken=npm_abcdef\n"
       "//r.example/:_authToken=${NPM_TOKEN}\n_auth =\nregistry=https://r\n"
       "//s/:_password=cGFz\n",
       {{"npm", "//registry.npmjs.org/", "npm_token", "file", "npm_" + bullets},
        {"npm", "//r.example/", "npm_token", "env", ""},
        {"npm", "_auth", "npm_token", "file", bullets},
        {"npm", "//s/", "npm_token", "file", "cGFz" + bullets}}},
      {"netrc words",
       ParseNetrc,
       "machine api.example.com login ann password p4ss\ndefault password machine\nmachine",
       {{"netrc", "api.example.com", "netrc_password", "file", ""},
        {"netrc", "default", "netrc_password", "file", ""}}},
      {"netrc trailing password", ParseNetrc, "machine h password", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.parse(c.data), c.want);
  }
  EXPECT_EQ(ParseGcloudADC(R"({"TYPE":"service_account"})"), "service_account");
  EXPECT_EQ(ParseGcloudADC("[1]"), "");
  EXPECT_EQ(ParseGcloudADC("{"), "");
}

}  // namespace
}  // namespace corvane::collect::darwin
