#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "internal/base/crypto.h"
#include "internal/collect/darwin/secrets.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

using testing::FakeRunner;
using testing::TempRoot;

// Tokens are assembled at run time: no token-shaped literal lives in the tree.
std::string Token(char c) { return std::string("gh") + "p_" + std::string(36, c); }
std::string AwsId(char c) { return std::string("AK") + "IA" + std::string(16, c); }

struct Fixture {
  TempRoot root;
  std::shared_ptr<FakeRunner> run = std::make_shared<FakeRunner>();
  int64_t budget = 536870912;

  Fixture() {
    run->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\nbob 502\n");
    run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\nbob /Users/bob\n");
    run->Set("/usr/bin/dscl . -list /Users IsHidden", "");
  }
  Collection Collect() {
    Settings s;
    s.runner = run;
    s.root = root.dir();
    s.uid = 501;
    Env env(nullptr, s);
    env.secrets.budget = budget;
    Secrets sec(env);
    return Guarded("secrets", [&](const Ctx& ctx) { return sec.Collect(ctx); })
        .Collect(Ctx::Background());
  }
};

// Items by path, the key's type part included for files with several findings.
std::map<std::string, Item> ByPath(const Collection& c) {
  std::map<std::string, Item> m;
  for (const auto& it : c.items) m[it.path + "|" + it.Meta("type")] = it;
  return m;
}

