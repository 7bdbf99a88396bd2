// The hub client as the agent drives it: heartbeats, polls of remote decisions, reports and
// their backlog, pairing and the status, against a stand-in hub on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/agent/agent.h"
#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"
#include "internal/notify/hub_fixture.h"
#include "internal/power/power_fixture.h"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;
using notify::testing::FakeHub;

class OneItem : public collect::Collector {
 public:
  collect::Collection Collect(const Ctx&) override {
    std::lock_guard lock(mu);
    return {items, std::nullopt};
  }
  std::string Name() const override { return "persistence"; }
  std::mutex mu;
  std::vector<inventory::Item> items;  // Guarded by mu.
};

inventory::Item Daemon(const std::string& name) {
  inventory::Item it;
  it.kind = "launch_daemon";
  it.key = "launch_daemon:/Library/LaunchDaemons/" + name + ".plist";
  it.name = name;
  it.path = "/Library/LaunchDaemons/" + name + ".plist";
  it.signer.status = "unsigned";
  return it;
}

class AgentHub : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = store::Store::Open(dir_.string());
    ASSERT_TRUE(st) << st.error().text;
    store_ = std::move(*st);
    collector_ = std::make_shared<OneItem>();
    auto src = std::make_unique<power::testing::FakeSource>();
    power_ = src.get();
    watcher_ = std::make_unique<power::Watcher>(std::move(src));
  }
  void TearDown() override {
    agent_.reset();
    watcher_.reset();
    store_.reset();
  }
  AgentOptions Options() {
    AgentOptions o;
    o.config = config::Default();
    o.config.device_name = "Mac-test";
    o.config.channels.native = false;
    o.store = store_.get();
    o.collectors = {collector_};
    o.data_dir = dir_.string();
    o.config_path = (dir_ / "config.yaml").string();
    o.logf = [this](const std::string& l) {
      std::lock_guard lock(log_mu_);
      log_.push_back(l);
    };
    o.new_watcher = []() -> Result<std::unique_ptr<FileWatcher>> { return Fail("no watcher"); };
    o.power_watch = [this](power::Handler h) { return watcher_->Watch(std::move(h)); };
    o.power_detach = [this] { watcher_->Detach(); };
    o.wake_retry = std::chrono::milliseconds(10);
    return o;
  }
  // The backlog of reports that did not reach the hub, as the store keeps it.
  std::vector<std::string> Unsent() {
    auto v = store_->Meta("hub_unsent");
    return v && !v->empty() ? Split(*v, ",") : std::vector<std::string>{};
  }
  void Build(bool hub_on = true) {
    AgentOptions o = Options();
    config::Hub h;
    h.url = hub_.Base() + "/";
    h.disabled = !hub_on;
    h.poll_interval = std::chrono::milliseconds(50);
    o.config.channels.hub = h;
    Make(std::move(o));
  }
  void Make(AgentOptions o) {
    auto a = Agent::New(std::move(o));
    ASSERT_TRUE(a) << a.error().text;
    agent_ = std::move(*a);
  }
  std::vector<std::string> States() {
    std::vector<std::string> out;
    for (const auto& r : hub_.Requests("/v1/desktop/heartbeat")) out.push_back(r.body["state"]);
    return out;
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // An open alert raised by a scan on a new launch daemon.
  inventory::Alert RaiseAlert(const std::string& name) {
    {
      std::lock_guard lock(collector_->mu);
      collector_->items.push_back(Daemon(name));
    }
    EXPECT_TRUE(agent_->ScheduledScan(Ctx::Background()));
    auto open = store_->Alerts("open", 0);
    EXPECT_TRUE(open);
    for (const auto& a : *open) {
      if (a.items && !a.items->empty() && a.items->front().name == name) return a;
    }
    ADD_FAILURE() << "no alert for " << name;
    return {};
  }
  // Waits for n uploads (answered or not) of the alert with that status.
  bool WaitUpload(const std::string& id, const std::string& status, int n = 1) {
    return hub_.WaitFor([&](const auto& reqs) {
      int k = 0;
      for (const auto& r : reqs) {
        k += r.path == "/v1/desktop/alerts" && r.body["id"] == id && r.body["status"] == status;
      }
      return k >= n;
    });
  }

  FakeHub hub_;
  TempFolder tmp_{"agent-hub"};
  fs::path dir_ = tmp_.path();
  std::unique_ptr<store::Store> store_;
  std::shared_ptr<OneItem> collector_;
  power::testing::FakeSource* power_ = nullptr;
  std::unique_ptr<power::Watcher> watcher_;
  std::unique_ptr<Agent> agent_;
  std::mutex log_mu_;
  std::vector<std::string> log_;  // Guarded by log_mu_.
};

