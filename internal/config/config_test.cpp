#include "internal/config/config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/base/fileutil.h"
#include "internal/base/tempfolder.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

using TempDir = TempFolder;

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Parse, BlankTextGivesValidDefaults) {
  for (const char* text : {"", "  \n\t\n", "# only a comment\n"}) {
    SCOPED_TRACE(text);
    auto c = Parse(text);
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_EQ(*c, Default());
    EXPECT_EQ(c->interval, minutes(1));
    EXPECT_EQ(c->heartbeat, minutes(5));
    EXPECT_TRUE(c->channels.native);
    EXPECT_FALSE(c->channels.email);
    EXPECT_EQ(c->trust.signers,
              (std::vector<std::string>{"Apple", "Microsoft Windows", "Homebrew"}));
    EXPECT_EQ(c->trust.paths, (std::vector<std::string>{"/opt/homebrew/", "/usr/local/Cellar/",
                                                        "/usr/local/Caskroom/"}));
    EXPECT_TRUE(c->rules.empty());
    EXPECT_TRUE(c->quiet_hours.empty());
    EXPECT_TRUE(c->watch_dirs.empty());
  }
}

TEST(Parse, DecodesOverTheDefaults) {
  auto c = Parse(R"(
device_name: studio
interval: 90s
channels:
  email:
    to: [owner@example.org]
    smtp: {host: smtp.example.org, port: 465, password_env: SMTP_PASS}
    batch_window: 1h30m
  telegram:
    bot_token_env: TG_TOKEN
    chat_id: -100123
  hub: ~
rules:
  ID21: {prefixes_extra: [acme_]}
  ID9:
    disabled: yes
    ignore_ports: [22, 5900]
  ID3:
trust:
  signers: [Apple]
)");
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(c->device_name, "studio");
  EXPECT_EQ(c->interval, seconds(90));
  EXPECT_EQ(c->heartbeat, minutes(5));  // kept
  EXPECT_TRUE(c->channels.native);      // kept inside a given section
  ASSERT_TRUE(c->channels.email);
  EXPECT_EQ(c->channels.email->to, std::vector<std::string>{"owner@example.org"});
  EXPECT_EQ(c->channels.email->smtp.port, 465);
  EXPECT_EQ(c->channels.email->smtp.user, "");
  EXPECT_EQ(c->channels.email->batch_window, minutes(90));
  ASSERT_TRUE(c->channels.telegram);
  EXPECT_EQ(c->channels.telegram->chat_id, "-100123");  // a number is a fine text
  EXPECT_FALSE(c->channels.hub);                        // null section is absent
  EXPECT_TRUE(c->channels.EmailOn());
  EXPECT_FALSE(c->channels.HubOn());
  EXPECT_EQ(c->Rule("ID21").prefixes_extra, std::vector<std::string>{"acme_"});
  EXPECT_TRUE(c->Rule("ID9").disabled);
  EXPECT_EQ(c->Rule("ID9").ignore_ports, (std::vector<int>{22, 5900}));
  EXPECT_TRUE(c->rules.contains("ID3"));
  EXPECT_EQ(c->Rule("ID404"), RuleOptions{});
  EXPECT_EQ(c->trust.signers, std::vector<std::string>{"Apple"});  // a list replaces the default
  EXPECT_EQ(c->trust.paths.size(), 3u);                            // untouched list kept
}

