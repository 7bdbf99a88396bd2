#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "internal/base/strings.h"
#include "internal/inventory/testing.h"
#include "internal/notify/notify.h"
#include "tests/testutil/scoped_tz.h"

namespace corvane::notify {
namespace {

using namespace std::chrono_literals;

using corvane::testing::ScopedTZ;

// What the fake channels were asked to do, in order: "hub:send:ID", "email:queue:ID", …
class Journal {
 public:
  void Add(std::string what) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(what));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;  // Guarded by mu_.
};

class FakeChannel : public Channel {
 public:
  FakeChannel(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}
  std::string Name() const override { return name_; }
  Status Send(const Ctx&, const Alert& alert) override {
    journal_->Add(name_ + ":send:" + alert.id);
    last = alert;
    if (!fail.empty()) return Fail(fail);
    return Ok();
  }
  Status Test(const Ctx&) override {
    journal_->Add(name_ + ":test");
    if (!fail.empty()) return Fail(ErrorCode::kTimeout, fail);
    return Ok();
  }

  std::string fail;  // Set: every call fails with this text.
  Alert last;

 private:
  std::string name_;
  Journal* journal_;
};

class FakeEmail : public EmailChannel {
 public:
  explicit FakeEmail(Journal* journal) : journal_(journal) {}
  std::string Name() const override { return "email"; }
  Status Send(const Ctx&, const Alert& alert) override {
    journal_->Add("email:send:" + alert.id);
    return Ok();
  }
  Status Test(const Ctx&) override {
    journal_->Add("email:test");
    return Ok();
  }
  void Queue(const Alert& alert) override { journal_->Add("email:queue:" + alert.id); }
  void QueueDigest(const Alert& alert) override { journal_->Add("email:digest:" + alert.id); }
  Status FlushBatch(const Ctx&) override {
    journal_->Add("email:flush_batch");
    if (!fail_batch.empty()) return Fail(fail_batch);
    return Ok();
  }
  Status FlushDigest(const Ctx&) override {
    journal_->Add("email:flush_digest");
    if (!fail_digest.empty()) return Fail(fail_digest);
    return Ok();
  }

  std::string fail_batch, fail_digest;

 private:
  Journal* journal_;
};

// A dispatcher with every channel, a settable clock in a fixed local zone (UTC+2) and a captured
// log.
struct Rig {
  ScopedTZ tz{"XYZ-2"};
  Journal journal;
  std::shared_ptr<FakeChannel> native = std::make_shared<FakeChannel>("native", &journal);
  std::shared_ptr<FakeChannel> hub = std::make_shared<FakeChannel>("hub", &journal);
  std::shared_ptr<FakeChannel> telegram = std::make_shared<FakeChannel>("telegram", &journal);
  std::shared_ptr<FakeChannel> webhook = std::make_shared<FakeChannel>("webhook", &journal);
  std::shared_ptr<FakeEmail> email = std::make_shared<FakeEmail>(&journal);
  Dispatcher d;
  Time clock;
  std::vector<std::string> log;

  Rig() {
    d.native = native;
    d.hub = hub;
    d.telegram = telegram;
    d.webhook = webhook;
    d.email = email;
    d.quiet = *config::ParseQuietHours("23:00-07:00");
    d.now = [this] { return clock; };
    d.logf = [this](const std::string& line) { log.push_back(line); };
    SetLocal(12, 0);
  }