TEST_F(AgentHub, HeartbeatsAtStartAroundSleepAndAtStop) {
  Build();
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread run([&] { EXPECT_TRUE(agent_->Run(ctx)); });
  ASSERT_TRUE(hub_.WaitCount("/v1/desktop/heartbeat", 1));
  EXPECT_EQ(hub_.Requests()[0].path, "/v1/desktop/enroll");  // enrolled before the first
  EXPECT_EQ(States(), (std::vector<std::string>{"up"}));
  ASSERT_TRUE(hub_.WaitCount("/v1/desktop/actions", 1));  // the loop runs, the watcher is set

  // The sleep heartbeat goes before the system is let sleep.
  power_->Push(power::Event::kSleep);
  power_->WaitLog(1);
  EXPECT_EQ(power_->Log(), (std::vector<std::string>{"ack sleep"}));
  EXPECT_EQ(States().back(), "sleep");

  // After a wake, "up" again: an unreachable hub gets four tries, then no more.
  for (int i = 0; i < 4; ++i) hub_.Script("/v1/desktop/heartbeat", {503, "busy"});
  size_t before = States().size();
  power_->Push(power::Event::kWake);
  ASSERT_TRUE(hub_.WaitCount("/v1/desktop/heartbeat", before + 4));

  // The goodbye leaves within 8 seconds even when the hub never answers.
  hub_.Stall("/v1/desktop/heartbeat");
  auto start = std::chrono::steady_clock::now();
  ctx.Cancel();
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  hub_.Release();
  std::vector<std::string> states = States();
  EXPECT_EQ(states.size(), before + 5);
  EXPECT_EQ(states.back(), "shutdown");
  auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "hub: heartbeat up: hub: POST /v1/desktop/heartbeat: "
                      "503 busy"),
            log.end());
}

// The watcher's error carries its component already: the line names it once.
TEST_F(AgentHub, AFailedPowerWatcherIsLoggedOnce) {
  watcher_ = std::make_unique<power::Watcher>(std::make_unique<power::testing::FakeSource>(true));
  Build();
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread run([&] { EXPECT_TRUE(agent_->Run(ctx)); });
  ASSERT_TRUE(hub_.WaitCount("/v1/desktop/actions", 1));  // past the watcher's start
  ctx.Cancel();
  run.join();
  auto log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "power: IORegisterForSystemPower failed"), 1);
}

TEST_F(AgentHub, WakeRetriesEndAtTheFirstSuccess) {
  Build();
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread run([&] { EXPECT_TRUE(agent_->Run(ctx)); });
  ASSERT_TRUE(hub_.WaitCount("/v1/desktop/actions", 1));
  hub_.Script("/v1/desktop/heartbeat", {503, "busy"});
  size_t before = States().size();
  power_->Push(power::Event::kWake);
  ASSERT_TRUE(hub_.WaitCount("/v1/desktop/heartbeat", before + 2));
  power_->WaitLog(1);
  ctx.Cancel();
  run.join();
  // One failure, one success, then only the goodbye.
  EXPECT_EQ(States().size(), before + 3);
}