TEST(SecretsCollector, AreasFiltersAndLinks) {
  Fixture f;
  const std::string a = Token('a'), b = Token('b');
  f.root.write("/Users/ann/.zsh_history", "ls\n" + a + "\n" + a + "\ncd\n" + a + "\n" + b);
  f.root.write("/Users/ann/.bash_history", std::string("\0bin", 4) + "\n" + Token('c'));
  f.root.write("/Users/bob/secret", Token('x'));
  f.root.link("/Users/bob/secret", "/Users/ann/.python_history");
  f.root.write("/Users/ann/.env", "T=" + Token('d'));
  f.root.write("/Users/ann/prod.ENV", "T=" + Token('e'));
  f.root.write("/Users/ann/src/app/.env.local", "T=" + Token('f'));
  f.root.write("/Users/ann/Library/.env", "T=" + Token('g'));
  f.root.write("/Users/ann/node_modules/x/.env", "T=" + Token('h'));
  f.root.write("/Users/ann/Desktop/.env", "T=" + Token('i'));
  f.root.write("/Users/ann/Downloads/.env", "T=" + Token('j'));
  f.root.write("/Users/ann/Downloads/notes.PEM", "-----BEGIN EC PRIVATE KEY-----\nMHc\n");
  f.root.write("/Users/ann/Downloads/README", "T=" + Token('k'));
  f.root.write("/Users/ann/Downloads/pic.png", "T=" + Token('l'));
  f.root.write("/Users/ann/Downloads/blob.txt", std::string("\0", 1) + Token('m'));
  f.root.write("/Users/ann/Downloads/a/b/deep.txt", Token('n'));
  f.root.write("/Users/ann/Downloads/a/b/c/deeper.txt", Token('o'));
  ASSERT_EQ(::mkfifo(f.root.host("/Users/ann/Downloads/pipe.txt").c_str(), 0644), 0);
  f.root.write("/Users/ann/Library/Logs/Claude/main.log", "k=" + AwsId('Q'));
  f.root.write("/Users/ann/.claude/node_modules/p/x.js", Token('p'));
  f.root.write("/Users/ann/.claude/projects/s.jsonl", Token('q'));
  f.root.link("/Users/bob", "/Users/ann/.codex");
  f.root.write("/Users/bob/.codex/keep.txt", Token('r'));
  f.root.write("/private/tmp/claude-501/out.txt", Token('s'));
  f.root.link("/Users/bob/secret", "/private/tmp/claude-501/leak.txt");

  auto c = f.Collect();
  auto m = ByPath(c);
  std::map<std::string, std::string> want = {
      // path|type → area
      {"/Users/ann/.zsh_history|github_token", "history"},
      {"/Users/ann/.bash_history|github_token", "history"},
      {"/Users/ann/.env|github_token", "env_file"},
      {"/Users/ann/src/app/.env.local|github_token", "env_file"},
      {"/Users/ann/Downloads/.env|github_token", "downloads"},
      {"/Users/ann/Downloads/notes.PEM|private_key", "downloads"},
      {"/Users/ann/Downloads/README|github_token", "downloads"},
      {"/Users/ann/Downloads/a/b/deep.txt|github_token", "downloads"},
      {"/Users/ann/Library/Logs/Claude/main.log|aws_access_key", "ai_tool"},
      {"/Users/ann/.claude/projects/s.jsonl|github_token", "ai_tool"},
      {"/Users/bob/.codex/keep.txt|github_token", "ai_tool"},
      {"/private/tmp/claude-501/out.txt|github_token", "tool_temp"},
  };
  for (const auto& [key, area] : want) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(m.count(key));
    EXPECT_EQ(m[key].Meta("area"), area);
  }
  // Two tokens in the history: a thrice-seen one and another; nothing else anywhere.
  int zsh = 0;
  for (const auto& it : c.items) {
    if (it.path != "/Users/ann/.zsh_history") continue;
    zsh++;
    bool first = it.key.find(Sha256Hex(a).substr(0, 12)) != std::string::npos;
    EXPECT_EQ(it.Meta("line"), first ? "2" : "6");
    EXPECT_EQ(it.Meta("count"), first ? "3" : "");
    EXPECT_EQ(it.owner, "ann");
    EXPECT_EQ(it.Meta("prefix"), "ghp_\u2022\u2022\u2022\u2022");
    EXPECT_EQ(it.Meta("age_days"), "0");
  }
  EXPECT_EQ(zsh, 2);
  EXPECT_EQ(c.items.size(), want.size() + 1);
  EXPECT_EQ(m["/private/tmp/claude-501/out.txt|github_token"].owner, "ann");
  EXPECT_EQ(m["/Users/ann/.env|github_token"].key,
            "secret:/Users/ann/.env:github_token:" + Sha256Hex(Token('d')).substr(0, 12));
  EXPECT_EQ(m["/Users/ann/.env|github_token"].name, "github_token in .env");
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->text, "secrets: no Full Disk Access, Desktop and Documents skipped");
  // No planted value reaches an item.
  for (const auto& it : c.items) {
    for (const auto& [k, v] : it.meta) EXPECT_EQ(v.find(std::string(30, 'a')), std::string::npos);
  }
}

TEST(SecretsCollector, FullDiskAccessWalksDesktop) {
  Fixture f;
  f.root.write("/Library/Application Support/com.apple.TCC/TCC.db", "");
  f.root.write("/Users/ann/Desktop/.env", "T=" + Token('i'));
  auto c = f.Collect();
  EXPECT_FALSE(c.error);
  ASSERT_EQ(c.items.size(), 1u);
  EXPECT_EQ(c.items[0].path, "/Users/ann/Desktop/.env");
}

TEST(SecretsCollector, LargeFilesHeadOrTail) {
  Fixture f;
  const size_t mib = 1 << 20;
  std::string big(20 * mib, ' ');
  for (size_t i = 1000; i < big.size(); i += 1000) big[i] = '\n';
  std::string head = Token('h'), tail = Token('t');
  big.replace(100, head.size(), head);  // in the first 4 MiB
  big.replace(big.size() - 200, tail.size(), tail);
  f.root.write("/Users/ann/.zsh_history", big);
  f.root.write("/Users/ann/Downloads/dump.txt", big);
  f.root.write("/Users/ann/.npmrc", "//r/:_authToken=abcdefgh\n" + big);
  auto c = f.Collect();
  ASSERT_EQ(c.items.size(), 2u);
  auto m = ByPath(c);
  auto hist = m["/Users/ann/.zsh_history|github_token"];
  auto dl = m["/Users/ann/Downloads/dump.txt|github_token"];
  EXPECT_NE(hist.key.find(Sha256Hex(tail).substr(0, 12)), std::string::npos);
  EXPECT_NE(dl.key.find(Sha256Hex(head).substr(0, 12)), std::string::npos);
  EXPECT_EQ(hist.Meta("partial"), "true");
  EXPECT_EQ(dl.Meta("partial"), "true");
  EXPECT_EQ(dl.Meta("line"), "1");
}