TEST(Parse, RefusesBadDocuments) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // part of the message
  } cases[] = {
      {"misspelt top-level key", "intervall: 5m\n", "unknown key \"intervall\""},
      {"unknown channel", "channels:\n  pigeon: {}\n", "unknown key \"pigeon\""},
      {"unknown key in a section", "channels:\n  hub: {url: x, token: y}\n",
       "unknown key \"token\""},
      {"unknown rule option", "rules:\n  ID1: {silent: true}\n", "unknown key \"silent\""},
      {"bare number for a duration", "interval: 60\n", "interval"},
      {"duration without unit", "heartbeat: 5 minutes\n", "heartbeat"},
      {"text for a port", "channels:\n  email:\n    smtp: {port: \"587\"}\n", "port"},
      {"list for a text", "device_name: [a, b]\n", "device_name"},
      {"text for a list", "watch_dirs: /etc\n", "watch_dirs"},
      {"text for a boolean", "channels:\n  native: maybe\n", "native"},
      {"not a mapping", "- a\n- b\n", "mapping"},
      {"bad YAML", "interval: [5m\n", "config: yaml: line"},
      {"tab indentation", "channels:\n\tnative: true\n", "config: "},
      {"repeated key", "interval: 5m\ninterval: 6m\n", "twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(c.text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("config: ")) << r.error().text;
    EXPECT_NE(r.error().text.find(c.want), std::string::npos) << r.error().text;
  }
  // Deep nesting is refused by the YAML reader's own depth guard, never a crash.
  for (std::string deep :
       {"watch_dirs: " + std::string(100000, '['), "rules: " + std::string(100000, '{')}) {
    auto d = Parse(deep);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().text.starts_with("config: yaml: ")) << d.error().text;
  }
  // The line of the fault is named.
  auto r = Parse("device_name: a\nchannels:\n  native: true\n  pigeon: {}\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "config: line 4: channels: unknown key \"pigeon\"");
  r = Parse("\n\nintervall: 5m\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "config: line 3: unknown key \"intervall\"");
}

TEST(Validate, ChecksInOrderWithExactMessages) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // empty: valid
  } cases[] = {
      {"interval 4s", "interval: 4s\n", "config: interval must be at least 5s"},
      {"interval 5s", "interval: 5s\n", ""},
      {"heartbeat 29s", "heartbeat: 29s\n", "config: heartbeat must be at least 30s"},
      {"interval before heartbeat", "interval: 1s\nheartbeat: 1s\n",
       "config: interval must be at least 5s"},
      {"bad quiet hours", "quiet_hours: '2300'\n",
       "config: quiet_hours \"2300\" must look like 23:00-07:00"},
      {"email without recipients", "channels:\n  email: {smtp: {host: h}}\n",
       "config: email needs to and smtp.host"},
      {"email without host", "channels:\n  email: {to: [a@b]}\n",
       "config: email needs to and smtp.host"},
      {"disabled email is not checked", "channels:\n  email: {disabled: true}\n", ""},
      {"line break in a recipient",
       "channels:\n  email: {to: [\"a@b\\r\\nBcc: c@d\"], smtp: {host: h}}\n",
       "config: email: \"a@b\\r\\nBcc: c@d\" must not contain CR or LF"},
      {"line break in the sender, also when disabled",
       "channels:\n  email: {disabled: true, from: \"a@b\\nX: y\"}\n",
       "config: email: \"a@b\\nX: y\" must not contain CR or LF"},
      {"telegram without chat", "channels:\n  telegram: {bot_token_env: T}\n",
       "config: telegram needs bot_token_env and chat_id"},
      {"hub without url", "channels:\n  hub: {enroll_token_env: E}\n", "config: hub needs url"},
      {"webhook without url", "channels:\n  webhook: {}\n", "config: webhook needs url"},
      {"email before telegram", "channels:\n  telegram: {}\n  email: {}\n",
       "config: email needs to and smtp.host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(c.text);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(r) << r.error().text;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.want);
    }
  }
}

TEST(QuietHours, ParseTable) {
  struct Case {
    const char* in;
    int start, end;
    bool set;
    const char* err;
  } cases[] = {
      {"23:00-07:00", 1380, 420, true, ""},
      {" 07:00 - 23:00 ", 420, 1380, true, ""},
      {"+7:05-8:5", 425, 485, true, ""},
      {"", 0, 0, false, ""},
      {"   ", 0, 0, false, ""},
      {"24:00-07:00", 0, 0, false, "config: bad time \"24:00\""},
      {"23:00-07:60", 0, 0, false, "config: bad time \"07:60\""},
      {"2300-0700", 0, 0, false, "config: bad time \"2300\""},
      {"x-y", 0, 0, false, "config: bad time \"x\""},
      {"23:00- 7", 0, 0, false, "config: bad time \" 7\""},
      {"23:00--07:00", 0, 0, false, "config: bad time \"-07:00\""},
      {" 2300 ", 0, 0, false, "config: quiet_hours \"2300\" must look like 23:00-07:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto q = ParseQuietHours(c.in);
    if (std::string(c.err).empty()) {
      ASSERT_TRUE(q) << q.error().text;
      EXPECT_EQ(*q, (QuietHours{c.start, c.end, c.set}));
    } else {
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().text, c.err);
    }
  }
}