TEST_F(AgentHub, HubOffSendsNothing) {
  Build(false);
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread run([&] { EXPECT_TRUE(agent_->Run(ctx)); });
  power_->Push(power::Event::kSleep);
  power_->Push(power::Event::kWake);
  power_->WaitLog(2);
  ctx.Cancel();
  run.join();
  EXPECT_TRUE(hub_.Requests().empty());
  auto s = agent_->CurrentStatus(Ctx::Background());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hub, "off");
  EXPECT_EQ(s->phones, 0);
  EXPECT_TRUE(agent_->Uninstall(Ctx::Background(), "local:uid=0"));
}

TEST_F(AgentHub, RemoteDecisionsAreAppliedOnceAndReported) {
  Build();
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  inventory::Alert a = RaiseAlert("x");
  ASSERT_FALSE(a.id.empty());
  ASSERT_TRUE(WaitUpload(a.id, "open"));  // the alert itself, through the dispatcher

  // A wrong nonce, the right one, and the same decision again.
  Json entry = {{"alert_id", a.id}, {"action", "approve"}, {"nonce", a.nonce}};
  Json wrong = entry;
  wrong["nonce"] = "0000000000000000";
  hub_.Script("/v1/desktop/actions",
              {200, DumpJSON(Json::array({wrong, Json("junk"), entry, entry}))});
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread run([&] { EXPECT_TRUE(agent_->Run(ctx)); });
  ASSERT_TRUE(WaitUpload(a.id, "approved"));
  ctx.Cancel();
  run.join();
  EXPECT_EQ(store_->AlertByID(a.id)->status, "approved");
  int actions = 0;
  auto entries = store_->JournalEntries();
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) {
    if (e.kind != "action") continue;
    ++actions;
    EXPECT_EQ(ParseJSON(e.data)->at("actor"), "hub");
  }
  EXPECT_EQ(actions, 1);  // the repeat is refused, never applied twice
  auto log = Log();
  auto refused = [&](const std::string& why) {
    const std::string named = "approve on " + a.id + " (" + why + ")";
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
      return l.starts_with("hub: ") && Contains(l, " action(s) refused: ") && Contains(l, named);
    });
  };
  EXPECT_TRUE(refused("jeton de réponse invalide"));
  EXPECT_TRUE(refused("l'alerte n'est plus ouverte"));
  for (const auto& l : log) {
    EXPECT_FALSE(Contains(l, "tok-1")) << l;
    EXPECT_FALSE(Contains(l, a.nonce)) << l;
  }
}

TEST_F(AgentHub, LocalDecisionIsReportedAndAFailedReportWaitsForTheNextUp) {
  Build();
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  inventory::Alert a = RaiseAlert("x");
  ASSERT_TRUE(WaitUpload(a.id, "open"));

  // A decision at the desk reaches the hub in the background.
  ASSERT_TRUE(agent_->Act(Ctx::Background(), a.id, "watch", "local:uid=501"));
  ASSERT_TRUE(WaitUpload(a.id, "watch"));

  // The hub down: the next report joins the backlog.
  inventory::Alert b = RaiseAlert("y");
  ASSERT_TRUE(WaitUpload(b.id, "open"));  // the hub's own worker sends it
  hub_.Script("/v1/desktop/alerts", {500, "down"});
  ASSERT_TRUE(agent_->Act(Ctx::Background(), b.id, "approve", "local:uid=501"));
  for (int i = 0; i < 3000 && Unsent().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Unsent(), (std::vector<std::string>{b.id}));

  // The "up" at start sends it again and empties the backlog.
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread run([&] { EXPECT_TRUE(agent_->Run(ctx)); });
  ASSERT_TRUE(WaitUpload(b.id, "approved", 2));
  for (int i = 0; i < 3000 && !Unsent().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Unsent().empty());
  ctx.Cancel();
  run.join();
  auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "hub: report " + b.id + ": hub: POST /v1/desktop/alerts: 500 down"),
            log.end());
}