TEST(SecretsCollector, BudgetStopsWalksNotHistories) {
  Fixture f;
  f.budget = 10;
  f.root.write("/Users/ann/.zsh_history", Token('a'));
  f.root.write("/Users/ann/.npmrc", "_authToken=abcdefgh\n");
  f.root.write("/Users/ann/.env", Token('b'));
  auto c = f.Collect();
  ASSERT_EQ(c.items.size(), 2u);
  EXPECT_EQ(c.items[0].Meta("area"), "history");
  EXPECT_EQ(c.items[1].Meta("area"), "cli_credentials");
  ASSERT_TRUE(c.error);
  EXPECT_NE(c.error->text.find("secrets: byte budget reached, scan incomplete"), std::string::npos);
}

TEST(SecretsCollector, CredentialFiles) {
  Fixture f;
  f.root.write("/Users/ann/.config/gh/hosts.yml",
               "github.com:\n  user: ann\n  oauth_token: " + std::string("gh") + "o_abcdefgh\n");
  f.root.write("/Users/ann/.aws/credentials",
               "[dev]\naws_access_key_id = " + AwsId('Z') + "\naws_secret_access_key = zz\n", 0600);
  f.root.write("/Users/bob/real-netrc", "machine api.example.com login a password p\n");
  f.root.link("/Users/bob/real-netrc", "/Users/ann/.netrc");
  f.root.write("/Users/ann/.config/gcloud/application_default_credentials.json",
               R"({"type":"authorized_user"})");
  f.root.write("/Users/ann/.config/gcloud/credentials.db", "x");
  f.root.write("/Users/ann/.config/gcloud/legacy_credentials/ann@example.com/adc.json", "{");
  f.root.write("/Users/ann/.kube/config", "users: [");  // malformed: nothing, no problem
  auto c = f.Collect();
  std::map<std::string, Item> m;
  for (const auto& it : c.items) m[it.key] = it;
  struct Want {
    std::string key, path, storage, prefix;
  };
  const std::vector<Want> want = {
      {"secret:cli:gh:ann:github.com:gh_oauth", "/Users/ann/.config/gh/hosts.yml", "file",
       "gho_\u2022\u2022\u2022\u2022"},
      {"secret:cli:aws:ann:dev:aws_permanent_key", "/Users/ann/.aws/credentials", "file",
       "AKIA\u2022\u2022\u2022\u2022"},
      {"secret:cli:netrc:ann:api.example.com:netrc_password", "/Users/ann/.netrc", "file", ""},
      {"secret:cli:gcloud:ann:application_default_credentials.json:gcloud_authorized_user",
       "/Users/ann/.config/gcloud/application_default_credentials.json", "file", ""},
      {"secret:cli:gcloud:ann:credentials.db:gcloud_credentials",
       "/Users/ann/.config/gcloud/credentials.db", "file", ""},
      {"secret:cli:gcloud:ann:ann@example.com:gcloud_credentials",
       "/Users/ann/.config/gcloud/legacy_credentials/ann@example.com/adc.json", "file", ""},
  };
  EXPECT_EQ(c.items.size(), want.size());
  for (const auto& w : want) {
    SCOPED_TRACE(w.key);
    ASSERT_TRUE(m.count(w.key));
    EXPECT_EQ(m[w.key].path, w.path);
    EXPECT_EQ(m[w.key].Meta("storage"), w.storage);
    EXPECT_EQ(m[w.key].Meta("prefix"), w.prefix);
    EXPECT_EQ(m[w.key].Meta("area"), "cli_credentials");
  }
  EXPECT_EQ(m["secret:cli:aws:ann:dev:aws_permanent_key"].Meta("mode"), "600");
  EXPECT_EQ(m["secret:cli:gh:ann:github.com:gh_oauth"].name, "gh credential (github.com)");
}

