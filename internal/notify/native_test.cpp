#include "internal/notify/native.h"

#include <gtest/gtest.h>

#include <mutex>

#include "internal/inventory/testing.h"
#include "internal/sysexec/fake.h"

namespace corvane::notify {
namespace {

using sysexec::FakeRunner;

struct Fixture {
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  bool subscribed = false;
  std::shared_ptr<Native> native;

  // A Mac: root with the given console owner; every command succeeds silently.
  explicit Fixture(std::optional<uid_t> console = 501, uid_t euid = 0) {
    Answer({});
    native = NewNative([this] { return subscribed; }, "Mac de Léa", runner);
    native->goos = "darwin";
    native->euid = [euid] { return euid; };
    native->console_owner = [console] { return console; };
  }
  void Answer(sysexec::Output out) {
    runner->script = [out](const Ctx&, const FakeRunner::Call&) { return out; };
  }
};

inventory::Alert Alert(std::string title, std::string summary) {
  inventory::Alert a =
      inventory::testing::MakeAlert("0123456789abcdef", std::move(title), std::move(summary));
  a.at = Time();
  a.nonce.clear();
  a.device = "Mac";
  return a;
}

TEST(Native, RootWithConsoleUserRunsAsThatUser) {
  Fixture f;
  auto alert = Alert("Nouveau \"démon\" C:\\x", "a\nb\nc\nd\ne");
  ASSERT_TRUE(f.native->Send(Ctx::Background(), alert));
  auto calls = f.runner->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].limit, std::chrono::seconds(10));
  EXPECT_EQ(calls[0].program, "/bin/launchctl");
  std::vector<std::string> want = {
      "asuser", "501", "/usr/bin/osascript", "-e",
      "display notification \"a\nb\nc\" with title "
      "\"\U0001F534 Corvane — Nouveau \\\"démon\\\" C:\\\\x sur Mac\" sound name \"Basso\""};
  EXPECT_EQ(calls[0].args, want);
}

TEST(Native, OsascriptDirectlyOtherwise) {
  struct Case {
    const char* name;
    std::optional<uid_t> console;
    uid_t euid;
  } cases[] = {
      {"ordinary user", 501, 501},
      {"nobody at the console", 0, 0},
      {"console unreadable", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.console, c.euid);
    auto [program, args] = f.native->OsascriptCommand("beep");
    EXPECT_EQ(program, "/usr/bin/osascript");
    EXPECT_EQ(args, (std::vector<std::string>{"-e", "beep"}));
  }
}

TEST(Native, AppleScriptStringKeepsOneLiteral) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"\\\"", "\"\\\\\\\"\""},  // backslash then quote: doubled, then escaped
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AppleScriptString(c.in), c.want);
  }
}

TEST(Native, SubscribedAppSilencesSendButNotTest) {
  Fixture f;
  f.subscribed = true;
  ASSERT_TRUE(f.native->Send(Ctx::Background(), Alert("t", "s")));
  EXPECT_TRUE(f.runner->Calls().empty());

  ASSERT_TRUE(f.native->Test(Ctx::Background()));
  auto calls = f.runner->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args.back(),
            "display notification \"Ce canal fonctionne. Aucune action n'est demandée.\" with "
            "title \"\u26AA Corvane — Message de test sur Mac de Léa\" sound name \"Basso\"");
}

TEST(Native, RunFailureIsTheError) {
  Fixture f;
  sysexec::Output out;
  out.error = Error(ErrorCode::kTimeout, "/bin/launchctl: timed out after 10s");
  f.Answer(out);
  Status st = f.native->Send(Ctx::Background(), Alert("t", "s"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::kTimeout);
  EXPECT_EQ(st.error().text, "/bin/launchctl: timed out after 10s");
}

TEST(Native, DoesNothingOffMacOS) {
  Fixture f;
  f.native->goos = "linux";
  EXPECT_TRUE(f.native->Send(Ctx::Background(), Alert("t", "s")));
  EXPECT_TRUE(f.native->Test(Ctx::Background()));
  EXPECT_TRUE(f.runner->Calls().empty());
  EXPECT_EQ(f.native->Name(), "native");
}

TEST(Native, FirstLines) {
  EXPECT_EQ(FirstLines("a\nb\nc\nd\ne", 3), "a\nb\nc");
  EXPECT_EQ(FirstLines("a\nb", 3), "a\nb");
  EXPECT_EQ(FirstLines("", 3), "");
  EXPECT_EQ(FirstLines("a\n\n\nd", 3), "a\n\n");
}

}  // namespace
}  // namespace corvane::notify
