// The accounts collector: its parsers and its walk over a fixture tree.
#include "internal/collect/darwin/rights.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/base/crypto.h"
#include "internal/base/strings.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

using M = std::map<std::string, std::string>;

// A key blob and the fingerprint OpenSSH prints for it.
const std::string kBlob = Base64Encode(std::string("\0\0\0\x0bssh-ed25519", 15) + "key-one");
std::string Print(const std::string& blob_b64) {
  std::string s = Base64Encode(Sha256(*Base64Decode(blob_b64)));
  while (!s.empty() && s.back() == '=') s.pop_back();
  return "SHA256:" + s;
}

TEST(AccountsParsersTest, Sudoers) {
  struct Case {
    std::string name, in;
    std::vector<SudoLine> want;
  };
  const Case cases[] = {
      {"rule with NOPASSWD",
       "%admin  ALL=(ALL)\tNOPASSWD: ALL\n",
       {{"%admin ALL=(ALL) NOPASSWD: ALL", true, false, ""}}},
      {"!authenticate",
       "Defaults:ann !authenticate\n",
       {{"Defaults:ann !authenticate", false, true, ""}}},
      {"tests are case-sensitive",
       "ann ALL = nopasswd: ALL\n",
       {{"ann ALL = nopasswd: ALL", false, false, ""}}},
      {"continuation joins with one space",
       "Cmnd_Alias X = /bin/a, \\\n    /bin/b  \r\n",
       {{"Cmnd_Alias X = /bin/a, /bin/b", false, false, ""}}},
      {"backslash followed by blanks still continues", "a \\ \t\nb\n", {{"a b", false, false, ""}}},
      {"include forms",
       "#includedir /private/etc/sudoers.d\n@include /etc/sudoers.local\n#include\n",
       {{"#includedir /private/etc/sudoers.d", false, false, "/private/etc/sudoers.d"},
        {"@include /etc/sudoers.local", false, false, "/etc/sudoers.local"},
        {"#include", false, false, ""}}},
      {"an include is never followed: a folder including itself is one line",
       "#includedir /etc/sudoers.d\n",
       {{"#includedir /etc/sudoers.d", false, false, "/etc/sudoers.d"}}},
      {"comments and blank lines", "# NOPASSWD here is a comment\n\n   \n#\n", {}},
      {"a pending continuation at the end gives nothing",
       "root ALL=(ALL) ALL\nann ALL \\",
       {{"root ALL=(ALL) ALL", false, false, ""}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseSudoers(c.in), c.want);
  }
}

TEST(AccountsParsersTest, OptionNamesAndKeyTypes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"(command="/bin/backup",from="10.0.0.0/8",no-pty)", "command,from,no-pty"},
      {" restrict , pty ", "restrict,pty"},
      // A comma inside quotes is part of the value; only names are kept.
      {R"(command="echo a,b",no-pty)", "command,no-pty"},
      {R"(from="*.sales.example.net,!pc.sales.example.net",permitopen="h:1")", "from,permitopen"},
      {R"(command="say \"a,b\"",no-pty)", "command,no-pty"},
      {",,=x,", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(OptionNames(c.in), c.want);
  }
  for (const char* w : {"ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256",
                        "sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"}) {
    EXPECT_TRUE(IsKeyType(w)) << w;
  }
  for (const char* w : {"ed25519", "rsa", "ecdsa", "command=x", ""})
    EXPECT_FALSE(IsKeyType(w)) << w;
}