  // The clock at a local time of day on the fixed zone's 2026-03-07.
  void SetLocal(int hour, int min) { clock = Time::Date(2026, 3, 7, hour, min).Add(-2h).In(7200); }
};

Alert Make(std::string level, std::string id = "a1") {
  Alert a = inventory::testing::MakeAlert(std::move(id), "Titre");
  a.level = std::move(level);
  a.at = Time();
  a.nonce.clear();
  return a;
}

using Events = std::vector<std::string>;

TEST(Dispatcher, RoutesByLevelAndQuietHours) {
  struct Case {
    const char* level;
    int hour, min;  // local time
    Events want;
  } cases[] = {
      {"alarm",
       12,
       0,
       {"native:send:a1", "hub:send:a1", "telegram:send:a1", "webhook:send:a1", "email:send:a1"}},
      {"alarm",
       23,
       30,
       {"native:send:a1", "hub:send:a1", "telegram:send:a1", "webhook:send:a1", "email:send:a1"}},
      {"alert", 12, 0, {"hub:send:a1", "native:send:a1", "email:queue:a1"}},
      // Quiet hours wrap past midnight: 23:00 up to 06:59 is quiet.
      {"alert", 23, 0, {"hub:send:a1", "email:queue:a1"}},
      {"alert", 6, 59, {"hub:send:a1", "email:queue:a1"}},
      {"alert", 7, 0, {"hub:send:a1", "native:send:a1", "email:queue:a1"}},
      {"alert", 22, 59, {"hub:send:a1", "native:send:a1", "email:queue:a1"}},
      {"summary", 12, 0, {"hub:send:a1", "email:digest:a1"}},
      {"whatever", 3, 0, {"hub:send:a1", "email:digest:a1"}},
  };
  Rig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " at " + std::to_string(c.hour) + ":" +
                 std::to_string(c.min));
    rig.SetLocal(c.hour, c.min);
    rig.d.Dispatch(Ctx::Background(), Make(c.level));
    EXPECT_EQ(rig.journal.Take(), c.want);
  }
  EXPECT_TRUE(rig.log.empty());
}

// The agent's clock runs in UTC; quiet hours are the owner's, so they are read on local time.
TEST(Dispatcher, QuietHoursReadLocalTimeWhateverTheClock) {
  Rig rig;
  ScopedTZ la("America/Los_Angeles");
  struct Case {
    Time utc;
    bool quiet;
  } cases[] = {
      {Time::Date(2026, 12, 1, 23, 30), false},  // 15:30 in December (-08:00)
      {Time::Date(2026, 12, 1, 8, 0), true},     // 00:00
      {Time::Date(2026, 7, 1, 6, 30), true},     // 23:30 in July (-07:00)
      {Time::Date(2026, 7, 1, 14, 0), false},    // 07:00
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utc.RFC3339());
    rig.clock = c.utc;
    rig.d.Dispatch(Ctx::Background(), Make("alert"));
    const Events sent = c.quiet ? Events{"hub:send:a1", "email:queue:a1"}
                                : Events{"hub:send:a1", "native:send:a1", "email:queue:a1"};
    EXPECT_EQ(rig.journal.Take(), sent);
    rig.d.Tick(Ctx::Background());
    const Events ticked = c.quiet ? Events{} : Events{"email:flush_batch"};
    EXPECT_EQ(rig.journal.Take(), ticked);
  }
}

TEST(Dispatcher, UnsetOrEmptyQuietHoursAreNeverQuiet) {
  for (const char* text : {"", "22:00-22:00"}) {
    SCOPED_TRACE(text);
    Rig rig;
    rig.d.quiet = *config::ParseQuietHours(text);
    rig.SetLocal(22, 30);
    rig.d.Dispatch(Ctx::Background(), Make("alert"));
    EXPECT_EQ(rig.journal.Take(), (Events{"hub:send:a1", "native:send:a1", "email:queue:a1"}));
  }
}

TEST(Dispatcher, FailingChannelIsLoggedAndTheOthersRun) {
  Rig rig;
  rig.hub->fail = "hub: POST /v1/desktop/alerts: 500 oops";
  rig.d.Dispatch(Ctx::Background(), Make("alarm"));
  EXPECT_EQ(rig.journal.Take(), (Events{"native:send:a1", "hub:send:a1", "telegram:send:a1",
                                        "webhook:send:a1", "email:send:a1"}));
  EXPECT_EQ(rig.log,
            (std::vector<std::string>{"notify: hub: hub: POST /v1/desktop/alerts: 500 oops"}));
}