TEST(QuietHours, Contains) {
  auto at = [](int h, int m, int s = 0) { return Time::Date(2026, 3, 14, h, m, s); };
  QuietHours night{1380, 420, true};
  EXPECT_TRUE(night.Contains(at(2, 0)));
  EXPECT_TRUE(night.Contains(at(23, 30)));
  EXPECT_TRUE(night.Contains(at(6, 59, 59)));
  EXPECT_TRUE(night.Contains(at(23, 0)));
  EXPECT_FALSE(night.Contains(at(12, 0)));
  EXPECT_FALSE(night.Contains(at(7, 0)));
  EXPECT_FALSE(night.Contains(at(22, 59, 59)));

  QuietHours day{420, 1380, true};
  EXPECT_TRUE(day.Contains(at(7, 0)));
  EXPECT_TRUE(day.Contains(at(22, 59)));
  EXPECT_FALSE(day.Contains(at(23, 0)));
  EXPECT_FALSE(day.Contains(at(6, 59)));

  EXPECT_FALSE((QuietHours{600, 600, true}).Contains(at(10, 0)));
  EXPECT_FALSE(QuietHours{}.Contains(at(2, 0)));

  // The time's own clock counts: 01:30 UTC is 03:30 at +02:00, outside 02:00-03:00 in UTC.
  QuietHours early{120, 180, true};
  EXPECT_FALSE(early.Contains(at(1, 30)));
  EXPECT_TRUE(early.Contains(at(0, 30).In(2 * 3600)));
}

TEST(WatchDirectories, GivenListOrFixedFoldersAndHomes) {
  Config c = Default();
  c.watch_dirs = {"/a", "/b"};
  EXPECT_EQ(c.WatchDirectories(), (std::vector<std::string>{"/a", "/b"}));

  TempDir users;
  for (const char* name : {"zoe", ".hidden", "Shared", "adam"}) {
    fs::create_directory(users.path() + "/" + name);
  }
  c.watch_dirs.clear();
  auto dirs = WatchDirectoriesIn(c, users.path());
  ASSERT_EQ(dirs.size(), 10u + 8u);
  EXPECT_EQ(dirs.front(), "/Library/LaunchDaemons");
  EXPECT_EQ(dirs[9], "/private/etc");
  const std::string& u = users.path();
  EXPECT_EQ(std::vector<std::string>(dirs.begin() + 10, dirs.end()),
            (std::vector<std::string>{u + "/.hidden/Library/LaunchAgents", u + "/.hidden/.ssh",
                                      u + "/Shared/Library/LaunchAgents", u + "/Shared/.ssh",
                                      u + "/adam/Library/LaunchAgents", u + "/adam/.ssh",
                                      u + "/zoe/Library/LaunchAgents", u + "/zoe/.ssh"}));
  EXPECT_EQ(WatchDirectoriesIn(c, u + "/missing").size(), 10u);
}

