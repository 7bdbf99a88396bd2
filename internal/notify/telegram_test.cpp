#include "internal/notify/telegram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "internal/base/strings.h"
#include "internal/inventory/testing.h"
#include "internal/notify/bot_api_fixture.h"
#include "internal/notify/notify.h"

namespace corvane::notify {
namespace {

using namespace std::chrono_literals;
using testing::FakeBotAPI;
using testing::Press;

constexpr char kToken[] = "123456:AAH-secret-token_xyz";
constexpr int64_t kChat = -100123;

Alert Alarm(std::string status = "open", std::string nonce = "fedcba9876543210") {
  Alert a = inventory::testing::MakeAlert("0123456789abcdef", "Nouveau démon",
                                          "Un programme démarre avec le Mac.");
  a.status = std::move(status);
  a.nonce = std::move(nonce);
  a.device = "Mac";
  return a;
}

// The keys of a JSON object in the order they were written.
std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The decisions the agent was asked for, and what it answers.
struct FakeAgent {
  struct Call {
    std::string id, action, nonce, source;
  };
  std::vector<Call> calls;
  std::string refuse;  // set: every decision fails with this text
  ActionFunc Func() {
    return [this](const Ctx&, const std::string& id, const std::string& action,
                  const std::string& nonce, const std::string& source) -> ActionResult {
      calls.push_back({id, action, nonce, source});
      if (!refuse.empty()) return {{}, Fail(refuse)};
      Alert a = Alarm();
      a.id = id;
      a.status = action == "approve" ? "approved" : action == "watch" ? "watch" : "stopped";
      return {a, Ok()};
    };
  }
};

TEST(TelegramChannel, Defaults) {
  auto t = NewTelegram("t", "1", "", "Mac");
  EXPECT_EQ(t->api_base(), "https://api.telegram.org");
  EXPECT_EQ(t->client.timeout(), 70s);
  EXPECT_EQ(t->Name(), "telegram");
  EXPECT_EQ(NewTelegram("t", "1", "http://127.0.0.1:9//", "")->api_base(), "http://127.0.0.1:9");
}

TEST(TelegramChannel, SendShowsButtonsOnlyForAnOpenAlertWithANonce) {
  FakeBotAPI api;
  auto t = NewTelegram(kToken, std::to_string(kChat), api.Base() + "/", "Mac");
  struct Case {
    std::string name;
    Alert alert;
    bool buttons;
  } cases[] = {
      {"open with nonce", Alarm(), true},
      {"approved", Alarm("approved"), false},
      {"watched", Alarm("watch"), false},
      {"stopped", Alarm("stopped"), false},
      {"no nonce", Alarm("open", ""), false},
      {"test alert", TestAlert(Time::Date(2026, 1, 1), "Mac"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(t->Send(Ctx::Background(), c.alert));
    auto sent = api.Requests("sendMessage");
    ASSERT_FALSE(sent.empty());
    const auto& r = sent.back();
    EXPECT_EQ(r.token, kToken);
    EXPECT_EQ(r.body["chat_id"], "-100123");
    EXPECT_EQ(r.body["text"], Body(c.alert));
    EXPECT_EQ(r.body["disable_web_page_preview"], true);
    if (!c.buttons) {
      EXPECT_EQ(Keys(r.body),
                (std::vector<std::string>{"chat_id", "disable_web_page_preview", "text"}));
      continue;
    }
    EXPECT_EQ(Keys(r.body), (std::vector<std::string>{"chat_id", "disable_web_page_preview",
                                                      "reply_markup", "text"}));
    const Json& row = r.body["reply_markup"]["inline_keyboard"].at(0);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(r.body["reply_markup"]["inline_keyboard"].size(), 1u);
    const std::pair<std::string, std::string> want[] = {
        {"C'est moi", "ap|0123456789abcdef|fedcba9876543210"},
        {"Je ne sais pas", "wa|0123456789abcdef|fedcba9876543210"},
        {"Arrêter", "st|0123456789abcdef|fedcba9876543210"},
    };
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(row[i]["text"], want[i].first);
      EXPECT_EQ(row[i]["callback_data"], want[i].second);
      EXPECT_EQ(row[i]["callback_data"].get<std::string>().size(), 36u);
      EXPECT_EQ(Keys(row[i]), (std::vector<std::string>{"callback_data", "text"}));
    }
  }
}

// Length as the Bot API counts it: UTF-16 code units.
size_t Units(std::string_view s) {
  size_t n = 0;
  for (unsigned char b : s) n += (b & 0xC0) != 0x80 ? 1 : 0;
  for (unsigned char b : s) n += b >= 0xF0 ? 1 : 0;
  return n;
}

TEST(TelegramChannel, LongTextsAreCutWithinTheLimitKeepingTheButtons) {
  FakeBotAPI api;
  auto t = NewTelegram(kToken, std::to_string(kChat), api.Base(), "Mac");
  Alert probe = Alarm();
  probe.summary = "x";
  const size_t base = Units(Body(probe)) - 1;  // the body around a summary
  struct Case {
    std::string name;
    std::string summary;
    bool cut;
  } cases[] = {
      {"exactly the limit", std::string(4096 - base, 'x'), false},
      {"one past the limit", std::string(4097 - base, 'x'), true},
      {"accented letters",
       [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "é";
         return s;
       }(),
       true},
      {"emoji",
       [] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "\U0001F534";
         return s;
       }(),
       true},
      {"emoji after an odd count",
       [] {
         std::string s = "a";
         for (int i = 0; i < 3000; ++i) s += "\U0001F534";
         return s;
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Alert a = Alarm();
    a.summary = c.summary;
    const std::string full = Body(a);
    ASSERT_TRUE(t->Send(Ctx::Background(), a));
    const auto r = api.Requests("sendMessage").back();
    const std::string text = r.body["text"].get<std::string>();
    EXPECT_TRUE(IsValidUTF8(text));
    EXPECT_LE(Units(text), 4096u);
    EXPECT_EQ(r.body["reply_markup"]["inline_keyboard"].at(0).size(), 3u);
    if (!c.cut) {
      EXPECT_EQ(text, full);
      continue;
    }
    ASSERT_TRUE(text.ends_with("…"));
    const std::string kept = text.substr(0, text.size() - std::string("…").size());
    ASSERT_TRUE(full.starts_with(kept));
    // Nothing more would have fit: the next character would pass the limit.
    size_t next = kept.size() + 1;
    while (next < full.size() && (static_cast<unsigned char>(full[next]) & 0xC0) == 0x80) ++next;
    EXPECT_GT(Units(full.substr(0, next)) + 1, 4096u);
  }
}

TEST(TelegramChannel, CallbackData) {
  struct Case {
    std::string data;
    bool ok;
    std::string action;
  } cases[] = {
      {"ap|id|n", true, "approve"}, {"wa|id|n", true, "watch"}, {"st|id|n", true, "stop"},
      {"ap|id", false, ""},         {"ap||n", false, ""},       {"ap|id|", false, ""},
      {"xx|id|n", false, ""},       {"ap|id|n|x", false, ""},   {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto d = ParseCallbackData(c.data);
    ASSERT_EQ(d.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(d->action, c.action);
    EXPECT_EQ(d->alert_id, "id");
    EXPECT_EQ(d->nonce, "n");
  }
}

TEST(TelegramChannel, PressesAreCheckedBeforeTheAgentSeesThem) {
  Json no_message = Press(1, kChat, "st|a|n");
  no_message["callback_query"].erase("message");
  struct Case {
    std::string name;
    std::string configured_chat;
    Json update;
    std::string refuse;  // the agent's refusal, if any
    std::string answer;
    std::string source;  // the actor the agent saw; empty: not asked
  } cases[] = {
      {"another chat", "-100123", Press(1, -100124, "st|a|n"), "", "Refusé : discussion inconnue",
       ""},
      {"configured with a plus sign", "+12345", Press(1, 12345, "st|a|n"), "",
       "Refusé : discussion inconnue", ""},
      {"configured with a blank", " 12345", Press(1, 12345, "st|a|n"), "",
       "Refusé : discussion inconnue", ""},
      {"no message", "-100123", no_message, "", "Refusé : discussion inconnue", ""},
      {"two parts", "-100123", Press(1, kChat, "st|a"), "", "Refusé", ""},
      {"unknown code", "-100123", Press(1, kChat, "rm|a|n"), "", "Refusé", ""},
      {"refused by the agent", "-100123", Press(1, kChat, "ap|a|n"),
       "jeton de réponse expiré (30 min)", "Refusé : jeton de réponse expiré (30 min)",
       "telegram:42"},
      {"approve without username", "-100123", Press(1, kChat, "ap|a|n", 42), "", "C'est moi : fait",
       "telegram:42"},
      {"stop with username", "-100123", Press(1, kChat, "st|a|n", 42, "lea"), "", "Arrêter : fait",
       "telegram:42:lea"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBotAPI api;
    FakeAgent agent;
    agent.refuse = c.refuse;
    auto t = NewTelegram(kToken, c.configured_chat, api.Base(), "Mac");
    t->on_action = agent.Func();
    api.PushUpdates(Json::array({c.update}));
    ASSERT_TRUE(t->PollOnce(Ctx::Background(), 50s));

    auto answers = api.Requests("answerCallbackQuery");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, (Json{{"callback_query_id", "q1"}, {"text", c.answer}}));
    if (c.source.empty()) {
      EXPECT_TRUE(agent.calls.empty());
    } else {
      ASSERT_EQ(agent.calls.size(), 1u);
      EXPECT_EQ(agent.calls[0].id, "a");
      EXPECT_EQ(agent.calls[0].nonce, "n");
      EXPECT_EQ(agent.calls[0].source, c.source);
    }
    bool done = c.answer.ends_with(" : fait");
    auto edits = api.Requests("editMessageReplyMarkup");
    auto confirmations = api.Requests("sendMessage");
    ASSERT_EQ(edits.size(), done ? 1u : 0u);
    ASSERT_EQ(confirmations.size(), done ? 1u : 0u);
    if (!done) continue;
    EXPECT_EQ(DumpJSON(edits[0].body),
              R"({"chat_id":-100123,"message_id":77,"reply_markup":{"inline_keyboard":[]}})");
    std::string label = c.answer.substr(0, c.answer.size() - std::string(" : fait").size());
    EXPECT_EQ(
        confirmations[0].body,
        (Json{{"chat_id", "-100123"}, {"text", "Alerte a : " + label + " (" + c.source + ")"}}));
  }
}

TEST(TelegramChannel, NoAgentMeansRefused) {
  FakeBotAPI api;
  auto t = NewTelegram(kToken, "-100123", api.Base(), "Mac");
  api.PushUpdates(Json::array({Press(1, kChat, "ap|a|n")}));
  ASSERT_TRUE(t->PollOnce(Ctx::Background(), 50s));
  auto answers = api.Requests("answerCallbackQuery");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body["text"], "Refusé");
}

TEST(TelegramChannel, OffsetOnlyGrows) {
  FakeBotAPI api;
  FakeAgent agent;
  auto t = NewTelegram(kToken, "-100123", api.Base(), "Mac");
  t->on_action = agent.Func();
  api.PushUpdates(
      Json::array({Press(5, kChat, "ap|a|n"), Json{{"update_id", 9}}, Press(3, kChat, "wa|b|n")}));
  ASSERT_TRUE(t->PollOnce(Ctx::Background(), 50s));
  EXPECT_EQ(t->offset(), 10);
  EXPECT_EQ(agent.calls.size(), 2u);  // the update without a press is skipped
  ASSERT_TRUE(t->PollOnce(Ctx::Background(), 50s));
  auto polls = api.Requests("getUpdates");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(DumpJSON(polls[0].body), R"({"allowed_updates":["callback_query"],"timeout":50})");
  EXPECT_EQ(DumpJSON(polls[1].body),
            R"({"allowed_updates":["callback_query"],"offset":10,"timeout":50})");
}

TEST(TelegramChannel, RepliesThatAreNotTheAPIsAreErrors) {
  struct Case {
    std::string name;
    FakeBotAPI::Reply reply;
    std::string error;
  } cases[] = {
      {"an HTML page",
       {502, "<html><body>Bad Gateway</body></html>"},
       "telegram getUpdates: http 502"},
      {"ok of the wrong type", {200, R"({"ok":"yes"})"}, "telegram getUpdates: http 200"},
      {"refused",
       {401, R"({"ok":false,"description":"Unauthorized"})"},
       "telegram getUpdates: Unauthorized"},
      {"a result that is no list",
       {200, R"({"ok":true,"result":{"a":1}})"},
       "telegram: getUpdates: result is not a list"},
      {"an update without an identifier to step past",
       {200, R"({"ok":true,"result":[{"update_id":"7"}]})"},
       "telegram: getUpdates: malformed update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBotAPI api;
    auto t = NewTelegram(kToken, "-100123", api.Base(), "Mac");
    api.Push(c.reply);
    Status st = t->PollOnce(Ctx::Background(), 50s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, c.error);
    EXPECT_EQ(t->offset(), 0);
  }
}

TEST(TelegramChannel, AMalformedUpdateIsSteppedPastAndLoggedOnce) {
  struct Case {
    std::string name;
    Json bad;         // between two good presses, 5 and 7
    std::string log;  // empty: nothing logged
  } cases[] = {
      {"a query id that is a number",
       Json::parse(R"({"update_id":6,"callback_query":{"id":123,"data":"ap|a|n"}})"),
       "telegram: getUpdates: malformed update 6 skipped"},
      {"a presser id that is text",
       Json::parse(R"({"update_id":6,"callback_query":{"id":"q","from":{"id":"x"}}})"),
       "telegram: getUpdates: malformed update 6 skipped"},
      {"a message that is a list",
       Json::parse(R"({"update_id":6,"callback_query":{"id":"q","message":[1]}})"),
       "telegram: getUpdates: malformed update 6 skipped"},
      {"an identifier that is text, passed by its neighbours", Json::parse(R"({"update_id":"6"})"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBotAPI api;
    FakeAgent agent;
    auto t = NewTelegram(kToken, "-100123", api.Base(), "Mac");
    t->on_action = agent.Func();
    std::vector<std::string> log;
    t->logf = [&](const std::string& l) { log.push_back(l); };
    api.PushUpdates(Json::array({Press(5, kChat, "ap|a|n"), c.bad, Press(7, kChat, "st|b|n")}));
    Status st = t->PollOnce(Ctx::Background(), 50s);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(t->offset(), 8);
    ASSERT_EQ(agent.calls.size(), 2u);
    EXPECT_EQ(agent.calls[1].action, "stop");  // the press after it is answered
    std::vector<std::string> answered;
    for (const auto& r : api.Requests("answerCallbackQuery")) {
      answered.push_back(r.body["callback_query_id"].get<std::string>());
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"q5", "q7"}));
    if (c.log.empty()) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    // An update the offset has already passed is not reported again.
    api.PushUpdates(Json::array({c.bad}));
    ASSERT_TRUE(t->PollOnce(Ctx::Background(), 50s));
    EXPECT_EQ(log, std::vector<std::string>{c.log});
    EXPECT_EQ(api.Requests("getUpdates").back().body["offset"], 8);
  }
}

TEST(TelegramChannel, TokenNeverInErrors) {
  EXPECT_EQ(
      ScrubToken(Error("Post \"https://x/bot" + std::string(kToken) + "/getUpdates\": eof"), kToken)
          .text,
      "Post \"https://x/bot[redacted]/getUpdates\": eof");
  EXPECT_EQ(ScrubToken(Error("plain"), "").text, "plain");
  // A transport error: nothing listens on port 1.
  auto t = NewTelegram(kToken, "-100123", "http://127.0.0.1:1", "Mac");
  Status st = t->PollOnce(Ctx::Background(), 50s);
  ASSERT_FALSE(st);
  EXPECT_FALSE(Contains(st.error().text, kToken)) << st.error().text;
  EXPECT_FALSE(Contains(st.error().text, "AAH-secret")) << st.error().text;
  // An API description that repeats the token.
  FakeBotAPI api;
  auto t2 = NewTelegram(kToken, "-100123", api.Base(), "Mac");
  api.Push({404, R"({"ok":false,"description":"no bot )" + std::string(kToken) + R"("})"});
  st = t2->PollOnce(Ctx::Background(), 50s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "telegram getUpdates: no bot [redacted]");
}

TEST(TelegramChannel, BackOffDoublesToSixtyFourAndResetsAfterASuccess) {
  FakeBotAPI api;
  auto t = NewTelegram(kToken, "-100123", api.Base(), "Mac");
  std::vector<std::string> log;
  t->logf = [&](const std::string& l) { log.push_back(l); };
  std::vector<Duration> waits;
  Ctx ctx = Ctx::Background().WithCancel();
  t->sleep = [&](const Ctx&, Duration d) {
    waits.push_back(d);
    if (waits.size() == 3) {
      api.PushUpdates(Json::array());  // one success after the third wait
    }
    if (waits.size() == 12) ctx.Cancel();
    return ctx.Done();
  };
  FakeBotAPI::Reply bad{500, "oops"};
  for (int i = 0; i < 3; ++i) api.Push(bad);
  // After the success, the queue is empty and every poll fails at once.
  std::jthread failing([&] {
    api.WaitFor([](const auto& r) { return r.size() >= 4; });
    api.FailAll(bad);
  });
  t->Poll(ctx);
  using S = std::chrono::seconds;
  std::vector<Duration> want = {S(1), S(2),  S(4),  S(1),  S(2),  S(4),
                                S(8), S(16), S(32), S(64), S(64), S(64)};
  EXPECT_EQ(waits, want);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "telegram: poll: telegram getUpdates: http 500");
}

TEST(TelegramChannel, PollOnAnAPIThatFailsAtOnceDoesNotSpin) {
  FakeBotAPI api;
  api.FailAll({500, "oops"});
  auto t = NewTelegram(kToken, "-100123", api.Base(), "Mac");
  t->Poll(Ctx::Background().WithTimeout(10s));
  // Waits of 1, 2 and 4 seconds fit in 10: four requests, never more than five.
  EXPECT_LE(api.Requests("getUpdates").size(), 5u);
}

TEST(TelegramChannel, PollEndsWithItsContext) {
  FakeBotAPI api;
  auto t = NewTelegram(kToken, "-100123", api.Base(), "Mac");
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread poller([&] { t->Poll(ctx); });
  ASSERT_TRUE(api.WaitFor([](const auto& r) { return !r.empty(); }));
  ctx.Cancel();
  poller.join();  // at once, not after the long poll
  EXPECT_TRUE(t->Test(Ctx::Background()));
  auto sent = api.Requests("sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(Contains(sent[0].body["text"].get<std::string>(), "Message de test sur Mac"));
}

}  // namespace
}  // namespace corvane::notify
