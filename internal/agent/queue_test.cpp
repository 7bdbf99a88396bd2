// The notification queue under a channel that stalls: alerts beyond the 256 places of the
// channel's worker (or of the queue in front of it) are sent inline, and none is lost.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/base/tempfolder.h"
#include "internal/notify/loopback_fixture.h"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;

TEST(AgentQueue, FullQueueSendsInlineAndEveryAlertIsNotified) {
  TempFolder folder("corvane-queue");
  fs::path dir = folder.path();
  auto st = store::Store::Open(dir.string());
  ASSERT_TRUE(st);
  std::unique_ptr<store::Store> store = std::move(*st);

  // The first delivery hangs until the alarms are raised, so the queue worker is stuck on it
  // however slow the machine is.
  httplib::Server server;
  std::atomic<int> received{0};
  std::atomic<bool> release{false};
  server.Post("/hook", [&](const httplib::Request&, httplib::Response& res) {
    if (received++ == 0) {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    res.status = 204;
  });
  notify::testing::Loopback serving(server);
  const int port = serving.port();

  std::mutex log_mu;
  std::vector<std::string> log;
  AgentOptions o;
  o.config = config::Default();
  o.config.device_name = "Mac-test";
  o.config.channels.native = false;
  o.config.channels.webhook =
      config::Webhook{false, "http://127.0.0.1:" + std::to_string(port) + "/hook", ""};
  o.store = store.get();
  o.data_dir = dir.string();
  o.logf = [&](const std::string& l) {
    std::lock_guard lock(log_mu);
    log.push_back(l);
  };
  o.new_watcher = []() -> Result<std::unique_ptr<FileWatcher>> { return Fail("no watcher here"); };
  o.power_watch = [](power::Handler) { return Ok(); };
  o.power_detach = [] {};
  auto made = Agent::New(std::move(o));
  ASSERT_TRUE(made) << made.error().text;
  std::unique_ptr<Agent> agent = std::move(*made);

  // A broken reference signature: every integrity check raises one alarm.
  ASSERT_TRUE(store->SetBaseline({}));
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "corvane.db").c_str(), &h), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(h, "UPDATE baseline_signature SET digest = 'x'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(h);
  }

  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread run([&] { EXPECT_TRUE(agent->Run(ctx)); });
  while (received.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int kAlarms = 300;
  for (int i = 0; i < kAlarms; ++i) agent->CheckIntegrity();

  // The agent's queue, or the webhook's own worker, which the queue's task feeds on its own
  // time: the count is read until it has reached what overflows, or for a minute.
  int inline_lines = 0;
  for (int i = 0; i < 6000 && inline_lines < kAlarms - 256; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(log_mu);
    inline_lines = 0;
    for (const auto& l : log) inline_lines += l.ends_with("queue full, sending inline");
  }
  EXPECT_GE(inline_lines, kAlarms - 256);
  release = true;
  // Every alert reaches the channel once the worker is free again.
  for (int i = 0; i < 6000 && received.load() < kAlarms + 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(received.load(), kAlarms + 1);
  ctx.Cancel();
  run.join();
  serving.Stop();
  agent.reset();
  store.reset();
}

}  // namespace
}  // namespace corvane::agent