TEST(Dispatcher, AbsentChannelsAreSkipped) {
  Rig rig;
  rig.d.native.reset();
  rig.d.hub.reset();
  rig.d.email.reset();
  rig.d.Dispatch(Ctx::Background(), Make("alarm"));
  rig.d.Dispatch(Ctx::Background(), Make("alert", "a2"));
  rig.d.Dispatch(Ctx::Background(), Make("summary", "a3"));
  EXPECT_EQ(rig.journal.Take(), (Events{"telegram:send:a1", "webhook:send:a1"}));
}

TEST(Dispatcher, ChannelsGetTheRedactedCopy) {
  Rig rig;
  const std::string token = "ghp_" + std::string(36, 'A');
  Alert a = Make("alarm");
  a.title = "Jeton " + token;
  Alert before = a;
  rig.d.Dispatch(Ctx::Background(), a);
  EXPECT_EQ(a, before);
  EXPECT_EQ(rig.webhook->last.title, "Jeton ghp_[redacted]");
  ASSERT_TRUE(rig.webhook->last.items.has_value());
  EXPECT_TRUE(rig.webhook->last.items->empty());
}

TEST(Dispatcher, TickWithoutEmailKeepsNoDigestTime) {
  Rig rig;
  rig.d.email.reset();
  rig.d.Tick(Ctx::Background());
  EXPECT_TRUE(rig.journal.Take().empty());
  // The first tick that has an e-mail channel only sets the digest time.
  rig.d.email = rig.email;
  rig.clock = rig.clock.Add(48h);
  rig.d.Tick(Ctx::Background());
  EXPECT_EQ(rig.journal.Take(), (Events{"email:flush_batch"}));
}

TEST(Dispatcher, TickSendsTheDigestEvery24Hours) {
  Rig rig;
  rig.SetLocal(12, 0);
  const Time start = rig.clock;
  rig.d.Tick(Ctx::Background());
  EXPECT_EQ(rig.journal.Take(), (Events{"email:flush_batch"}));

  rig.clock = start.Add(23h + 59min);
  rig.d.Tick(Ctx::Background());
  EXPECT_EQ(rig.journal.Take(), (Events{"email:flush_batch"}));

  rig.clock = start.Add(24h);
  rig.d.Tick(Ctx::Background());
  EXPECT_EQ(rig.journal.Take(), (Events{"email:flush_batch", "email:flush_digest"}));

  // The next one counts from the last digest.
  rig.clock = start.Add(47h);
  rig.d.Tick(Ctx::Background());
  EXPECT_EQ(rig.journal.Take(), (Events{"email:flush_batch"}));
}

TEST(Dispatcher, QuietTickHoldsTheBatchButNotADueDigest) {
  Rig rig;
  rig.SetLocal(2, 0);
  rig.d.Tick(Ctx::Background());
  EXPECT_TRUE(rig.journal.Take().empty());
  rig.clock = rig.clock.Add(24h);
  rig.d.Tick(Ctx::Background());
  EXPECT_EQ(rig.journal.Take(), (Events{"email:flush_digest"}));
}

TEST(Dispatcher, TickLogsBatchAndDigestFailures) {
  Rig rig;
  rig.email->fail_batch = "smtp down";
  rig.email->fail_digest = "notify: email rate limit reached";
  rig.d.Tick(Ctx::Background());
  rig.clock = rig.clock.Add(24h);
  rig.d.Tick(Ctx::Background());
  EXPECT_EQ(rig.log, (std::vector<std::string>{
                         "notify: email batch: smtp down",
                         "notify: email batch: smtp down",
                         "notify: email digest: notify: email rate limit reached",
                     }));
}