TEST_F(AgentHub, StatusPairingAndUninstall) {
  Build();
  auto s = agent_->CurrentStatus(Ctx::Background());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hub, "error");  // no exchange yet
  EXPECT_EQ(s->phones, 0);     // not enrolled: nothing asked
  EXPECT_TRUE(hub_.Requests().empty());

  hub_.SetViewers(2);
  auto p = agent_->PairCode(Ctx::Background(), "local:uid=501");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->code, "482913");
  EXPECT_EQ(p->expires_at.RFC3339(), "2026-03-07T14:15:00Z");
  EXPECT_EQ(p->hub_url, hub_.Base());  // without the trailing "/"
  EXPECT_EQ(*store_->Meta("hub_pair_code"), "482913");
  s = agent_->CurrentStatus(Ctx::Background());
  EXPECT_EQ(s->hub, "ok");
  EXPECT_EQ(s->phones, 2);

  ASSERT_TRUE(agent_->Uninstall(Ctx::Background(), "local:uid=0"));
  EXPECT_EQ(DumpJSON(hub_.Requests("/v1/desktop/heartbeat").back().body),
            R"({"name":"Mac-test","state":"shutdown","version":"0.2.5","open_alarms":0,)"
            R"("open_alerts":0})");
  hub_.Script("/v1/desktop/heartbeat", {502, "gone"});
  auto un = agent_->Uninstall(Ctx::Background(), "local:uid=0");
  ASSERT_FALSE(un);
  EXPECT_EQ(un.error().text, "hub: POST /v1/desktop/heartbeat: 502 gone");

  hub_.Script("/v1/desktop/pair-code", {503, "later"});
  auto down = agent_->PairCode(Ctx::Background(), "local:uid=501");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text, "hub injoignable : hub: POST /v1/desktop/pair-code: 503 later");

  int pairings = 0;
  auto entries = store_->JournalEntries();
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) pairings += e.kind == "pair_code";
  EXPECT_EQ(pairings, 1);
}

TEST_F(AgentHub, StatusShowsAHubThatCannotTell) {
  Build();
  ASSERT_TRUE(store_->SetMeta("hub_token", "tok"));
  hub_.Script("/v1/desktop/me", {500, "down"});
  auto s = agent_->CurrentStatus(Ctx::Background());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->phones, -1);
  EXPECT_EQ(s->hub, "error");
}