TEST(AccountsParsersTest, AuthorizedKeys) {
  const std::string fp = Print(kBlob);
  struct Case {
    std::string name, in;
    std::vector<AuthorizedKey> want;
  };
  const Case cases[] = {
      {"plain key",
       "ssh-ed25519 " + kBlob + " ann@laptop\n",
       {{"ssh-ed25519", fp, "ann@laptop", ""}}},
      {"no comment; a comment of several words",
       "ssh-ed25519 " + kBlob + "\n  ssh-rsa " + kBlob + "  my   old key \n",
       {{"ssh-ed25519", fp, "", ""}, {"ssh-rsa", fp, "my old key", ""}}},
      {"options with a quoted command",
       R"(command="/usr/bin/rsync --server -e.Lsf, .",from="10.0.0.1",no-pty ssh-ed25519 )" +
           kBlob + " backup\n",
       {{"ssh-ed25519", fp, "backup", "command,from,no-pty"}}},
      {"a key type inside a quoted command does not hide the key",
       R"(command="exec ssh-agent -D" ssh-ed25519 )" + kBlob + "\n",
       {{"ssh-ed25519", fp, "", "command"}}},
      {"security key",
       "sk-ssh-ed25519@openssh.com " + kBlob + " yubi\n",
       {{"sk-ssh-ed25519@openssh.com", fp, "yubi", ""}}},
      {"blob that is not Base64", "ssh-ed25519 not*base64 x\n", {}},
      {"blob without its padding", "ssh-ed25519 " + std::string(TrimSuffix(kBlob, "=")) + "\n",
       kBlob.ends_with("=") ? std::vector<AuthorizedKey>{}
                            : std::vector<AuthorizedKey>{{"ssh-ed25519", fp, "", ""}}},
      {"type is the last word", "no-pty ssh-ed25519\n", {}},
      {"no type", "AAAAB3NzaC1yc2E= user@host\n", {}},
      {"comments, blanks, CRLF",
       "# ssh-ed25519 " + kBlob + "\n\n\r\nssh-ed25519 " + kBlob + " a\r\n",
       {{"ssh-ed25519", fp, "a", ""}}},
      {"binary garbage", std::string("\x00\xff\xfe ssh-\x01 \x80\n", 11), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseAuthorizedKeys(c.in), c.want);
  }
}

// ---- the walk ------------------------------------------------------------------------------

struct Fixture {
  testing::TempRoot root;
  std::shared_ptr<testing::FakeRunner> run = std::make_shared<testing::FakeRunner>();

  Fixture() {
    run->Set("/usr/bin/dscl . -read /Groups/admin GroupMembership",
             "GroupMembership: root ann ann it\n");
    run->Set("/usr/bin/dscl . -list /Users UniqueID",
             "root 0\ntoor 0\nann 501\nit 502\n_spotlight 89\nhelpdesk 401\nguest 201\n"
             "nobody -2\n");
    run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory",
             "root /var/root\ntoor /var/root\nann /Users/ann\nit /Users/it\n"
             "_spotlight /var/empty\nhelpdesk /Users/helpdesk\nguest /Users/guest\n");
    run->Set("/usr/bin/dscl . -list /Users IsHidden", "_spotlight 1\nhelpdesk 1\n");
  }
  Collection Collect() { return testing::RunCollector<AccountRights>("accounts", root.dir(), run); }
};

using testing::Find;
using testing::Keys;

