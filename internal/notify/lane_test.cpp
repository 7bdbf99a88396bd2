#include "internal/notify/lane.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/json.h"
#include "internal/base/strings.h"
#include "internal/inventory/testing.h"
#include "internal/notify/channels.h"
#include "internal/notify/loopback_fixture.h"
#include "internal/notify/smtp_fixture.h"

namespace corvane::notify {
namespace {

using namespace std::chrono_literals;

Alert Alarm(std::string id) {
  Alert a = inventory::testing::MakeAlert(id, "Alarme " + id);
  a.level = inventory::kAlarm;
  return a;
}

// Waits for done to hold, at most for limit.
template <typename Done>
bool Eventually(Done done, Duration limit = 60s) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       !done() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// An SMTP server that says nothing until released and a webhook that answers at once, both
// on loopback, as the configuration names them.
TEST(Lanes, ASlowMailServerDelaysNoWebhookAlarm) {
  testing::ScriptedSmtp smtp(testing::Accepting);
  ASSERT_GT(smtp.port(), 0);
  smtp.Hold();
  httplib::Server hook;
  std::mutex mu;
  std::vector<std::string> hooked;  // Guarded by mu.
  hook.Post("/hook", [&](const httplib::Request& req, httplib::Response& res) {
    auto j = ParseJSON(req.body);
    std::lock_guard lock(mu);
    hooked.push_back(j ? (*j)["alert"]["id"].get<std::string>() : "?");
    res.status = 204;
  });
  testing::Loopback serving(hook);

  config::Config cfg = config::Default();
  cfg.channels.native = false;
  cfg.channels.webhook = config::Webhook{false, serving.Base() + "/hook", ""};
  config::Email mail;
  mail.to = {"owner@example.org"};
  mail.from = "alerts@example.org";
  mail.smtp.host = "127.0.0.1";
  mail.smtp.port = smtp.port();
  cfg.channels.email = mail;
  std::vector<std::string> log;
  std::mutex log_mu;
  ChannelsOptions o;
  o.logf = [&](const std::string& l) {
    std::lock_guard lock(log_mu);
    log.push_back(l);
  };
  Channels channels(std::move(o));
  auto set = channels.Build(cfg);
  ASSERT_TRUE(set) << set.error().text;
  auto d = set->dispatcher;

  std::jthread dispatching([d] {
    d->Dispatch(Ctx::Background(), Alarm("a1"));
    d->Dispatch(Ctx::Background(), Alarm("a2"));
  });
  // Both alarms reach the webhook while the mail server has not yet said hello, well within
  // the mail conversation's own 60 s limit, which has cut nothing yet.
  EXPECT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(mu);
        return hooked.size() == 2;
      },
      30s));
  EXPECT_EQ(smtp.Finished(), 0);
  {
    std::lock_guard lock(log_mu);
    EXPECT_TRUE(log.empty()) << log.front();
  }
  smtp.Release();
  dispatching.join();
  ASSERT_TRUE(Eventually([&] { return smtp.Finished() == 2; }));
  auto messages = smtp.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(Contains(messages[0], "a1")) << messages[0];
  EXPECT_TRUE(Contains(messages[1], "a2")) << messages[1];
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(hooked, (std::vector<std::string>{"a1", "a2"}));
  }
  std::lock_guard lock(log_mu);
  EXPECT_TRUE(log.empty()) << log.front();
}

// A channel whose sends wait at a gate, recording what it was given.
class GatedChannel : public Channel {
 public:
  std::string Name() const override { return "gated"; }
  Status Send(const Ctx&, const Alert& alert) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_ || alert.id != first_; });
    sent_.push_back(alert.id);
    return alert.id == "bad" ? Fail("refused") : Ok();
  }
  Status Test(const Ctx&) override { return Ok(); }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  const std::string first_ = "0";  // only the first send waits
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;              // Guarded by mu_.
  std::vector<std::string> sent_;  // Guarded by mu_.
};

TEST(Lanes, AFullLaneSendsInlineAndNothingQueuedIsLost) {
  auto gated = std::make_shared<GatedChannel>();
  std::mutex log_mu;
  std::vector<std::string> log;
  auto lane = OnItsOwnWorker(std::shared_ptr<Channel>(gated), [&](const std::string& l) {
    std::lock_guard lock(log_mu);
    log.push_back(l);
  });
  ASSERT_TRUE(lane->Send(Ctx::Background(), Alarm("0")));
  // The first send holds the worker; the queue takes its capacity, then sends run inline.
  const int extra = 5;
  for (size_t i = 1; i <= kLaneCapacity + extra; ++i) {
    Status st = lane->Send(Ctx::Background(), Alarm(i == 3 ? "bad" : std::to_string(i)));
    EXPECT_TRUE(st) << i;
  }
  EXPECT_TRUE(Eventually([&] { return gated->Sent().size() >= static_cast<size_t>(extra); }));
  gated->Open();
  lane.reset();  // delivers what still waits
  const auto sent = gated->Sent();
  EXPECT_EQ(sent.size(), kLaneCapacity + extra + 1);
  // The queued ones in the order given.
  auto at = [&](const std::string& id) { return std::find(sent.begin(), sent.end(), id); };
  EXPECT_TRUE(at("0") < at("1") && at("1") < at("2") && at("2") < at("bad") && at("bad") < at("4"));
  std::lock_guard lock(log_mu);
  int inline_lines = 0, failures = 0;
  for (const auto& l : log) {
    inline_lines += l == "notify: gated: queue full, sending inline";
    failures += l == "notify: gated: refused";
  }
  EXPECT_GE(inline_lines, extra);
  EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace corvane::notify
