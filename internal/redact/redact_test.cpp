#include "internal/redact/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::redact {
namespace {

// Token bodies are built at run time so that no scanner mistakes this file for a leak.
std::string Body(size_t n, char c = 'A') { return std::string(n, c); }

TEST(NewText, OrdersAndDeduplicates) {
  TextRedactor r = NewText({"  mytok_ ", "mytok_", "ghp_", "   ", "zz"});
  const auto& p = r.Prefixes();
  EXPECT_EQ(p.size(), BuiltinTokenPrefixes().size() + 2);
  EXPECT_EQ(p.front(), "github_pat_");
  for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i - 1].size(), p[i].size()) << i;
  EXPECT_EQ(std::count(p.begin(), p.end(), "mytok_"), 1);
  EXPECT_EQ(std::count(p.begin(), p.end(), "ghp_"), 1);
  // Equal lengths keep built-in order, extras after.
  auto pos = [&](std::string_view s) { return std::find(p.begin(), p.end(), s) - p.begin(); };
  EXPECT_LT(pos("ghp_"), pos("gho_"));
  EXPECT_LT(pos("AKIA"), pos("AIza"));
  EXPECT_LT(pos("hf_"), pos("zz"));
  EXPECT_EQ(p.back(), "zz");
  // Feeding the ordered list back gives the same redactor.
  EXPECT_EQ(NewText(p), r);
  EXPECT_EQ(TextRedactor(), NewText({}));
}

