// The Telegram channel as the agent builds it from the configuration and runs its poller.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/agent/agent.h"
#include "internal/base/crypto.h"
#include "internal/base/tempfolder.h"
#include "internal/notify/bot_api_fixture.h"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;

class AgentTelegram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = store::Store::Open(dir_.string());
    ASSERT_TRUE(st) << st.error().text;
    store_ = std::move(*st);
  }
  void TearDown() override {
    agent_.reset();
    store_.reset();
    unsetenv("CORVANE_TEST_TG_TOKEN");
  }
  void Build() {
    AgentOptions o;
    o.config = config::Default();
    o.config.device_name = "Mac-test";
    o.config.channels.native = false;
    config::Telegram tg;
    tg.bot_token_env = "CORVANE_TEST_TG_TOKEN";
    tg.chat_id = "-100123";
    tg.api_base = api_.Base();
    o.config.channels.telegram = tg;
    o.store = store_.get();
    o.data_dir = dir_.string();
    o.config_path = (dir_ / "config.yaml").string();
    o.logf = [this](const std::string& l) {
      std::lock_guard lock(log_mu_);
      log_.push_back(l);
    };
    o.new_watcher = []() -> Result<std::unique_ptr<FileWatcher>> { return Fail("no watcher"); };
    o.power_watch = [](power::Handler) { return Ok(); };
    o.power_detach = [] {};
    auto a = Agent::New(std::move(o));
    ASSERT_TRUE(a) << a.error().text;
    agent_ = std::move(*a);
  }
  int Polls() { return static_cast<int>(api_.Requests("getUpdates").size()); }

  notify::testing::FakeBotAPI api_;
  TempFolder tmp_{"agent-tg"};
  fs::path dir_ = tmp_.path();
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<Agent> agent_;
  std::mutex log_mu_;
  std::vector<std::string> log_;  // Guarded by log_mu_.
};

TEST_F(AgentTelegram, WithoutATokenTheChannelIsOff) {
  Build();
  EXPECT_FALSE((*agent_->Channels(Ctx::Background()))["telegram"]);
  std::lock_guard lock(log_mu_);
  EXPECT_NE(std::find(log_.begin(), log_.end(),
                      "telegram: CORVANE_TEST_TG_TOKEN is empty, channel disabled"),
            log_.end());
}

TEST_F(AgentTelegram, PollerRunsWithTheAgentAndFollowsChannelChanges) {
  setenv("CORVANE_TEST_TG_TOKEN", "42:tok", 1);
  Build();
  EXPECT_TRUE((*agent_->Channels(Ctx::Background()))["telegram"]);
  ASSERT_TRUE(agent_->TestAlert(Ctx::Background(), "telegram"));
  auto sent = api_.Requests("sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].token, "42:tok");
  EXPECT_TRUE(sent[0].body["text"].get<std::string>().find("Message de test sur Mac-test") !=
              std::string::npos);
  EXPECT_EQ(Polls(), 0);  // no poller before Run

  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread run([&] { EXPECT_TRUE(agent_->Run(ctx)); });
  ASSERT_TRUE(api_.WaitFor([](const auto& r) {
    for (const auto& x : r) {
      if (x.method == "getUpdates") return true;
    }
    return false;
  }));

  // Switched off: the poller stops with the old channel.
  ipc::ChannelSettings off;
  off.telegram = false;
  auto on = agent_->SetChannels(Ctx::Background(), off, "local:uid=0");
  ASSERT_TRUE(on) << on.error().text;
  EXPECT_FALSE((*on)["telegram"]);
  int after_off = Polls();
  // Back on: a new poller asks again.
  ipc::ChannelSettings back;
  back.telegram = true;
  ASSERT_TRUE(agent_->SetChannels(Ctx::Background(), back, "local:uid=0"));
  ASSERT_TRUE(api_.WaitFor([&](const auto& r) {
    int n = 0;
    for (const auto& x : r) n += x.method == "getUpdates";
    return n > after_off;
  }));
  ctx.Cancel();
  run.join();
}

}  // namespace
}  // namespace corvane::agent