TEST(Dispatcher, TestByName) {
  Rig rig;
  for (const char* name : {"native", "email", "telegram", "hub", "webhook"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(rig.d.Test(Ctx::Background(), name));
    EXPECT_EQ(rig.journal.Take(), (Events{std::string(name) + ":test"}));
  }
  // The channel's own error comes back unchanged.
  rig.telegram->fail = "telegram sendMessage: Unauthorized";
  Status st = rig.d.Test(Ctx::Background(), "telegram");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "telegram sendMessage: Unauthorized");
  EXPECT_EQ(st.error().code, ErrorCode::kTimeout);
  EXPECT_FALSE(IsNotConfigured(st.error()));
}

TEST(Dispatcher, TestOfAnUnknownOrAbsentChannel) {
  Rig rig;
  rig.d.webhook.reset();
  for (const char* name : {"Email", "whatsapp", "webhook", ""}) {
    SCOPED_TRACE(name);
    Status st = rig.d.Test(Ctx::Background(), name);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, std::string("notify: channel not configured: ") + name);
    EXPECT_TRUE(IsNotConfigured(st.error()));
    EXPECT_TRUE(IsNotConfigured(st.error().Wrap("agent: ")));
  }
  EXPECT_TRUE(rig.journal.Take().empty());
}

TEST(Dispatcher, EnabledNamesExactlyTheFive) {
  Dispatcher none;
  EXPECT_EQ(none.Enabled(), (std::map<std::string, bool>{{"native", false},
                                                         {"email", false},
                                                         {"telegram", false},
                                                         {"hub", false},
                                                         {"webhook", false}}));
  Rig rig;
  rig.d.telegram.reset();
  auto on = rig.d.Enabled();
  EXPECT_EQ(on.size(), 5u);
  EXPECT_TRUE(on["native"] && on["email"] && on["hub"] && on["webhook"]);
  EXPECT_FALSE(on["telegram"]);
}

TEST(RedactAlert, RedactsTextsAndMetaAndNeverTheInput) {
  const std::string token = "ghp_" + std::string(36, 'b');
  Alert a = Make("alarm");
  a.summary = "dans " + token;
  a.detail = {{"explain", "clé " + token}, {"group", "x"}};
  inventory::Item secret;
  secret.kind = "secret";
  secret.key = "secret:/Users/lea/.env:" + token;
  secret.name = token;
  secret.path = "/Users/lea/.env";
  secret.owner = "lea";
  secret.sha256 = "ab";
  secret.meta = {{"line", "3 " + token}, {"hash", "deadbeef"}, {"prefix", "ghp_"}};
  inventory::Item daemon;
  daemon.kind = "launch_daemon";
  daemon.key = "launch_daemon:x";
  daemon.target = "/usr/local/bin/x --key " + token;
  daemon.meta = {{"API_Token", "hunter2"}, {"Password_File", "p"}, {"label", "x"}};
  a.items = std::vector<inventory::Item>{secret, daemon};
  const Alert before = a;

  redact::TextRedactor r;
  Alert out = RedactAlert(r, a);
  EXPECT_EQ(a, before);
  EXPECT_EQ(out.id, a.id);
  EXPECT_EQ(out.status, a.status);
  EXPECT_EQ(out.summary, "dans ghp_[redacted]");
  EXPECT_EQ(out.detail.at("explain"), "clé ghp_[redacted]");
  EXPECT_EQ(out.detail.at("group"), "x");
  ASSERT_EQ(out.items->size(), 2u);
  const auto& s = (*out.items)[0];
  EXPECT_EQ(s.name, "ghp_[redacted]");
  EXPECT_EQ(s.key, "secret:/Users/lea/.env:ghp_[redacted]#d91a2:e24cd");
  EXPECT_EQ(s.owner, "lea");
  EXPECT_EQ(s.sha256, "ab");
  EXPECT_EQ(s.meta.at("line"), "3 ghp_[redacted]");
  EXPECT_EQ(s.meta.at("hash"), "[redacted]");
  EXPECT_EQ(s.meta.at("prefix"), "ghp_");
  const auto& d = (*out.items)[1];
  EXPECT_EQ(d.target, "/usr/local/bin/x --key ghp_[redacted]");
  EXPECT_EQ(d.meta.at("API_Token"), "[redacted]");
  EXPECT_EQ(d.meta.at("Password_File"), "[redacted]");
  EXPECT_EQ(d.meta.at("label"), "x");

  Alert bare = Make("alert");
  ASSERT_FALSE(bare.items.has_value());
  Alert bare_out = RedactAlert(r, bare);
  ASSERT_TRUE(bare_out.items.has_value());
  EXPECT_TRUE(bare_out.items->empty());
}