TEST(Redact, Tokens) {
  TextRedactor r = NewText({"corp_"});
  const std::string ghp = "ghp_" + Body(36);
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text, nothing here", "plain text, nothing here"},
      {ghp, "ghp_[redacted]"},
      {"x" + ghp, "x" + ghp},
      {"_" + ghp, "_ghp_[redacted]"},
      {"9" + ghp, "9" + ghp},
      {" " + ghp, " ghp_[redacted]"},
      {"\"" + ghp + "\"", "\"ghp_[redacted]\""},
      {"k=" + ghp, "k=ghp_[redacted]"},
      {"k:" + ghp, "k:ghp_[redacted]"},
      {"/" + ghp, "/ghp_[redacted]"},
      {"é" + ghp, "é" + std::string("ghp_[redacted]")},
      {"ghp_" + Body(5), "ghp_" + Body(5)},
      {"ghp_" + Body(6), "ghp_[redacted]"},
      {"sk-ant-api03-" + Body(20), "sk-ant-[redacted]"},
      {"sk-proj-" + Body(20), "sk-proj-[redacted]"},
      {"sk-" + Body(20), "sk-[redacted]"},
      {ghp + ", then more", "ghp_[redacted], then more"},
      {"a.b-c+d/e=f", "a.b-c+d/e=f"},
      {"AKIA" + Body(16, '7') + " and ASIA" + Body(16, 'Q'), "AKIA[redacted] and ASIA[redacted]"},
      {"token corp_" + Body(8, 'z'), "token corp_[redacted]"},
      // A short body after the longest prefix still yields to a shorter prefix's long body.
      {"sk-ant-abc", "sk-[redacted]"},
      {"xoxb-" + Body(10, '1') + "\nxoxp-" + Body(3, '2'), "xoxb-[redacted]\nxoxp-222"},
      {"SG." + Body(22) + "." + Body(43), "SG.[redacted]"},
      // OpenSSH's security-key type names are names, not tokens; a token stays one before it.
      {"sk-ssh-ed25519@openssh.com AAAAGnNr", "sk-ssh-ed25519@openssh.com AAAAGnNr"},
      {"type=sk-ecdsa-sha2-nistp256@openssh.com", "type=sk-ecdsa-sha2-nistp256@openssh.com"},
      {"webauthn-sk-ecdsa-sha2-nistp256@openssh.com",
       "webauthn-sk-ecdsa-sha2-nistp256@openssh.com"},
      {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519-cert-v01@openssh.com"},
      {"sk-" + Body(20) + "@openssh.com", "sk-[redacted]@openssh.com"},
      {"sk-ssh-ed25519@openssh.company", "sk-[redacted]@openssh.company"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(r.Redact(c.in), c.want);
  }
}

TEST(Redact, PrivateKeyBlocks) {
  TextRedactor r;
  const std::string begin_rsa = "-----BEGIN RSA PRIVATE KEY-----";
  const std::string end_rsa = "-----END RSA PRIVATE KEY-----";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\n" + begin_rsa + "\nMIIEabc\ndef\n" + end_rsa + "\nafter\n",
       "a\n" + begin_rsa + " [redacted]\nafter\n"},
      {begin_rsa + "\nMIIE\nno end here\nstill key", begin_rsa + " [redacted]"},
      {"-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\nmid\n"
       "-----BEGIN OPENSSH PRIVATE KEY-----\ny\n-----END OPENSSH PRIVATE KEY-----",
       "-----BEGIN PRIVATE KEY----- [redacted]\nmid\n-----BEGIN OPENSSH PRIVATE KEY----- "
       "[redacted]"},
      // The END label need not match the BEGIN label.
      {"-----BEGIN EC PRIVATE KEY-----\nx\n-----END ENCRYPTED PRIVATE KEY-----tail",
       "-----BEGIN EC PRIVATE KEY----- [redacted]tail"},
      // Not a private key: left alone.
      {"-----BEGIN CERTIFICATE-----\nabc\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nabc\n-----END CERTIFICATE-----"},
      {"-----BEGIN rsa PRIVATE KEY-----\nabc", "-----BEGIN rsa PRIVATE KEY-----\nabc"},
      // An END line that is not a private key's does not close the block.
      {begin_rsa + "\nx\n-----END CERTIFICATE-----\ny\n" + end_rsa + "!",
       begin_rsa + " [redacted]!"},
      // An armoured OpenPGP secret key, with its header lines and checksum.
      {"k=-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\n\nlQOYBF\n=Ab1c\n"
       "-----END PGP PRIVATE KEY BLOCK-----\nnext",
       "k=-----BEGIN PGP PRIVATE KEY BLOCK----- [redacted]\nnext"},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOYBF cut short",
       "-----BEGIN PGP PRIVATE KEY BLOCK----- [redacted]"},
      // A public key block is not a secret.
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQ\n-----END PGP PUBLIC KEY BLOCK-----",
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQ\n-----END PGP PUBLIC KEY BLOCK-----"},
      // A token inside the removed body is gone with it; one after it is redacted.
      {begin_rsa + "\nghp_" + Body(30) + "\n" + end_rsa + " ghp_" + Body(30),
       begin_rsa + " [redacted] ghp_[redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(r.Redact(c.in), c.want);
  }
}

// A value whose flag or variable name says it is a secret is hidden like a token.
TEST(Redact, SecretNamedArguments) {
  TextRedactor r;
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/usr/bin/db --password hunter2 --port 5432",
       "/usr/bin/db --password [redacted] --port 5432"},
      {"--password=hunter2", "--password=[redacted]"},
      {"--token=ghp_" + Body(36), "--token=ghp_[redacted]"},  // the token's own form wins
      {"PASSWORD=hunter2 run", "PASSWORD=[redacted] run"},
      {"-passwd hunter2", "-passwd [redacted]"},
      {"--DB-Password=x --client_secret y", "--DB-Password=[redacted] --client_secret [redacted]"},
      {"GITHUB_TOKEN=abc --api-key k1 --apikey=k2 API_KEY=k3",
       "GITHUB_TOKEN=[redacted] --api-key [redacted] --apikey=[redacted] API_KEY=[redacted]"},
      // A flag right after the secret flag is not its value; a flag at the end has none.
      {"--password --verbose", "--password --verbose"},
      {"--token", "--token"},
      {"--password=", "--password="},
      // Names that only contain the words are left alone.
      {"--tokenizer fast --secrets-dir /etc/s --keychain login",
       "--tokenizer fast --secrets-dir /etc/s --keychain login"},
      {"/Users/ann/token=abc", "/Users/ann/token=abc"},
      {"password hunter2", "password hunter2"},  // plain words, not a flag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string once = r.Redact(c.in);
    EXPECT_EQ(once, c.want);
    EXPECT_EQ(r.Redact(once), once);
  }
}