TEST(AccountsTest, AdminsAccountsSudoersAndKeys) {
  Fixture f;
  const std::string rule = "%admin ALL = (ALL) ALL";
  f.root.write("/etc/sudoers", "# comment\n%admin  ALL = (ALL) ALL\n%admin ALL = (ALL) ALL\n");
  const std::string long_rule = "it ALL = NOPASSWD: " + std::string(600, 'x');
  f.root.write("/etc/sudoers.d/it", long_rule + "\n#includedir /etc/sudoers.d\n");
  const std::string fp = Print(kBlob);
  f.root.write("/Users/ann/.ssh/authorized_keys",
               "ssh-ed25519 " + kBlob + " " + std::string(200, 'c') + "\n");
  f.root.write("/Users/ann/.ssh/authorized_keys2", "no-pty ssh-ed25519 " + kBlob + "\n");
  f.root.write("/var/root/.ssh/authorized_keys",
               R"(command="/bin/true",from="10.0.0.1" ssh-rsa )" + kBlob + " root@backup\n");
  auto r = f.Collect();
  EXPECT_FALSE(r.error) << r.error->text;

  EXPECT_EQ(Keys(r, "admin_member"),
            (std::vector<std::string>{"admin_member:ann", "admin_member:it", "admin_member:root"}));
  const Item* ann_admin = Find(r, "admin_member:ann");
  EXPECT_EQ(ann_admin->name, "ann");
  EXPECT_EQ(ann_admin->owner, "ann");
  EXPECT_EQ(ann_admin->Meta("instances"), "2");  // listed twice

  EXPECT_EQ(Keys(r, "account"), (std::vector<std::string>{"account:ann", "account:helpdesk",
                                                          "account:it", "account:toor"}));
  EXPECT_EQ(Find(r, "account:toor")->meta,
            (M{{"uid", "0"}, {"home", "/var/root"}, {"hidden", "false"}, {"uid0", "true"}}));
  EXPECT_EQ(Find(r, "account:helpdesk")->meta,
            (M{{"uid", "401"}, {"home", "/Users/helpdesk"}, {"hidden", "true"}}));
  EXPECT_EQ(Find(r, "account:ann")->owner, "ann");

  const std::string key_rule = "sudoers:/etc/sudoers:" + ShortHash(rule);
  const Item* admins = Find(r, key_rule);
  ASSERT_NE(admins, nullptr);
  EXPECT_EQ(admins->name, rule);
  EXPECT_EQ(admins->path, "/etc/sudoers");
  EXPECT_EQ(admins->meta, (M{{"line", rule}, {"instances", "2"}}));
  const Item* it = Find(r, "sudoers:/etc/sudoers.d/it:" + ShortHash(long_rule));
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->name, long_rule.substr(0, 200) + "…");
  EXPECT_EQ(it->Meta("line"), long_rule.substr(0, 512) + "…");
  EXPECT_EQ(it->Meta("nopasswd"), "true");
  EXPECT_FALSE(it->meta.contains("no_authenticate"));
  const Item* inc = Find(r, "sudoers:/etc/sudoers.d/it:" + ShortHash("#includedir /etc/sudoers.d"));
  ASSERT_NE(inc, nullptr);
  EXPECT_EQ(inc->Meta("include"), "/etc/sudoers.d");

  EXPECT_EQ(Keys(r, "ssh_key"),
            (std::vector<std::string>{"ssh_key:ann:" + fp, "ssh_key:root:" + fp}));
  const Item* ann = Find(r, "ssh_key:ann:" + fp);
  EXPECT_EQ(ann->name, "ssh-ed25519 " + fp);
  EXPECT_EQ(ann->path, "/Users/ann/.ssh/authorized_keys");
  EXPECT_EQ(ann->owner, "ann");
  // The same key in authorized_keys2 merges into the first.
  EXPECT_EQ(ann->meta, (M{{"fingerprint", fp},
                          {"type", "ssh-ed25519"},
                          {"comment", std::string(120, 'c') + "…"},
                          {"instances", "2"}}));
  EXPECT_EQ(Find(r, "ssh_key:root:" + fp)->meta, (M{{"fingerprint", fp},
                                                    {"type", "ssh-rsa"},
                                                    {"comment", "root@backup"},
                                                    {"options", "command,from"}}));
}