// Alert times are shown on the daemon's local clock; the zone is pinned here.
class Texts : public ::testing::Test {
 private:
  ScopedTZ tz_{"XYZ-1"};  // UTC+1, no daylight saving
};

TEST_F(Texts, HeadlineAndBody) {
  Alert a = Make("alarm", "0123456789abcdef");
  a.title = "Nouveau démon";
  a.summary = "Ligne 1\nLigne 2";
  a.at = Time::Date(2026, 3, 7, 13, 5, 9);
  EXPECT_EQ(Headline(a), "\U0001F534 Corvane — Nouveau démon");
  a.device = "Mac de Léa";
  EXPECT_EQ(Headline(a), "\U0001F534 Corvane — Nouveau démon sur Mac de Léa");
  EXPECT_EQ(Body(a),
            "\U0001F534 Corvane — Nouveau démon sur Mac de Léa\n"
            "Ligne 1\nLigne 2\n"
            "Alerte 0123456789abcdef (ID1), 07/03 14:05:09\n"
            "Que faire : C'est moi · Je ne sais pas · Arrêter");

  // An open alert without summary: three lines, the answer line last.
  a.summary.clear();
  a.level = "alert";
  auto lines = Split(Body(a), "\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("\U0001F7E0 "));
  EXPECT_EQ(lines[2], "Que faire : C'est moi · Je ne sais pas · Arrêter");

  // Decided alerts carry no answer line.
  a.status = "approved";
  EXPECT_EQ(Split(Body(a), "\n").size(), 2u);
}

TEST_F(Texts, TestAlert) {
  Alert t = TestAlert(Time::Date(2026, 12, 31, 23, 59, 58), "Mac");
  EXPECT_EQ(t.id, "test");
  EXPECT_EQ(t.rule, "TEST");
  EXPECT_EQ(t.level, "summary");
  EXPECT_EQ(t.status, "approved");
  EXPECT_FALSE(t.items.has_value());
  EXPECT_TRUE(t.nonce.empty());
  EXPECT_EQ(Body(t),
            "\u26AA Corvane — Message de test sur Mac\n"
            "Ce canal fonctionne. Aucune action n'est demandée.\n"
            "Alerte test (TEST), 01/01 00:59:58");
  // Even marked open, the test alert asks for no answer.
  t.status = "open";
  EXPECT_EQ(Split(Body(t), "\n").size(), 3u);
}

TEST(Labels, ActionsAndMarks) {
  EXPECT_TRUE(ValidAction("approve"));
  EXPECT_TRUE(ValidAction("watch"));
  EXPECT_TRUE(ValidAction("stop"));
  EXPECT_FALSE(ValidAction("Stop"));
  EXPECT_FALSE(ValidAction(""));
  EXPECT_EQ(ActionLabel("approve"), "C'est moi");
  EXPECT_EQ(ActionLabel("watch"), "Je ne sais pas");
  EXPECT_EQ(ActionLabel("stop"), "Arrêter");
  EXPECT_EQ(ActionLabel("restore"), "restore");
  EXPECT_EQ(LevelMark("alarm"), "🔴");
  EXPECT_EQ(LevelMark("alert"), "🟠");
  EXPECT_EQ(LevelMark("summary"), "⚪");
  EXPECT_EQ(LevelMark("Alarm"), "⚪");
}

}  // namespace
}  // namespace corvane::notify