// Secrets that reached the store in clear: in labels, arguments, comments and file names.
TEST(Redact, CredentialForms) {
  TextRedactor r;
  struct Case {
    std::string in, want;
  } cases[] = {
      {"com.ann.xoxs-" + Body(12, '1') + ".plist", "com.ann.xoxs-[redacted]"},
      {"ssh-ed25519 AAAAC3 ann@xoxr-" + Body(12, '2'), "ssh-ed25519 AAAAC3 ann@xoxr-[redacted]"},
      {"MY_ghp_" + Body(36), "MY_ghp_[redacted]"},
      {"vpn_AKIA" + Body(16, '7') + ".conf", "vpn_AKIA[redacted]"},
      {"curl https://ann:hunter2@db.example.com/x", "curl https://ann:[redacted]@db.example.com/x"},
      {"postgres://u:p%40ss@h:5432/db?ssl=1", "postgres://u:[redacted]@h:5432/db?ssl=1"},
      {"https://ann@host/a:b@c and https://host/?q=a:b@c",
       "https://ann@host/a:b@c and https://host/?q=a:b@c"},
      {"PGPASSWORD=hunter2 psql", "PGPASSWORD=[redacted] psql"},
      {"/usr/local/bin/mysqldump -uroot -phunter2 db",
       "/usr/local/bin/mysqldump -uroot -p[redacted] db"},
      {"sshpass -phunter2 ssh host", "sshpass -p[redacted] ssh host"},
      {"mkdir -p /tmp/x; cc -pthread", "mkdir -p /tmp/x; cc -pthread"},
      {"curl -H \"Authorization: Bearer abc.def-1\" x",
       "curl -H \"Authorization: Bearer [redacted]\" x"},
      {"authorization: Basic dXNlcjpwYXNz", "authorization: Basic [redacted]"},
      {"AUTHORIZATION:k3y, next", "AUTHORIZATION:[redacted], next"},
      {"--header=Bearer\tabc123", "--header=Bearer\t[redacted]"},
      {"Bearer ghp_" + Body(36), "Bearer ghp_[redacted]"},
      {"Authorization: x --password y", "Authorization: x [redacted] [redacted]"},
      {"Bearer mysql -pz", "Bearer [redacted] -p[redacted]"},
      {"--token Bearer abc", "--token Bearer [redacted]"},
      {"mysql -password hunter2 -pX mysql", "mysql -password [redacted] -p[redacted] mysql"},
      // A scheme word where the value would be does not hide the value after it.
      {"bearer Bearer abc authorization: authorization:x",
       "bearer Bearer [redacted] authorization: authorization:[redacted]"},
      // Names that only hold the words are left alone.
      {"com.apple.bearers.plist https://example.com",
       "com.apple.bearers.plist https://example.com"},
      {"sk-ssh-ed25519@openssh.com AAAA ann@mac", "sk-ssh-ed25519@openssh.com AAAA ann@mac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string once = r.Redact(c.in);
    EXPECT_EQ(once, c.want);
    EXPECT_EQ(r.Redact(once), once);
  }
}

// Every token the secret scan reports is one the redactor cuts.
TEST(Redact, EveryDetectorPrefixIsCut) {
  TextRedactor r;
  const auto& builtin = BuiltinTokenPrefixes();
  size_t with_prefixes = 0;
  for (const TokenDetector& d : TokenDetectors()) {
    if (!d.token_prefixes.empty()) ++with_prefixes;
    for (std::string_view p : d.token_prefixes) {
      SCOPED_TRACE(p);
      EXPECT_NE(std::find(builtin.begin(), builtin.end(), p), builtin.end());
      EXPECT_EQ(r.Redact(" " + std::string(p) + Body(40, '7')),
                " " + std::string(p) + "[redacted]");
    }
  }
  EXPECT_EQ(with_prefixes, TokenDetectors().size() - 1);  // all but the private-key blocks
}

// The quick look for secret words must never miss one, wherever it falls in the text and in
// whatever case it is written.
TEST(Redact, SecretNamedArgumentsAtEveryOffset) {
  TextRedactor r;
  const std::pair<std::string, std::string> cases[] = {
      {"--PASSWORD hunter2", "--PASSWORD [redacted]"},
      {"--sEcReT=x1", "--sEcReT=[redacted]"},
      {"ToKeN=abc", "ToKeN=[redacted]"},
      {"--Api-KEY k1", "--Api-KEY [redacted]"},
      {"--apikey=k2", "--apikey=[redacted]"},
      {"-passwd p", "-passwd [redacted]"},
  };
  for (const auto& [in, want] : cases) {
    for (size_t pad = 0; pad < 40; ++pad) {
      std::string lead(pad, '.');
      if (pad > 0) lead += ' ';
      SCOPED_TRACE(lead + in);
      EXPECT_EQ(r.Redact(lead + in), lead + want);
    }
  }
}

TEST(Redact, SecondPassChangesNothing) {
  TextRedactor r;
  const std::string inputs[] = {
      "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nkeep me\n"
      "and ghp_" +
          Body(30),
      "-----BEGIN PRIVATE KEY-----\nbody without end",
      "one -----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY----- two "
      "-----BEGIN DSA PRIVATE KEY-----\ny",
      "-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQ\n-----END PGP PRIVATE KEY BLOCK-----\nkeep",
      "-----BEGIN PGP PRIVATE KEY BLOCK-----\nno end",
      // A stray END line after the block's own: found by the fuzzer.
      "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\naKEY-----\nMIIE\n"
      "-----END RSA PRIVATE KEY-----\nafter",
      "sk-ecdsa-sha2-nistp256@openssh.com and sk-" + Body(30) + "@openssh.com",
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    std::string once = r.Redact(in);
    EXPECT_EQ(r.Redact(once), once);
  }
  // The already-redacted block keeps what follows it.
  EXPECT_EQ(r.Redact("-----BEGIN RSA PRIVATE KEY----- [redacted]\nkeep me"),
            "-----BEGIN RSA PRIVATE KEY----- [redacted]\nkeep me");
}

TEST(Redact, HugeAndOddInput) {
  TextRedactor r;
  std::string big(4 << 20, 'a');
  EXPECT_EQ(r.Redact(big), big);
  std::string begins;
  for (int i = 0; i < 20000; ++i) begins += "-----BEGIN ";
  EXPECT_EQ(r.Redact(begins), begins);
  std::string redacted_blocks;
  for (int i = 0; i < 50000; ++i) redacted_blocks += "-----BEGIN PRIVATE KEY----- [redacted]\n";
  EXPECT_EQ(r.Redact(redacted_blocks), redacted_blocks);
  std::string odd = "\xff\xfe ghp_" + Body(10) + " \x80";
  EXPECT_EQ(r.Redact(odd), "\xff\xfe ghp_[redacted] \x80");
  std::string nul("ghp_AAAAAAAA\0ghp_BBBBBBBB", 25);
  EXPECT_EQ(r.Redact(nul), std::string("ghp_[redacted]\0ghp_[redacted]", 29));
}

TEST(RedactItem, MetaPolicy) {
  TextRedactor r;
  inventory::Item item;
  item.kind = "secret";
  item.key = "secret:/Users/a/.env:ghp_" + Body(20);
  item.name = "github_pat in /Users/a/.env";
  item.path = "/Users/a/.env";
  item.target = "ghp_" + Body(20);
  item.owner = "ghp_" + Body(20);  // not a redacted field
  item.meta = {{"line", "3 ghp_" + Body(20)}, {"hash", "abc"}, {"api_token", "zzz"}};
  const inventory::Item original = item;

  inventory::Item out = RedactItem(r, item);
  EXPECT_EQ(item, original);
  EXPECT_EQ(out.key, RedactKey(r, item.key));
  EXPECT_TRUE(out.key.starts_with("secret:/Users/a/.env:ghp_[redacted]#")) << out.key;
  EXPECT_EQ(out.target, "ghp_[redacted]");
  EXPECT_EQ(out.owner, original.owner);
  EXPECT_EQ(out.meta.at("line"), "3 ghp_[redacted]");
  EXPECT_EQ(out.meta.at("hash"), "[redacted]");
  EXPECT_EQ(out.meta.at("api_token"), "[redacted]");

  item.kind = "launch_agent";
  item.meta["Password_File"] = "/etc/pw";
  out = RedactItem(r, item);
  EXPECT_EQ(out.meta.at("line"), "3 ghp_[redacted]");
  EXPECT_EQ(out.meta.at("hash"), "abc");
  EXPECT_EQ(out.meta.at("api_token"), "[redacted]");
  EXPECT_EQ(out.meta.at("Password_File"), "[redacted]");

  item.meta.clear();
  EXPECT_TRUE(RedactItem(r, item).meta.empty());
}

TEST(RedactKey, DistinctKeysStayDistinct) {
  // Hexadecimal extra prefixes could otherwise find a token in the digest itself.
  const TextRedactor redactors[] = {TextRedactor(), NewText({"abc", "1", "e"})};
  const std::string plists[] = {"launch_agent:/Users/a/Library/LaunchAgents/sk-update.plist",
                                "launch_agent:/Users/a/Library/LaunchAgents/sk-updater.plist"};
  const std::string procs[] = {"process:/tmp/ghp_" + Body(36, 'a') + "/agent",
                               "process:/tmp/ghp_" + Body(36, 'b') + "/agent"};
  for (const TextRedactor& r : redactors) {
    for (const auto& pair : {plists, procs}) {
      SCOPED_TRACE(pair[0]);
      const std::string a = RedactKey(r, pair[0]), b = RedactKey(r, pair[1]);
      EXPECT_NE(a, b);
      const std::string cut = r.Redact(pair[0]);
      ASSERT_TRUE(a.starts_with(cut + "#")) << a;
      EXPECT_EQ(a.size(), cut.size() + 12);  // "#", five digits, ":", five digits
      EXPECT_EQ(a.find(Body(36, 'a')), std::string::npos);
      EXPECT_EQ(RedactKey(r, a), a);  // a stored key redacted again still matches
      EXPECT_EQ(RedactKey(r, pair[0]), a);
    }
    // Nothing to cut: the key stays as it was, so stored references keep matching.
    EXPECT_EQ(RedactKey(r, "launch_agent:/Library/LaunchAgents/com.x.plist"),
              "launch_agent:/Library/LaunchAgents/com.x.plist");
  }
}

TEST(SecretMeta, Keys) {
  for (const char* k : {"type", "prefix", "area", "line", "age_days", "modified", "count",
                        "partial", "tool", "storage", "mode"}) {
    EXPECT_TRUE(SecretMetaAllowed(k)) << k;
  }
  EXPECT_FALSE(SecretMetaAllowed("Type"));
  EXPECT_FALSE(SecretMetaAllowed("hash"));
  for (const char* k : {"token", "X_PASSWORD", "client_secret", "Credentials", "value_raw"}) {
    EXPECT_TRUE(SensitiveMetaKey(k)) << k;
  }
  EXPECT_FALSE(SensitiveMetaKey("label"));
}

}  // namespace
}  // namespace corvane::redact