TEST_F(AgentHub, AnotherHubURLForgetsTheTokenAndPlainHTTPToARemoteHubIsRefused) {
  Build();
  ASSERT_TRUE(agent_->PairCode(Ctx::Background(), "local:uid=501"));
  ASSERT_EQ(*store_->Meta("hub_token"), "tok-1");

  // The same URL again (trailing "/" aside) keeps the enrolment.
  ipc::ChannelSettings same;
  same.hub_url = hub_.Base();
  ASSERT_TRUE(agent_->SetChannels(Ctx::Background(), same, "local:uid=0"));
  EXPECT_EQ(*store_->Meta("hub_token"), "tok-1");

  FakeHub other;
  ipc::ChannelSettings move;
  move.hub_url = other.Base();
  ASSERT_TRUE(agent_->SetChannels(Ctx::Background(), move, "local:uid=0"));
  for (const char* key : {"hub_token", "hub_device_id", "hub_pair_code"}) {
    EXPECT_EQ(*store_->Meta(key), "") << key;
  }
  ASSERT_TRUE(agent_->TestAlert(Ctx::Background(), "hub"));
  auto beats = other.Requests("/v1/desktop/heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].authorization, "Bearer tok-1");  // the new hub's own first token
  EXPECT_EQ(other.Requests("/v1/desktop/enroll").size(), 1u);

  // Plain http to a remote hub: refused before the file is touched.
  ipc::ChannelSettings remote;
  remote.hub_url = "http://hub.example.org";
  auto refused = agent_->SetChannels(Ctx::Background(), remote, "local:uid=0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "hub: refusing plain http for a remote hub");
  auto saved = config::Load((dir_ / "config.yaml").string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->channels.hub->url, other.Base());
  EXPECT_TRUE((*agent_->Channels(Ctx::Background()))["hub"]);
}

TEST_F(AgentHub, APlainHTTPRemoteHubLeavesOnlyTheHubOff) {
  AgentOptions o = Options();
  const std::string path = o.config_path;
  o.config.channels.hub = config::Hub{false, "http://10.0.0.1:8080", "", {}};
  o.config.channels.webhook = config::Webhook{false, "https://hooks.example.org/x", ""};
  Make(std::move(o));
  const std::string line = "hub: refusing plain http for a remote hub, channel disabled";
  auto on = *agent_->Channels(Ctx::Background());
  EXPECT_FALSE(on["hub"]);
  EXPECT_TRUE(on["webhook"]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(agent_->CurrentStatus(Ctx::Background())->hub, "error");
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), line), 1);

  // Turning it on again, or pairing, is refused before the file is written.
  ipc::ChannelSettings again;
  again.hub = true;
  auto refused = agent_->SetChannels(Ctx::Background(), again, "local:uid=0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "hub: refusing plain http for a remote hub");
  auto pairing = agent_->PairCode(Ctx::Background(), "local:uid=501");
  ASSERT_FALSE(pairing);
  EXPECT_EQ(pairing.error().text, "hub: refusing plain http for a remote hub");
  EXPECT_FALSE(fs::exists(path));

  // The other channels can still be changed; the rebuild leaves the hub off again.
  ipc::ChannelSettings hook;
  hook.webhook = false;
  auto changed = agent_->SetChannels(Ctx::Background(), hook, "local:uid=0");
  ASSERT_TRUE(changed) << changed.error().text;
  EXPECT_FALSE((*changed)["webhook"]);
  EXPECT_FALSE((*changed)["hub"]);
  EXPECT_EQ(agent_->CurrentStatus(Ctx::Background())->hub, "error");
  EXPECT_TRUE(hub_.Requests().empty());
}

TEST_F(AgentHub, PairingEnablesADisabledHubSection) {
  Build(false);
  EXPECT_EQ(agent_->CurrentStatus(Ctx::Background())->hub, "off");
  auto p = agent_->PairCode(Ctx::Background(), "local:uid=501");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->hub_url, hub_.Base());
  auto saved = config::Load((dir_ / "config.yaml").string());
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->channels.hub->disabled);
  EXPECT_EQ(saved->channels.hub->url, hub_.Base() + "/");  // its own URL, kept
  EXPECT_EQ(saved->channels.hub->poll_interval, std::chrono::milliseconds(50));
}

TEST_F(AgentHub, PairingWithoutAHubSectionUsesTheBuiltInHub) {
  EXPECT_TRUE(std::string(notify::BuiltInHubURL()).starts_with("https://"));
  AgentOptions o = Options();
  o.hub_base_url = hub_.Base();  // the built-in hub, here on loopback
  Make(std::move(o));
  EXPECT_FALSE((*agent_->Channels(Ctx::Background()))["hub"]);
  auto p = agent_->PairCode(Ctx::Background(), "local:uid=501");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->code, "482913");
  auto saved = config::Load((dir_ / "config.yaml").string());
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->channels.hub.has_value());
  EXPECT_FALSE(saved->channels.hub->disabled);
  EXPECT_EQ(saved->channels.hub->url, hub_.Base());
  EXPECT_TRUE((*agent_->Channels(Ctx::Background()))["hub"]);
  std::vector<std::string> kinds;
  auto entries = store_->JournalEntries();
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"set_channels", "pair_code"}));

  // Without a configuration file the hub cannot be switched on.
  AgentOptions bare = Options();
  bare.config_path.clear();
  Make(std::move(bare));
  auto refused = agent_->PairCode(Ctx::Background(), "local:uid=501");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "pas de fichier de configuration : lancer corvaned avec --config");
}

}  // namespace
}  // namespace corvane::agent