TEST(AccountsTest, BadFilesGiveProblemsAndBoundedReads) {
  Fixture f;
  f.run->Set("/usr/bin/dscl . -read /Groups/admin GroupMembership", "", 1);
  f.root.write("/etc/sudoers", "root ALL=(ALL) ALL\n");
  std::filesystem::create_directories(f.root.host("/etc/sudoers.d"));
  ASSERT_EQ(::mkfifo(f.root.host("/etc/sudoers.d/fifo").c_str(), 0644), 0);
  // A link to a device: re-rooted in the simulated Mac, whose /dev/zero is a FIFO here.
  std::filesystem::create_directories(f.root.host("/dev"));
  ASSERT_EQ(::mkfifo(f.root.host("/dev/zero").c_str(), 0644), 0);
  f.root.link("/dev/zero", "/etc/sudoers.d/zero");
  {
    // Larger than any read is allowed: a sparse file of 2 GB costs no disk.
    f.root.write("/etc/sudoers.d/huge", "");
    ASSERT_EQ(::truncate(f.root.host("/etc/sudoers.d/huge").c_str(), 2LL << 30), 0);
  }
  f.root.write("/etc/sudoers.d/refused", "x ALL=(ALL) ALL\n", 0);
  // A user's planted links are not followed: the key file, and the whole .ssh folder.
  f.root.write("/var/root/.ssh/authorized_keys", "ssh-ed25519 " + kBlob + " root\n");
  f.root.link("/var/root/.ssh/authorized_keys", "/Users/ann/.ssh/authorized_keys");
  f.root.link("/var/root/.ssh", "/Users/it/.ssh");
  auto r = f.Collect();
  ASSERT_TRUE(r.error);
  const std::string& e = r.error->text;
  EXPECT_TRUE(Contains(e, "admin group: /usr/bin/dscl: exit 1")) << e;
  EXPECT_TRUE(Contains(e, "\"/etc/sudoers.d/fifo\": ")) << e;
  EXPECT_TRUE(Contains(e, "\"/etc/sudoers.d/zero\": ")) << e;
  EXPECT_TRUE(Contains(e, "\"/etc/sudoers.d/huge\": ")) << e;
  EXPECT_TRUE(Contains(e, "\"/Users/ann/.ssh/authorized_keys\": ")) << e;
  EXPECT_TRUE(Contains(e, "symbolic link")) << e;
  EXPECT_TRUE(Contains(e, "/Users/it/.ssh: is a symbolic link, not followed")) << e;
  EXPECT_FALSE(Contains(e, f.root.dir())) << e;
  if (::geteuid() != 0) {
    EXPECT_TRUE(
        Contains(e, "\"/etc/sudoers.d/refused\": not readable (needs root or Full Disk Access)"))
        << e;
  }
  EXPECT_TRUE(Keys(r, "admin_member").empty());
  const Item* huge = Find(r, "sudoers:/etc/sudoers.d/huge:unreadable");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->name, "huge");
  EXPECT_EQ(huge->path, "/etc/sudoers.d/huge");
  EXPECT_EQ(huge->Meta("unreadable"), "true");
  EXPECT_EQ(huge->Meta("size"), std::to_string(2LL << 30));
  EXPECT_EQ(huge->Meta("modified").size(), 20u);
  EXPECT_NE(Find(r, "sudoers:/etc/sudoers.d/fifo:unreadable"), nullptr);
  EXPECT_NE(Find(r, "sudoers:/etc/sudoers.d/zero:unreadable"), nullptr);
  // Only root's own key: none through the links.
  EXPECT_EQ(Keys(r, "ssh_key"), (std::vector<std::string>{"ssh_key:root:" + Print(kBlob)}));
  EXPECT_NE(Find(r, "sudoers:/etc/sudoers:" + ShortHash("root ALL=(ALL) ALL")), nullptr);

  // On the real machine a device is refused before anything is read.
  Files real{collect::Root("/")};
  EXPECT_FALSE(real.ReadFile("/dev/zero"));
  EXPECT_FALSE(real.ReadNoFollow("/dev/zero"));
}

// sshd takes a file of any size: a new key after 17 MiB of comments still counts, and so does
// one after a line too long to read, which is named.
TEST(AccountsTest, KeysOfALargeAuthorizedKeysFile) {
  Fixture f;
  const std::string other = Base64Encode(std::string("\0\0\0\x0bssh-ed25519", 15) + "key-two");
  std::string text = "ssh-ed25519 " + kBlob + " old\n";
  const std::string comment = "# " + std::string(1000, 'c') + "\n";
  while (text.size() < (17u << 20)) text += comment;
  text += std::string(3 << 20, 'x') + "\n";
  text += "ssh-ed25519 " + other + " new";  // no final line feed
  f.root.write("/Users/ann/.ssh/authorized_keys", text);
  auto r = f.Collect();
  std::vector<std::string> want = {"ssh_key:ann:" + Print(kBlob), "ssh_key:ann:" + Print(other)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Keys(r, "ssh_key"), want);
  EXPECT_EQ(Find(r, "ssh_key:ann:" + Print(other))->Meta("comment"), "new");
  ASSERT_TRUE(r.error);
  // Numbered from 1: the last line feed ends it.
  const size_t long_line = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(r.error->text, fmt::format("\"/Users/ann/.ssh/authorized_keys\": line {} is longer "
                                       "than 1048576 bytes, not read",
                                       long_line));
}

TEST(AccountsTest, MissingFilesAndAFailedAccountList) {
  Fixture f;
  f.run->Set("/usr/bin/dscl . -list /Users UniqueID", "", 1);
  auto r = f.Collect();
  ASSERT_TRUE(r.error);
  // Only the account list's own error: missing sudoers and key files are no problem.
  EXPECT_EQ(r.error->text, "/usr/bin/dscl: exit 1");
  EXPECT_TRUE(Keys(r, "account").empty());
  EXPECT_TRUE(Keys(r, "sudoers").empty());
  EXPECT_EQ(Keys(r, "admin_member").size(), 3u);
}

}  // namespace
}  // namespace corvane::collect::darwin