TEST(Save, WritesMode0600AtomicallyAndReadsBack) {
  TempDir tmp;
  std::string path = tmp.path() + "/etc/corvane/config.yaml";
  Config c = Default();
  c.device_name = "true";  // a text that YAML would take for a boolean
  c.interval = seconds(90);
  c.heartbeat = minutes(10);
  c.quiet_hours = "22:30-06:00";
  c.channels.native = false;
  Email e;
  e.to = {"a@example.org", "b@example.org"};
  e.smtp = {"smtp.example.org", 587, "me", "SMTP_PASS"};
  e.batch_window = minutes(15);
  c.channels.email = e;
  c.channels.telegram = Telegram{false, "TG_TOKEN", "12345", ""};
  c.channels.whatsapp = WhatsApp{};
  c.channels.hub = Hub{true, "https://hub.example.org/", "", seconds(7)};
  c.channels.webhook = Webhook{false, "https://hook.example.org", "HOOK_SECRET"};
  c.rules["ID21"].prefixes_extra = {"acme_", "- dash"};
  c.rules["ID9"].ignore_ports = {22};
  c.rules["ID4"];
  c.trust.paths.clear();
  c.watch_dirs = {"/Library/Watched Folder", "~"};

  // An existing file with a wider mode is replaced by a 0600 one.
  ASSERT_TRUE(Save(path, Default()));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto s = Save(path, c);
  ASSERT_TRUE(s) << s.error().text;

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);
  ASSERT_EQ(::stat((tmp.path() + "/etc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_EQ(ListDir(tmp.path() + "/etc/corvane"), std::vector<std::string>{"config.yaml"});

  auto back = Load(path);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, c) << ReadFile(path).value_or("");

  auto text = ReadFile(path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("interval: 1m30s"), std::string::npos) << *text;
  // Emptied trusted paths stay empty instead of reverting to the defaults.
  EXPECT_NE(text->find("paths: []"), std::string::npos) << *text;
  EXPECT_EQ(text->find("disabled: false"), std::string::npos) << *text;
}

TEST(Save, InvalidConfigLeavesOldFileUntouched) {
  TempDir tmp;
  std::string path = tmp.path() + "/config.yaml";
  ASSERT_TRUE(Save(path, Default()));
  auto before = ReadFile(path);
  ASSERT_TRUE(before);
  Config bad = Default();
  bad.interval = seconds(4);
  auto s = Save(path, bad);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "config: interval must be at least 5s");
  EXPECT_EQ(ReadFile(path).value_or(""), *before);
  EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{"config.yaml"});

  // A path whose folder is a file fails and leaves nothing behind.
  EXPECT_FALSE(Save(path + "/sub/config.yaml", Default()));
  EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{"config.yaml"});
}

TEST(Load, MissingFile) {
  TempDir tmp;
  std::string path = tmp.path() + "/none.yaml";
  auto l = Load(path);
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().is(ErrorCode::kNotExist)) << l.error().text;
  EXPECT_FALSE(LoadOrDefault(path, false));
  auto d = LoadOrDefault(path, true);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, Default());

  // A file that is there but bad is never replaced by the defaults.
  std::ofstream(tmp.path() + "/bad.yaml") << "interval: 4s\n";
  auto b = LoadOrDefault(tmp.path() + "/bad.yaml", true);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text, "config: interval must be at least 5s");
}

TEST(Secrets, NamesAndValues) {
  Config c = Default();
  EXPECT_TRUE(SecretEnvNames(c).empty());
  c.channels.email = Email{};
  c.channels.email->smtp.password_env = "CORVANE_TEST_SMTP";
  c.channels.telegram = Telegram{true, "CORVANE_TEST_TG", "1", ""};  // disabled still counts
  c.channels.hub = Hub{};
  c.channels.hub->enroll_token_env = "CORVANE_TEST_SMTP";  // repeated name
  c.channels.webhook = Webhook{false, "u", "CORVANE_TEST_HOOK"};
  EXPECT_EQ(SecretEnvNames(c), (std::vector<std::string>{"CORVANE_TEST_SMTP", "CORVANE_TEST_TG",
                                                         "CORVANE_TEST_HOOK"}));

  ::setenv("CORVANE_TEST_SECRET_VALUE", "s3cret", 1);
  EXPECT_EQ(Secret("CORVANE_TEST_SECRET_VALUE"), "s3cret");
  EXPECT_EQ(Secret("CORVANE_TEST_SECRET_UNSET"), "");
  EXPECT_EQ(Secret(""), "");
  ::unsetenv("CORVANE_TEST_SECRET_VALUE");
}

}  // namespace
}  // namespace corvane::config