// As launchd starts the daemon: no TMPDIR, and /tmp a link into /private as on every Mac.
TEST(SecretsCollector, TemporaryFolderWithoutTmpdir) {
  Fixture f;
  f.root.write("/private/tmp/tool/run.log", Token('t'));
  f.root.link("private/tmp", "/tmp");
  const char* tmpdir = ::getenv("TMPDIR");
  const std::optional<std::string> saved =
      tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  ::unsetenv("TMPDIR");
  auto c = f.Collect();
  if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
  ASSERT_EQ(c.items.size(), 1u);
  EXPECT_EQ(c.items[0].path, "/private/tmp/tool/run.log");
  EXPECT_EQ(c.items[0].Meta("area"), "tool_temp");
}

// A link anywhere on the way to an AI-tool folder is not followed: bob's files are not read
// as ann's. The same folder reached without a link is.
TEST(SecretsCollector, AIToolFoldersBehindALinkedFolder) {
  Fixture f;
  f.root.write("/Users/bob/Library/Application Support/Claude/logs/main.log", Token('b'));
  f.root.link("/Users/bob/Library", "/Users/ann/Library");
  f.root.write("/Users/bob/.config/github-copilot/hosts.json", Token('c'));
  f.root.link("/Users/bob/.config", "/Users/ann/.config");
  auto c = f.Collect();
  std::vector<std::string> got;
  for (const auto& it : c.items) got.push_back(it.owner + " " + it.path);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "bob /Users/bob/.config/github-copilot/hosts.json",
                     "bob /Users/bob/Library/Application Support/Claude/logs/main.log",
                 }));
}

// Only root runs here, so no access is ever refused: a process out of descriptors makes the
// history file's own open fail while its folder still opens.
TEST(SecretsCollector, AHistoryFileThatCannotBeOpened) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own to check memory, and takes a failure
  // there for a fault of the program.
  GTEST_SKIP() << "no descriptors to spare under the sanitizers";
#endif
  Fixture f;
  f.budget = 100;
  f.root.write("/Users/ann/.zsh_history", std::string(200, 'x'));
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Every descriptor below limit - 1 taken: the home folder gets the last one, the file none.
  const int limit = 256;
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    taken.push_back(fd);
    if (fd >= limit - 2) break;
  }
  ASSERT_EQ(taken.back(), limit - 2);
  struct rlimit low = saved;
  low.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Collection c = f.Collect();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (int fd : taken) ::close(fd);
  ASSERT_TRUE(c.error);
  EXPECT_NE(c.error->text.find("\"/Users/ann/.zsh_history\": "), std::string::npos)
      << c.error->text;
  // The file that was never opened took nothing from the budget.
  EXPECT_EQ(c.error->text.find("byte budget reached"), std::string::npos) << c.error->text;
}

TEST(SecretsCollector, FileFilters) {
  struct Case {
    std::string path;
    bool env, text;
  };
  const std::vector<Case> cases = {
      {"/a/.env", true, true},       {"/a/.env.local", true, true},
      {"/a/prod.env", true, true},   {"/a/prod.ENV", false, true},
      {"/a/.envrc", false, false},   {"/a/README", false, true},
      {"/a/notes.PEM", false, true}, {"/a/pic.png", false, false},
      {"/a/x.tfvars", false, true},  {"/a/.environment", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsEnvFile(c.path), c.env);
    EXPECT_EQ(TextLike(c.path), c.text);
  }
}

}  // namespace
}  // namespace corvane::collect::darwin
