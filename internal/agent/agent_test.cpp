#include "internal/agent/agent.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "internal/base/crypto.h"
#include "internal/base/tempfolder.h"
#include "internal/collect/darwin/darwin.h"
#include "internal/evidence/evidence.h"
#include "internal/inventory/testing.h"
#include "internal/notify/smtp_fixture.h"
#include "internal/sysexec/fake.h"
#include "tests/testutil/scoped_tz.h"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;
using inventory::Alert;
using inventory::Item;

Item MakeItem(std::string kind, std::string id, std::string team = "TEAM123456") {
  Item it = inventory::testing::MakeItem(std::move(kind), id, team);
  it.path = id;
  it.signer.name = "Developer ID Application: Someone (" + team + ")";
  return it;
}

// A collector that returns what the test sets, counting its runs.
class FakeCollector : public collect::Collector {
 public:
  explicit FakeCollector(std::string name) : name_(std::move(name)) {}
  collect::Collection Collect(const Ctx&) override {
    ++runs;
    return {items, error, exhausted};
  }
  std::string Name() const override { return name_; }
  std::vector<Item> items;
  std::optional<Error> error;
  bool exhausted = false;
  int runs = 0;

 private:
  std::string name_;
};

class FakeActor : public act::Actor {
 public:
  Status Restore(const Ctx&, const act::Record& r) override {
    restored.push_back(r.item.key);
    return Ok();
  }
  Result<act::Record> Stop(const Ctx&, const Item& item, const std::string& dir,
                           const BeforeMove& before_move) override {
    if (item.kind != "launch_daemon") return Fail("stop: kind " + item.kind + " cannot be stopped");
    act::Record r;
    r.item = item;
    r.original_path = item.path;
    r.stored_path = dir + "/x";
    r.undo = {"move " + r.stored_path + " -> " + item.path};
    if (before_move) TRY(before_move(r));
    return r;
  }
  Result<Place> Locate(const act::Record&) override { return place; }
  Place place;
  std::vector<std::string> restored;
};

class FakePublisher : public Publisher {
 public:
  void Publish(std::string_view event, const Json& data) override {
    events.push_back({std::string(event), data});
  }
  int Subscribers() const override { return subscribers; }
  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& e : events) n += e.first == name;
    return n;
  }
  std::vector<std::pair<std::string, Json>> events;
  int subscribers = 1;
};

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = store::Store::Open(dir_.string());
    ASSERT_TRUE(st) << st.error().text;
    store_ = std::move(*st);
    store_->SetNow([this] { return now_; });
    startup_ = std::make_shared<FakeCollector>("persistence");
    network_ = std::make_shared<FakeCollector>("network");
    secrets_ = std::make_shared<FakeCollector>("secrets");
    actor_ = std::make_shared<FakeActor>();
  }
  void TearDown() override {
    agent_.reset();
    store_.reset();
  }
  void Build(bool with_actor = true) {
    AgentOptions o;
    o.config = config::Default();
    o.config.device_name = "Mac-test";
    o.config.channels.native = false;
    o.store = store_.get();
    o.collectors = {startup_, network_, secrets_};
    if (with_actor) o.actor = actor_;
    o.data_dir = dir_.string();
    o.now = [this] { return now_; };
    o.logf = [this](const std::string& l) { log_.push_back(l); };
    auto a = Agent::New(std::move(o));
    ASSERT_TRUE(a) << a.error().text;
    agent_ = std::move(*a);
    agent_->SetPublisher(&pub_);
  }
  std::vector<std::string> Kinds() {
    std::vector<std::string> k;
    auto entries = store_->JournalEntries();
    for (const auto& e : *entries) k.push_back(e.kind);
    return k;
  }
  // An open alarm of those items, raised now.
  Alert OpenAlarm(std::string id, std::string rule, std::vector<Item> items) const {
    Alert a;
    a.id = std::move(id);
    a.rule = std::move(rule);
    a.level = "alarm";
    a.status = "open";
    a.at = now_;
    a.items = std::move(items);
    return a;
  }
  Alert RaiseID1() {
    EXPECT_TRUE(agent_->Baseline(Ctx::Background(), false));
    startup_->items.push_back(MakeItem("launch_daemon", "/Library/LaunchDaemons/new.plist"));
    EXPECT_TRUE(agent_->Scan(Ctx::Background()));
    auto alerts = store_->Alerts("open", 0);
    EXPECT_EQ(alerts->size(), 1u);
    return alerts->empty() ? Alert{} : alerts->front();
  }

  TempFolder folder_{"corvane-agent"};
  fs::path dir_ = folder_.path();
  std::unique_ptr<store::Store> store_;
  std::shared_ptr<FakeCollector> startup_, network_, secrets_;
  std::shared_ptr<FakeActor> actor_;
  FakePublisher pub_;
  std::unique_ptr<Agent> agent_;
  std::vector<std::string> log_;
  Time now_ = Time::Date(2026, 12, 1, 10, 0, 0);
};

TEST_F(AgentTest, NewNeedsAStoreAndResolvesAddressesToTheComputerName) {
  AgentOptions none;
  EXPECT_EQ(Agent::New(std::move(none)).error().text, "agent: store required");
  for (const char* name : {"", "192.168.1.4", "fe80::1"}) {
    SCOPED_TRACE(name);
    AgentOptions o;
    o.config = config::Default();
    o.config.device_name = name;
    o.store = store_.get();
    o.computer_name = [] { return std::string("Ann's Mac"); };
    auto a = Agent::New(std::move(o));
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)->CurrentConfig().device_name, "Ann's Mac");
  }
}

TEST_F(AgentTest, ScanWithoutReferenceStoresButRaisesNothing) {
  Build();
  startup_->items = {MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist")};
  auto r = agent_->Scan(Ctx::Background());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->items, 1);
  EXPECT_EQ(r->new_items, 1);
  EXPECT_EQ(*store_->Meta("last_scan"), "2026-12-01T10:00:00Z");
  EXPECT_TRUE(store_->Alerts("", 0)->empty());
  EXPECT_TRUE(Kinds().empty());
  EXPECT_EQ(pub_.Count("status"), 1);
}

TEST_F(AgentTest, NewLaunchDaemonRaisesID1AndIsJournaled) {
  Build();
  Alert a = RaiseID1();
  EXPECT_EQ(a.rule, "ID1");
  EXPECT_EQ(a.level, "alarm");
  EXPECT_EQ(a.device, "Mac-test");
  auto kinds = Kinds();
  EXPECT_EQ(kinds, (std::vector<std::string>{"baseline", "alert", "scan"}));
  auto entries = store_->JournalEntries();
  auto scan = ParseJSON(entries->back().data);
  EXPECT_EQ((*scan)["alerts"], 1);
  EXPECT_TRUE((*scan)["problems"].is_null());
  EXPECT_EQ(pub_.Count("alert"), 1);
}

// The real secret scan under the agent: once a day unless a scan is asked for, within 180
// seconds, and what it found earlier in the day stays when it runs out of time.
TEST_F(AgentTest, RealSecretScanIsPacedAndTimeLimited) {
  const fs::path mac = dir_ / "mac";
  auto plant = [&](const std::string& token) {
    fs::create_directories(mac / "Users/ann");
    std::ofstream(mac / "Users/ann/.zsh_history", std::ios::app) << "export T=" << token << "\n";
  };
  auto token = [](const std::string& seed) {
    return std::string("gh") + "p_" + Sha256Hex(seed).substr(0, 36);
  };
  plant(token("first"));
  auto run = std::make_shared<sysexec::FakeRunner>();
  run->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\n");
  run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\n");
  run->Set("/usr/bin/dscl . -list /Users IsHidden", "");
  auto real = collect::darwin::Collectors(
                  nullptr, {collect::darwin::WithRoot(mac.string()),
                            collect::darwin::WithRunner(run), collect::darwin::WithUID(501)})
                  .back();
  ASSERT_EQ(real->Name(), "secrets");
  // Forwards to the real collector, noting the time it was given.
  struct Timed : collect::Collector {
    explicit Timed(std::shared_ptr<collect::Collector> c) : real(std::move(c)) {}
    collect::Collection Collect(const Ctx& ctx) override {
      ++runs;
      if (auto d = ctx.Deadline()) left.push_back(*d - Ctx::Clock::now());
      return real->Collect(ctx);
    }
    std::string Name() const override { return real->Name(); }
    std::shared_ptr<collect::Collector> real;
    std::vector<Ctx::Clock::duration> left;
    int runs = 0;
  };
  auto timed = std::make_shared<Timed>(real);
  AgentOptions o;
  o.config = config::Default();
  o.config.device_name = "Mac-test";
  o.config.channels.native = false;
  o.store = store_.get();
  o.collectors = {timed};
  o.data_dir = dir_.string();
  o.now = [this] { return now_; };
  o.logf = [this](const std::string& l) { log_.push_back(l); };
  auto a = Agent::New(std::move(o));
  ASSERT_TRUE(a) << a.error().text;
  agent_ = std::move(*a);

  ASSERT_TRUE(agent_->ScheduledScan(Ctx::Background()));
  EXPECT_EQ(store_->Items()->size(), 1u);
  plant(token("second"));
  now_ = now_.Add(std::chrono::hours(23));
  ASSERT_TRUE(agent_->ScheduledScan(Ctx::Background()));
  EXPECT_EQ(timed->runs, 1);
  EXPECT_EQ(store_->Items()->size(), 1u);  // the morning's findings, not read again
  now_ = now_.Add(std::chrono::hours(1));
  ASSERT_TRUE(agent_->ScheduledScan(Ctx::Background()));
  EXPECT_EQ(timed->runs, 2);
  EXPECT_EQ(store_->Items()->size(), 2u);
  ASSERT_EQ(timed->left.size(), 2u);
  for (auto left : timed->left) {
    EXPECT_LE(left, std::chrono::seconds(180));
    EXPECT_GT(left, std::chrono::seconds(170));
  }

  // Out of time: a requested scan runs it anyway, it stops at once and says so, and the items
  // of its last full run stay.
  plant(token("third"));
  ASSERT_TRUE(agent_->Scan(Ctx::Background().WithDeadline(Ctx::Clock::now())));
  EXPECT_EQ(timed->runs, 3);
  EXPECT_EQ(store_->Items()->size(), 2u);
  ASSERT_FALSE(log_.empty());
  EXPECT_TRUE(log_.back().starts_with("scan: 1 collector problems: secrets: "));
  EXPECT_NE(log_.back().find("secrets: context deadline exceeded, scan incomplete"),
            std::string::npos)
      << log_.back();
}

TEST_F(AgentTest, FailingCollectorKeepsItsItemsAndSecretsArePaced) {
  Build();
  startup_->items = {MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist")};
  secrets_->items = {MakeItem("secret", "/Users/ann/.env:aws")};
  ASSERT_TRUE(agent_->ScheduledScan(Ctx::Background()));
  EXPECT_EQ(secrets_->runs, 1);
  startup_->items.clear();
  startup_->error = Error("boom");
  now_ = now_.Add(std::chrono::hours(1));
  auto r = agent_->ScheduledScan(Ctx::Background());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->items, 2);  // the failed collector's items and the reused secrets
  EXPECT_EQ(secrets_->runs, 1);
  EXPECT_NE(std::find(log_.begin(), log_.end(), "scan: 1 collector problems: persistence: boom"),
            log_.end());
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));  // a forced pass runs them all
  EXPECT_EQ(secrets_->runs, 2);
  now_ = now_.Add(std::chrono::hours(24));
  ASSERT_TRUE(agent_->ScheduledScan(Ctx::Background()));
  EXPECT_EQ(secrets_->runs, 3);
}

TEST_F(AgentTest, ProblemsAreLoggedWhenTheyAppearAndClear) {
  Build();
  auto problems = [this] {
    std::vector<std::string> out;
    for (const auto& l : log_) {
      if (l.starts_with("scan: ")) out.push_back(l);
    }
    return out;
  };
  // Two problems joined by the collector, one of them about a name made to look like a line.
  startup_->error = Error("\"/L/x.plist\\nbaseline taken\": plist: bad\nkmutil: exit 1");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  EXPECT_EQ(problems(), std::vector<std::string>{
                            "scan: 2 collector problems: persistence: \"/L/x.plist\\nbaseline "
                            "taken\": plist: bad; persistence: kmutil: exit 1"});
  startup_->error = Error("kmutil: exit 1");
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  startup_->error.reset();
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  EXPECT_EQ(problems().size(), 3u);
  EXPECT_EQ(problems()[1],
            "scan: 1 collector problems cleared: persistence: \"/L/x.plist\\nbaseline taken\": "
            "plist: bad");
  EXPECT_EQ(problems()[2], "scan: 1 collector problems cleared: persistence: kmutil: exit 1");
}

// A problem already there when the reference is taken at start-up is logged then, and once.
TEST_F(AgentTest, ProblemsOfTheFirstCollectionAreLogged) {
  Build();
  startup_->error = Error("kmutil: exit 1");
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  EXPECT_EQ(std::count(log_.begin(), log_.end(),
                       "scan: 1 collector problems: persistence: kmutil: exit 1"),
            1);
}

TEST_F(AgentTest, StarvedCollectionIsAFailedOne) {
  Build();
  const Item a = MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist");
  const Item b = MakeItem("launch_daemon", "/Library/LaunchDaemons/b.plist");
  // Out of descriptors before any full result: the scan is skipped and nothing is stored.
  startup_->items = {a};
  startup_->error = Error(ErrorCode::kExhausted, "open: too many open files");
  startup_->exhausted = true;
  auto first = agent_->Scan(Ctx::Background());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "scan: persistence ran out of file descriptors, scan skipped");
  EXPECT_TRUE(store_->Items()->empty());

  startup_->items = {a, b};
  startup_->error.reset();
  startup_->exhausted = false;
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  // Starved again: the last full result stands in, so nothing reads as removed.
  startup_->items = {a};
  startup_->error = Error("ran out of file descriptors, collection incomplete");
  startup_->exhausted = true;
  auto r = agent_->Scan(Ctx::Background());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->items, 2);
  EXPECT_TRUE(store_->Alerts(inventory::kOpen, 0)->empty());
  EXPECT_EQ(store_->Items()->size(), 2u);
}

TEST_F(AgentTest, NewListeningPortCountsFromTheSecondScan) {
  Build();
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  Item port = MakeItem("listen_port", "tcp:0.0.0.0:4444:evil");
  port.meta = {{"address", "0.0.0.0"}, {"port", "4444"}, {"proto", "tcp"}};
  port.path = "/usr/local/bin/evil";
  network_->items = {port};
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  EXPECT_TRUE(store_->Alerts("", 0)->empty());
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  auto alerts = store_->Alerts("", 0);
  ASSERT_EQ(alerts->size(), 1u);
  EXPECT_EQ(alerts->front().rule, "ID9");
}

// Edits the database behind the store's back, as an intruder with the file would.
void RawExec(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  sqlite3_free(err);
  sqlite3_close(h);
}

TEST_F(AgentTest, TamperedReferenceAndJournalEachRaiseOneAlarmAfterStart) {
  Build();
  startup_->items = {MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist")};
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  agent_.reset();
  std::string db = (dir_ / "corvane.db").string();
  RawExec(db,
          "UPDATE baseline SET data = replace(data, 'a.plist', 'b.plist');"
          "DROP TRIGGER journal_no_update;"
          "UPDATE journal SET data = '{}' WHERE seq = 1;");
  Build();
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread t([&] { EXPECT_TRUE(agent_->Run(ctx)); });
  auto integrity = [&] {
    std::vector<Alert> out;
    auto all = store_->Alerts("", 0);
    for (auto& a : *all) {
      if (a.rule == "ID20") out.push_back(a);
    }
    return out;
  };
  for (int i = 0; i < 300 && integrity().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ctx.Cancel();
  t.join();
  auto alarms = integrity();
  ASSERT_EQ(alarms.size(), 2u);
  std::set<std::string> titles;
  for (const auto& a : alarms) {
    EXPECT_EQ(a.detail, (std::map<std::string, std::string>{{"source", "selfguard"}}));
    EXPECT_FALSE(a.items.has_value());
    titles.insert(a.title);
  }
  EXPECT_EQ(titles, (std::set<std::string>{"Photo de référence altérée", "Journal local altéré"}));
  auto entries = store_->JournalEntries();
  ASSERT_TRUE(entries);
  std::vector<std::string> kinds;
  for (const auto& e : *entries) kinds.push_back(e.kind);
  // The old entries, then start, then each alarm's own entry.
  auto start = std::find(kinds.begin(), kinds.end(), "start");
  ASSERT_NE(start, kinds.end());
  EXPECT_EQ(*(start + 1), "integrity");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "integrity"), 2);
}

TEST_F(AgentTest, DecisionsApproveWatchStop) {
  Build();
  Alert a = RaiseID1();
  auto w = agent_->Act(Ctx::Background(), a.id, "watch", "local:uid=501");
  ASSERT_TRUE(w) << w.error().text;
  EXPECT_EQ(w->status, "watch");
  auto s = agent_->Act(Ctx::Background(), a.id, "stop", "local:uid=501");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->status, "stopped");
  EXPECT_TRUE(store_->ActiveQuarantine(a.items->front().key));
  EXPECT_EQ(agent_->Act(Ctx::Background(), a.id, "approve", "x").error().text,
            "l'alerte n'est plus ouverte");
  EXPECT_EQ(agent_->Act(Ctx::Background(), "nope", "approve", "x").error().text,
            "alerte inconnue : nope");
  EXPECT_EQ(agent_->Act(Ctx::Background(), a.id, "reboot", "x").error().text,
            "l'alerte n'est plus ouverte");

  std::string key = a.items->front().key;
  ASSERT_TRUE(agent_->Restore(Ctx::Background(), key, "local:uid=501"));
  EXPECT_EQ(actor_->restored, (std::vector<std::string>{key}));
  EXPECT_EQ(agent_->Restore(Ctx::Background(), key, "x").error().text,
            "aucune quarantaine active pour " + key);
  auto kinds = Kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "action"), 2);
  EXPECT_EQ(kinds.back(), "restore");
}

TEST_F(AgentTest, StopPartlyFailingAndNothingStopped) {
  Build();
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  Alert a;
  a.id = "0123456789abcdef";
  a.rule = "ID1";
  a.level = "alarm";
  a.status = "open";
  a.at = now_;
  a.items = std::vector<Item>{MakeItem("launch_daemon", "/L/a.plist"), MakeItem("cron", "root")};
  ASSERT_TRUE(store_->SaveAlert(a));
  auto s = agent_->Act(Ctx::Background(), a.id, "stop", "local:uid=0");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->detail["stop_failures"], "cron:root: stop: kind cron cannot be stopped");
  EXPECT_EQ(store_->QuarantineEntries(false)->size(), 1u);

  Alert b = a;
  b.id = "fedcba9876543210";
  b.items = std::vector<Item>{MakeItem("cron", "root")};
  ASSERT_TRUE(store_->SaveAlert(b));
  EXPECT_EQ(agent_->Act(Ctx::Background(), b.id, "stop", "x").error().text,
            "rien n'a pu être arrêté : cron:root: stop: kind cron cannot be stopped");
  EXPECT_EQ(store_->AlertByID(b.id)->status, "open");
  Alert c = b;
  c.id = "00000000000000aa";
  c.items = std::vector<Item>{};
  ASSERT_TRUE(store_->SaveAlert(c));
  EXPECT_EQ(agent_->Act(Ctx::Background(), c.id, "stop", "x").error().text,
            "rien n'a pu être arrêté : ");
}

TEST_F(AgentTest, StopWithoutActor) {
  Build(/*with_actor=*/false);
  Alert a = RaiseID1();
  EXPECT_EQ(agent_->Act(Ctx::Background(), a.id, "stop", "x").error().text,
            "arrêt non disponible sur ce système");
  EXPECT_EQ(agent_->Restore(Ctx::Background(), "k", "x").error().text,
            "arrêt non disponible sur ce système");
}

// A stop whose launchctl hangs holds only its own alert: another alert's decision goes through,
// and a second answer to the same alert waits and then finds it closed.
TEST_F(AgentTest, DecisionsWaitOnlyForTheirOwnAlert) {
  struct HangingActor : FakeActor {
    std::promise<void> entered;
    std::shared_future<void> release;
    Result<act::Record> Stop(const Ctx& ctx, const Item& item, const std::string& dir,
                             const BeforeMove& before_move) override {
      if (item.key.ends_with("hang.plist")) {
        entered.set_value();
        release.wait();
      }
      return FakeActor::Stop(ctx, item, dir, before_move);
    }
  };
  auto hanging = std::make_shared<HangingActor>();
  std::promise<void> go;
  hanging->release = go.get_future().share();
  actor_ = hanging;
  Build();
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  Alert a;
  a.id = "000000000000000a";
  a.rule = "ID1";
  a.level = "alarm";
  a.status = "open";
  a.at = now_;
  a.items = std::vector<Item>{MakeItem("launch_daemon", "/L/hang.plist")};
  Alert b = a;
  b.id = "000000000000000b";
  b.items = std::vector<Item>{MakeItem("launch_daemon", "/L/other.plist")};
  ASSERT_TRUE(store_->SaveAlert(a));
  ASSERT_TRUE(store_->SaveAlert(b));

  auto first = std::async(std::launch::async, [&] {
    return agent_->Act(Ctx::Background(), a.id, "stop", "local:uid=0");
  });
  hanging->entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    return agent_->Act(Ctx::Background(), a.id, "approve", "local:uid=0");
  });
  auto other = std::async(std::launch::async, [&] {
    return agent_->Act(Ctx::Background(), b.id, "watch", "local:uid=0");
  });
  // Generous: only a decision stuck behind the other alert's stop takes this long.
  bool other_done = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  go.set_value();
  ASSERT_TRUE(other_done) << "a decision on another alert waited for the hanging stop";
  auto o = other.get();
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->status, "watch");
  auto f = first.get();
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(f->status, "stopped");
  auto s = second.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "l'alerte n'est plus ouverte");
  EXPECT_EQ(store_->AlertByID(a.id)->status, "stopped");
}

TEST_F(AgentTest, ApproveAddsToReferenceExceptRemoteSessions) {
  Build();
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  Alert a =
      OpenAlarm("0123456789abcdef", "ID8",
                {MakeItem("remote_session", "ssh:ann"), MakeItem("launch_daemon", "/L/b.plist")});
  ASSERT_TRUE(store_->SaveAlert(a));
  ASSERT_TRUE(agent_->Act(Ctx::Background(), a.id, "approve", "local:uid=501"));
  auto ref = store_->Baseline();
  EXPECT_TRUE(ref->contains("launch_daemon:/L/b.plist"));
  EXPECT_FALSE(ref->contains("remote_session:ssh:ann"));
  EXPECT_EQ(store_->Approvals("remote_session:ssh:ann")->size(), 1u);
}

TEST_F(AgentTest, ApprovalIsWholeOrNothingAndTakesTheCurrentVersions) {
  Build();
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  Alert a =
      OpenAlarm("00000000000000aa", "ID1",
                {MakeItem("launch_daemon", "/L/a.plist"), MakeItem("launch_daemon", "/L/b.plist"),
                 MakeItem("launch_daemon", "/L/c.plist")});
  // The inventory has moved on since the alert was raised: its versions are the ones approved.
  for (Item it : *a.items) {
    it.sha256 = std::string(64, 'e');
    startup_->items.push_back(it);
  }
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  ASSERT_TRUE(store_->SaveAlert(a));
  const std::string db = (dir_ / "corvane.db").string();
  RawExec(
      db,
      "CREATE TRIGGER refuse BEFORE INSERT ON baseline WHEN NEW.key = 'launch_daemon:/L/b.plist' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  const int published = pub_.Count("alert");
  auto failed = agent_->Act(Ctx::Background(), a.id, "approve", "local:uid=501");
  ASSERT_FALSE(failed);
  EXPECT_EQ(store_->AlertByID(a.id)->status, "open");
  auto ref = store_->Baseline();
  for (const Item& it : *a.items) {
    SCOPED_TRACE(it.key);
    EXPECT_FALSE(ref->contains(it.key));
    EXPECT_TRUE(store_->Approvals(it.key)->empty());
  }
  EXPECT_TRUE(store_->VerifyBaseline());

  EXPECT_EQ(pub_.Count("alert"), published);

  RawExec(db, "DROP TRIGGER refuse");
  auto approved = agent_->Act(Ctx::Background(), a.id, "approve", "local:uid=501");
  ASSERT_TRUE(approved) << approved.error().text;
  EXPECT_EQ(approved->status, "approved");
  EXPECT_EQ(pub_.Count("alert"), published + 1);
  EXPECT_EQ(store_->AlertByID(a.id)->status, "approved");
  ref = store_->Baseline();
  for (const Item& it : *a.items) {
    SCOPED_TRACE(it.key);
    ASSERT_TRUE(ref->contains(it.key));
    EXPECT_EQ(ref->at(it.key).sha256, std::string(64, 'e'));
    EXPECT_EQ(store_->Approvals(it.key)->size(), 1u);
  }
  EXPECT_TRUE(store_->VerifyBaseline());
}

TEST_F(AgentTest, RemoteDecisionsCheckNonceStatusAndAge) {
  Build();
  Alert a = RaiseID1();
  auto bad = agent_->ActRemote(Ctx::Background(), a.id, "approve", "wrong-nonce-0000", "hub");
  EXPECT_EQ(bad.status.error().text, "jeton de réponse invalide");
  EXPECT_TRUE(bad.alert.id.empty());
  EXPECT_EQ(
      agent_->ActRemote(Ctx::Background(), a.id, "reboot", a.nonce, "hub").status.error().text,
      "action inconnue");
  EXPECT_EQ(agent_->ActRemote(Ctx::Background(), a.id, "approve", "", "hub").status.error().text,
            "jeton de réponse invalide");

  now_ = a.at.Add(std::chrono::minutes(30)).Add(Duration(1));
  EXPECT_EQ(agent_->ActRemote(Ctx::Background(), a.id, "watch", a.nonce, "hub").status.error().text,
            "jeton de réponse expiré (30 min)");
  now_ = a.at.Add(std::chrono::minutes(30));
  auto ok = agent_->ActRemote(Ctx::Background(), a.id, "watch", a.nonce, "telegram:42");
  ASSERT_TRUE(ok.status) << ok.status.error().text;
  EXPECT_EQ(ok.alert.status, "watch");
  // A watched alert is refused remotely, with the stored alert beside the error.
  auto again = agent_->ActRemote(Ctx::Background(), a.id, "approve", a.nonce, "hub");
  EXPECT_EQ(again.status.error().text, "l'alerte n'est plus ouverte");
  EXPECT_EQ(again.alert.id, a.id);
  EXPECT_TRUE(agent_->Act(Ctx::Background(), a.id, "approve", "local:uid=501"));
}

using corvane::testing::ScopedTZ;

// Paris went to summer time on 29 March 2026: March began at 23:00 UTC on 28 February
// (+01:00), not at 22:00 as today's +02:00 would say.
TEST_F(AgentTest, ApprovedThisMonthStartsAtTheFirstDaysOwnMidnight) {
  ScopedTZ tz("Europe/Paris");
  Build();
  now_ = Time::Date(2026, 2, 28, 22, 30, 0);  // 23:30 on 28 February in Paris
  ASSERT_TRUE(store_->RecordApproval({"launch_daemon:/a", "x", "approve", "local:uid=0", Time()}));
  now_ = Time::Date(2026, 2, 28, 23, 30, 0);  // 00:30 on 1 March in Paris
  ASSERT_TRUE(store_->RecordApproval({"launch_daemon:/b", "x", "approve", "local:uid=0", Time()}));
  now_ = Time::Date(2026, 3, 30, 10, 0, 0);
  auto s = agent_->CurrentStatus(Ctx::Background());
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->approved_month, 1);
}

TEST_F(AgentTest, StatusInventoryAndCounts) {
  Build();
  auto s0 = agent_->CurrentStatus(Ctx::Background());
  ASSERT_TRUE(s0);
  EXPECT_EQ(s0->baseline_at, "");
  EXPECT_EQ(s0->hub, "off");
  EXPECT_EQ(s0->phones, 0);
  EXPECT_EQ(s0->version, "0.2.5");
  Alert a = RaiseID1();
  auto s = agent_->CurrentStatus(Ctx::Background());
  EXPECT_EQ(s->baseline_at, "2026-12-01T10:00:00Z");
  EXPECT_EQ(s->open_alarms, 1);
  auto inv = agent_->Inventory(Ctx::Background(), "startup");
  ASSERT_TRUE(inv);
  ASSERT_EQ(inv->size(), 1u);
  EXPECT_EQ(inv->front().state, "pending");
  EXPECT_TRUE(agent_->Inventory(Ctx::Background(), "bogus")->empty());
  auto counts = agent_->Counts(Ctx::Background());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->size(), 10u);
  EXPECT_EQ((*counts)["startup"].total, 1);
  EXPECT_EQ((*counts)["startup"].pending, 1);
}

// Status keeps what it read between writes; after each kind of write, by the agent or by
// another connection, it says what a fresh read of the tables says.
TEST_F(AgentTest, StatusAfterEachKindOfWriteIsAFreshOne) {
  Build();
  auto check = [&](const std::string& after) -> ipc::DaemonStatus {
    SCOPED_TRACE("after " + after);
    auto got = agent_->CurrentStatus(Ctx::Background());
    EXPECT_TRUE(got) << got.error().text;
    if (!got) return {};
    // A connection of its own, opened for this read alone.
    auto fresh = store::Store::Open(dir_.string());
    EXPECT_TRUE(fresh) << fresh.error().text;
    if (!fresh) return *got;
    int y, mo, d, h, mi, sec;
    now_.Local().Civil(&y, &mo, &d, &h, &mi, &sec);
    auto want = (*fresh)->Summarize(Time::LocalMidnight(y, mo, 1));
    EXPECT_TRUE(want) << want.error().text;
    if (!want) return *got;
    EXPECT_EQ(got->last_scan, want->last_scan);
    EXPECT_EQ(got->baseline_at, want->baseline_at.IsZero()
                                    ? ""
                                    : want->baseline_at.UTC().TruncateToSecond().RFC3339());
    EXPECT_EQ(got->items, want->items);
    EXPECT_EQ(got->approved_month, want->approved);
    EXPECT_EQ(got->quarantined, want->quarantined);
    EXPECT_EQ(got->open_alarms, want->open.alarms);
    EXPECT_EQ(got->open_alerts, want->open.alerts);
    return *got;
  };
  auto tick = [&] { now_ = now_.Add(std::chrono::minutes(1)); };
  auto newDaemon = [&](const std::string& name) {
    tick();
    startup_->items.push_back(MakeItem("launch_daemon", "/Library/LaunchDaemons/" + name));
    EXPECT_TRUE(agent_->Scan(Ctx::Background()));
    auto open = store_->Alerts("open", 1);
    return open && !open->empty() ? open->front() : Alert{};
  };

  startup_->items = {MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist")};
  check("nothing");
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  EXPECT_EQ(check("a scan").items, 1);
  tick();
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  EXPECT_NE(check("taking the reference").baseline_at, "");

  Alert stopped = newDaemon("b.plist");
  EXPECT_EQ(check("a scan that raises").open_alarms, 1);
  ASSERT_TRUE(agent_->Act(Ctx::Background(), stopped.id, "stop", "local:uid=501"));
  EXPECT_EQ(check("a stop").quarantined, 1);
  ASSERT_TRUE(agent_->Restore(Ctx::Background(), stopped.items->front().key, "local:uid=501"));
  EXPECT_EQ(check("a restore").quarantined, 0);

  Alert approved = newDaemon("c.plist");
  check("another scan");
  ASSERT_TRUE(agent_->Act(Ctx::Background(), approved.id, "approve", "local:uid=501"));
  const int64_t approvals = check("an approval").approved_month;
  EXPECT_GT(approvals, 0);
  Alert watched = newDaemon("d.plist");
  const int64_t open = check("a third scan").open_alarms;
  ASSERT_TRUE(agent_->Act(Ctx::Background(), watched.id, "watch", "local:uid=501"));
  EXPECT_EQ(check("a watch").open_alarms, open - 1);

  newDaemon("e.plist");
  const std::string before_reset = check("a fourth scan").baseline_at;
  tick();
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), true));
  auto reset = check("a reset");
  EXPECT_EQ(reset.open_alarms, 0);
  EXPECT_NE(reset.baseline_at, before_reset);

  {
    auto other = store::Store::Open(dir_.string());
    ASSERT_TRUE(other) << other.error().text;
    ASSERT_TRUE(
        (*other)->RecordApproval({"launch_daemon:/x", "x", "approve", "local:uid=0", now_}));
  }
  EXPECT_EQ(check("an approval by another connection").approved_month, approvals + 1);
  now_ = Time::Date(2027, 1, 2, 10, 0, 0);
  EXPECT_EQ(check("the month's end").approved_month, 0);
}

TEST_F(AgentTest, BaselineResetClosesOpenAlertsAndKeepsWatched) {
  Build();
  Alert a = RaiseID1();
  Alert w = a;
  w.id = "00000000000000ff";
  w.status = "watch";
  ASSERT_TRUE(store_->SaveAlert(w));
  auto verdict = agent_->Baseline(Ctx::Background(), true);
  ASSERT_TRUE(verdict) << verdict.error().text;
  EXPECT_EQ(store_->AlertByID(a.id)->status, "approved");
  EXPECT_EQ(store_->AlertByID(w.id)->status, "watch");
  auto entries = store_->JournalEntries();
  bool closed = false;
  for (const auto& e : *entries) {
    if (e.kind == "baseline_reset_closed") closed = ParseJSON(e.data)->at("alerts") == 1;
  }
  EXPECT_TRUE(closed);
  // Without reset and with a reference: the stored verdict, nothing journaled.
  size_t before = entries->size();
  EXPECT_TRUE(agent_->Baseline(Ctx::Background(), false));
  EXPECT_EQ(store_->JournalEntries()->size(), before);
}

TEST_F(AgentTest, ChannelChangesRewriteTheConfiguration) {
  Build();
  ipc::ChannelSettings chat;
  chat.telegram_chat_id = "-100123";
  EXPECT_EQ(agent_->SetChannels(Ctx::Background(), chat, "local:uid=0").error().text,
            "pas de fichier de configuration : lancer corvaned avec --config");

  AgentOptions o;
  o.config = config::Default();
  o.config.device_name = "Mac-test";
  o.store = store_.get();
  o.config_path = (dir_ / "config.yaml").string();
  o.logf = [this](const std::string& l) { log_.push_back(l); };
  agent_ = std::move(*Agent::New(std::move(o)));
  auto on = agent_->SetChannels(Ctx::Background(), chat, "local:uid=0");
  ASSERT_TRUE(on) << on.error().text;
  EXPECT_FALSE((*on)["telegram"]);
  auto saved = config::Load((dir_ / "config.yaml").string());
  ASSERT_TRUE(saved) << saved.error().text;
  ASSERT_TRUE(saved->channels.telegram.has_value());
  EXPECT_TRUE(saved->channels.telegram->disabled);
  EXPECT_EQ(saved->channels.telegram->chat_id, "-100123");
  EXPECT_EQ(saved->channels.telegram->bot_token_env, "CORVANE_TELEGRAM_TOKEN");

  ipc::ChannelSettings mail;
  mail.email = true;
  EXPECT_EQ(agent_->SetChannels(Ctx::Background(), mail, "x").error().text,
            "e-mail : renseigner channels.email.smtp dans le fichier de configuration");
  ipc::ChannelSettings hook;
  hook.webhook = true;
  EXPECT_EQ(agent_->SetChannels(Ctx::Background(), hook, "x").error().text,
            "webhook : renseigner channels.webhook.url dans le fichier de configuration");
  EXPECT_EQ(agent_->TestAlert(Ctx::Background(), "sms").error().text,
            "notify: channel not configured: sms");
  auto kinds = Kinds();
  EXPECT_EQ(kinds, (std::vector<std::string>{"set_channels", "test_alert"}));
}

TEST_F(AgentTest, EmailChannelFromTheConfiguration) {
  notify::testing::SmtpServer server(
      {.mode = "plain", .user = "owner", .password = "pw-Agent1", .auth_without_tls = true});
  ASSERT_TRUE(server.ok());
  setenv("CORVANE_TEST_SMTP_PASSWORD", "pw-Agent1", 1);
  AgentOptions o;
  o.config = config::Default();
  o.config.device_name = "Mac-test";
  o.config.channels.native = false;
  config::Email mail;
  mail.to = {"owner@example.org"};
  mail.smtp.host = "127.0.0.1";
  mail.smtp.port = server.port();
  mail.smtp.user = "owner";
  mail.smtp.password_env = "CORVANE_TEST_SMTP_PASSWORD";
  o.config.channels.email = mail;
  o.store = store_.get();
  o.logf = [this](const std::string& l) { log_.push_back(l); };
  agent_ = std::move(*Agent::New(std::move(o)));
  unsetenv("CORVANE_TEST_SMTP_PASSWORD");

  EXPECT_TRUE((*agent_->Channels(Ctx::Background()))["email"]);
  ASSERT_TRUE(agent_->TestAlert(Ctx::Background(), "email"));
  auto got = server.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].authenticated);
  EXPECT_EQ(got[0].mail_from, "owner");  // no sender configured: the SMTP user
  EXPECT_TRUE(Contains(got[0].content, "Message de test sur Mac-test"));
  auto entries = store_->JournalEntries();
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) EXPECT_FALSE(Contains(e.data, "pw-Agent1"));
  for (const auto& l : log_) EXPECT_FALSE(Contains(l, "pw-Agent1"));

  // A disabled section builds no channel.
  AgentOptions off;
  off.config = config::Default();
  off.config.channels.native = false;
  off.config.channels.email = mail;
  off.config.channels.email->disabled = true;
  off.store = store_.get();
  auto quiet = Agent::New(std::move(off));
  ASSERT_TRUE(quiet);
  EXPECT_FALSE((*(*quiet)->Channels(Ctx::Background()))["email"]);
}

TEST_F(AgentTest, ASenderWithoutAUsableAddressLeavesOnlyTheEmailOff) {
  AgentOptions o;
  o.config = config::Default();
  o.config.channels.native = false;
  config::Email mail;
  mail.to = {"owner@example.org"};
  mail.from = "Corvane <>";
  mail.smtp.host = "127.0.0.1";
  o.config.channels.email = mail;
  o.config.channels.webhook = config::Webhook{false, "https://hooks.example.org/x", ""};
  o.store = store_.get();
  o.config_path = (dir_ / "config.yaml").string();
  o.logf = [this](const std::string& l) { log_.push_back(l); };
  auto made = Agent::New(std::move(o));
  ASSERT_TRUE(made) << made.error().text;
  agent_ = std::move(*made);
  auto on = *agent_->Channels(Ctx::Background());
  EXPECT_FALSE(on["email"]);
  EXPECT_TRUE(on["webhook"]);
  const std::string why = R"(email: channels.email.from "Corvane <>" holds no usable address)";
  EXPECT_EQ(std::count(log_.begin(), log_.end(), why + ", channel disabled"), 1);

  ipc::ChannelSettings again;
  again.email = true;
  auto refused = agent_->SetChannels(Ctx::Background(), again, "local:uid=0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, why);
  EXPECT_FALSE(fs::exists(dir_ / "config.yaml"));
}

TEST_F(AgentTest, RunJournalsStartScansAndStop) {
  Build();
  Ctx ctx = Ctx::Background().WithCancel();
  std::atomic<bool> done{false};
  std::jthread t([&] {
    EXPECT_TRUE(agent_->Run(ctx));
    done = true;
  });
  for (int i = 0; i < 200 && Kinds().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ctx.Cancel();
  t.join();
  auto kinds = Kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "start");
  EXPECT_EQ(kinds.back(), "stop");
  EXPECT_TRUE(store_->VerifyJournal());
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(AgentTest, ExportOfAnEmptyStore) {
  Build();
  secrets_->error = Error("secrets: cannot read\n/Users/ann");
  auto b = agent_->Export(Ctx::Background());
  ASSERT_TRUE(b) << b.error().text;
  const auto& f = b->files;
  std::vector<std::string> names;
  for (const auto& [name, data] : f) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"LISEZMOI.txt", "SHA256SUMS", "SHA256SUMS.sig",
                                             "alerts.json", "approvals.json", "baseline.json",
                                             "integrity.json", "items.json", "journal.json",
                                             "quarantine.json", "snapshot.json", "status.json"}));
  EXPECT_EQ(f.at("alerts.json"), "null\n");
  EXPECT_EQ(f.at("items.json"), "null\n");
  EXPECT_EQ(f.at("snapshot.json"),
            "{\n  \"at\": \"2026-12-01T10:00:00Z\",\n  \"items\": [],\n  \"problems\": [\n"
            "    \"secrets: secrets: cannot read\\n/Users/ann\"\n  ]\n}\n");
  EXPECT_EQ(f.at("integrity.json"),
            "{\n  \"baseline\": \"\",\n  \"exported\": "
            "\"2026-12-01T10:00:00Z\",\n  \"journal\": \"\",\n"
            "  \"public_key\": \"" +
                HexEncode(store_->PublicKey()) + "\"\n}\n");
  EXPECT_NE(f.at("LISEZMOI.txt").find("- Aucune alerte enregistrée.\n"), std::string::npos);
  EXPECT_NE(f.at("LISEZMOI.txt")
                .find("RELEVÉS INCOMPLETS\n- secrets: secrets: cannot read\n"
                      "  /Users/ann\n"),
            std::string::npos);
  // Nothing is stored but the journal entry; the slow secret scan ran although it was due later.
  EXPECT_EQ(store_->Items()->size(), 0u);
  EXPECT_EQ(secrets_->runs, 1);
  auto entries = store_->JournalEntries();
  ASSERT_FALSE(entries->empty());
  EXPECT_EQ(entries->back().kind, "export");
  EXPECT_EQ(entries->back().data, R"({"files":12,"snapshot":0})");
  EXPECT_EQ(pub_.events.size(), 0u);
}

TEST_F(AgentTest, ExportOfASmallStore) {
  Build();
  startup_->items = {MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist")};
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  now_ = now_.Add(std::chrono::minutes(5));
  Alert alert = RaiseID1();
  ASSERT_TRUE(agent_->Act(Ctx::Background(), alert.id, "watch", "local:uid=0"));

  // Quarantine entries written as a stop leaves them: the copies in the quarantine folder.
  const fs::path q = dir_ / "quarantine";
  fs::create_directories(q);
  struct Entry {
    std::string id, file;
    size_t size;
    bool restored;
  } entries[] = {
      {"q1", (q / "q1-exact.plist").string(), 16u << 20, false},
      {"q2", (q / "q2-big.plist").string(), (16u << 20) + 1, false},
      {"q3", (q / "q3-gone.plist").string(), 0, true},
      {"q4", (dir_ / "elsewhere.plist").string(), 4, false},
      {"q5", (q / "../q5.plist").string(), 4, false},
  };
  for (const auto& e : entries) {
    act::Record r;
    r.item = MakeItem("launch_daemon", "/Library/LaunchDaemons/" + e.id + ".plist");
    r.original_path = r.item.path;
    r.stored_path = e.file;
    ASSERT_TRUE(store_->SaveQuarantine(e.id, alert.id, r));
    if (e.restored) {
      ASSERT_TRUE(store_->MarkRestored(e.id));
    } else {
      std::ofstream(e.file, std::ios::binary) << std::string(e.size, 'x');
    }
  }
  now_ = Time::Date(2026, 12, 1, 10, 7, 30);
  auto b = agent_->Export(Ctx::Background());
  ASSERT_TRUE(b) << b.error().text;
  const auto& f = b->files;
  EXPECT_EQ(f.at("quarantine/q1/q1-exact.plist").size(), 16u << 20);
  for (const auto& [name, data] : f)
    EXPECT_FALSE(name.starts_with("quarantine/q") && name != "quarantine/q1/q1-exact.plist")
        << name;
  EXPECT_NE(f.at("quarantine.json").find("\"restored_at\""), std::string::npos);

  std::string want = ReadText(fs::path(CORVANE_TESTDATA) / "readme_small.txt");
  std::string fp = evidence::Fingerprint(HexEncode(store_->PublicKey()));
  want.replace(want.find("{fingerprint}"), 13, fp);
  EXPECT_EQ(f.at("LISEZMOI.txt"), want);

  // Checked as the tool does it, once written out.
  fs::path out = dir_ / "export";
  ASSERT_TRUE(evidence::WriteExport(out.string(), f));
  auto v = evidence::Verify(out.string());
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->files, static_cast<int64_t>(f.size()) - 2);
  EXPECT_EQ(v->exported, "2026-12-01T10:07:30Z");
}

// Runs a shell command line; true when it exits 0.
bool Shell(const std::string& line) { return std::system(line.c_str()) == 0; }

TEST_F(AgentTest, ExportFilesAreTheIndentedDocumentsAndPassOutsideChecks) {
  Build();
  Item odd = MakeItem("launch_daemon", std::string("/Library/LaunchDaemons/\xff \"q\".plist"));
  odd.meta = {{"arguments", "a\tb\nc"}, {"empty", ""}, {"label", "é“x”"}};
  Item plain = MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist");
  plain.meta.clear();
  startup_->items = {plain, odd};
  network_->items = {MakeItem("listen_port", "tcp:*:22:sshd")};
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  now_ = now_.Add(std::chrono::minutes(5));
  startup_->items.push_back(MakeItem("launch_daemon", "/Library/LaunchDaemons/new.plist"));
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  auto open = store_->Alerts("open", 0);
  ASSERT_FALSE(open->empty());
  ASSERT_TRUE(agent_->Act(Ctx::Background(), open->front().id, "approve", "local:uid=0"));
  secrets_->error = Error("secrets: cannot read\n/Users/ann");
  auto b = agent_->Export(Ctx::Background());
  ASSERT_TRUE(b) << b.error().text;
  const auto& f = b->files;

  // Each file as the document of the same rows, indented, writes it.
  auto list = [](const auto& rows, auto to_json) {
    Json j = nullptr;
    for (const auto& r : rows) j.push_back(to_json(r));
    return DumpJSONIndent(j, 2) + "\n";
  };
  auto journal = *store_->JournalEntries();
  journal.pop_back();  // the export's own entry, written after its file
  const std::map<std::string, std::string> want = {
      {"alerts.json",
       list(*store_->Alerts("", 0), [](const auto& a) { return inventory::ToJSON(a); })},
      {"items.json", list(*store_->Items(), [](const auto& i) { return inventory::ToJSON(i); })},
      {"baseline.json",
       list(*store_->BaselineEntries(), [](const auto& e) { return store::ToJSON(e); })},
      {"approvals.json",
       list(*store_->Approvals(""), [](const auto& a) { return store::ToJSON(a); })},
      {"quarantine.json", "null\n"},
      {"journal.json", list(journal, [](const auto& e) { return store::ToJSON(e); })},
  };
  for (const auto& [name, text] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(f.at(name), text);
  }
  // The snapshot is collected afresh: its file is the indented document it reads as.
  auto snap = ParseJSON(f.at("snapshot.json"));
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["items"].size(), 4u);
  EXPECT_EQ(f.at("snapshot.json"), DumpJSONIndent(*snap, 2) + "\n");

  // Checked with other tools than ours: the sums, then the signature of the list by the key.
  const fs::path out = dir_ / "export";
  ASSERT_TRUE(evidence::WriteExport(out.string(), f));
  const std::string key_der = "302a300506032b6570032100" + HexEncode(store_->PublicKey());
  std::ofstream(dir_ / "key.hex") << key_der;
  std::ofstream(dir_ / "message") << evidence::SignedMessage(f.at("SHA256SUMS"));
  const std::string d = dir_.string();
  EXPECT_TRUE(Shell("cd '" + out.string() + "' && sha256sum --quiet --strict -c SHA256SUMS"));
  EXPECT_TRUE(Shell("cd '" + d + "' && xxd -r -p key.hex key.der && xxd -r -p '" + out.string() +
                    "/SHA256SUMS.sig' sig.bin && openssl pkeyutl -verify -pubin " +
                    "-keyform DER -inkey key.der -rawin -in message -sigfile sig.bin >/dev/null"));
}

TEST_F(AgentTest, ExportKeepsIntegrityFailuresAsEvidence) {
  Build();
  startup_->items = {MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist")};
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  RawExec((dir_ / "corvane.db").string(),
          "UPDATE baseline SET data = replace(data, 'a.plist', 'b.plist');");
  auto b = agent_->Export(Ctx::Background());
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_NE(b->files.at("integrity.json")
                .find("\"baseline\": \"store: baseline signature does not match\""),
            std::string::npos);
}

}  // namespace
}  // namespace corvane::agent

namespace corvane::agent {
namespace {

// The rows a scan writes, as text: every column but the signature (its key is made per store).
std::string DumpTables(const std::string& db) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  std::string out;
  for (const char* q : {
           "SELECT key, kind, category, data, first_seen, last_seen FROM items ORDER BY key",
           "SELECT key, kind, data, source, added_at FROM baseline ORDER BY key",
           "SELECT id, digest, signed_at FROM baseline_signature",
           "SELECT key, value FROM meta ORDER BY key",
           "SELECT id, item_key, alert_id, action, actor, at FROM approvals ORDER BY id",
           // An alert's entry names its random id.
           "SELECT seq, at, kind, CASE kind WHEN 'alert' THEN '' ELSE data END FROM journal "
           "ORDER BY seq",
       }) {
    out += std::string("# ") + q + "\n";
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, q, -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i > 0) out += '\t';
        const auto* t = sqlite3_column_text(st, i);
        out += t == nullptr ? "NULL" : reinterpret_cast<const char*>(t);
      }
      out += '\n';
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

// The scan keeps each item's redacted form while the item comes back equal: whatever changes
// between two scans (a secret appearing, an item put in front, one gone, a repeated key) is
// stored as a first redaction of the new list would store it.
TEST_F(AgentTest, StoredItemsFollowEveryChangeOfTheCollectedOnes) {
  Build();
  Item a = MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist");
  a.meta = {{"program_arguments", "/a --serve"}};
  Item b = MakeItem("launch_daemon", "/Library/LaunchDaemons/b.plist");
  Item front = MakeItem("launch_daemon", "/Library/LaunchDaemons/0.plist");
  Item with_token = a;
  with_token.meta["program_arguments"] = "/a --token=ghp_abcdefghijklmnopqrstuvwxyz0123456789";
  with_token.name = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";
  Item repeated = b;
  repeated.path = "/elsewhere";
  const std::vector<std::pair<std::string, std::vector<Item>>> steps = {
      {"first", {a, b}},
      {"same again", {a, b}},
      {"a secret appears", {with_token, b}},
      {"same again with the secret", {with_token, b}},
      {"one put in front", {front, a, b}},
      {"a repeated key", {front, b, repeated, a}},
      {"one gone", {a}},
      {"back", {a, b}},
  };
  const redact::TextRedactor redactor = redact::NewText({});
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  for (const auto& [name, items] : steps) {
    SCOPED_TRACE(name);
    startup_->items = items;
    now_ = now_.Add(std::chrono::minutes(1));
    ASSERT_TRUE(agent_->Scan(Ctx::Background()));
    std::map<std::string, Item> want;
    for (const auto& it : items) want.emplace(it.key, redact::RedactItem(redactor, it));
    auto got = store_->Items();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), want.size());
    for (Item& it : *got) {
      it.first_seen = Time();
      EXPECT_EQ(it, want[it.key]) << it.key;
    }
  }
}

// A scan compares again only what may have changed since the last one: a reference entry
// changed in place by a decision, or by another connection, is compared afresh.
TEST_F(AgentTest, ReferenceChangedBetweenScansIsComparedAfresh) {
  Build();
  const Item a = MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist");
  startup_->items = {a};
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  auto open_alerts = [this] {
    auto open = store_->Alerts("open", 0);
    EXPECT_TRUE(open.has_value());
    std::vector<std::string> rules;
    for (const auto& al : *open) rules.push_back(al.rule + " " + al.items->front().key);
    return rules;
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  EXPECT_TRUE(open_alerts().empty());

  // Here: a decision writes the entry while the item stays as it was.
  ASSERT_TRUE(store_->AddToBaseline(store::kSourceApproved,
                                    MakeItem("launch_daemon", a.path, "TEAMOTHER1")));
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  auto raised = open_alerts();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_TRUE(raised[0].ends_with(a.key)) << raised[0];
  auto close = [this] {
    auto open = store_->Alerts("open", 0);
    ASSERT_TRUE(open.has_value());
    for (const auto& al : *open) ASSERT_TRUE(store_->SetAlertStatus(al.id, "approved", "open"));
  };
  // Closed without touching the reference, the difference is still there at the next scan.
  close();
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  EXPECT_EQ(open_alerts(), raised);
  close();
  ASSERT_TRUE(store_->AddToBaseline(store::kSourceApproved, a));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  EXPECT_TRUE(open_alerts().empty());

  // Elsewhere: another connection writes it.
  {
    auto other = store::Store::Open(dir_.string());
    ASSERT_TRUE(other) << other.error().text;
    ASSERT_TRUE((*other)->AddToBaseline(store::kSourceApproved,
                                        MakeItem("launch_daemon", a.path, "TEAMTHIRD1")));
  }
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  auto now = open_alerts();
  EXPECT_FALSE(now.empty());
  for (const auto& r : now) EXPECT_TRUE(r.ends_with(a.key)) << r;
}

// A scan that finds the machine as it was leaves the same rows as ever, odd bytes included; the
// expected text was written by the store before it kept anything in memory.
TEST_F(AgentTest, UnchangedScanLeavesTheTablesAsBefore) {
  Build();
  Item daemon = MakeItem("launch_daemon", "/Library/LaunchDaemons/a.plist");
  daemon.sha256 = std::string(64, 'a');
  daemon.target = "/Library/Application Support/A/a";
  daemon.meta = {{"label", "com.a"}, {"program_arguments", "/a,--x \"q\"\t\\"}};
  Item agent = MakeItem("launch_agent", "/Users/ann/Library/LaunchAgents/é“x”.plist");
  agent.meta = {{"odd", std::string("bad \xff byte \x01")}};
  Item pkg = MakeItem("package", "pkg:com.example.vpn");
  pkg.source = "pkg:com.example.vpn";
  startup_->items = {daemon, agent, pkg};
  ASSERT_TRUE(agent_->Baseline(Ctx::Background(), false));
  // A same-signer update, accepted into the reference on the way.
  now_ = now_.Add(std::chrono::minutes(1));
  startup_->items[0].sha256 = std::string(64, 'b');
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  now_ = now_.Add(std::chrono::minutes(1));
  ASSERT_TRUE(agent_->Scan(Ctx::Background()));
  const std::string got = DumpTables((dir_ / "corvane.db").string());
  const std::string golden = std::string(CORVANE_TESTDATA) + "/unchanged_scan.txt";
  if (std::getenv("CORVANE_WRITE_GOLDEN") != nullptr) std::ofstream(golden) << got;
  std::ifstream in(golden);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

// A collector's part of a scan: its new result, or none when its last one stands in for it.
struct Part {
  std::string collector;
  std::optional<std::vector<Item>> items;
};

// Scans through the memo and a real store, with a redaction that marks the items and counts its
// calls: what reaches the store must always be the redacted collection, whatever was saved.
class ScanMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::Store::Open(dir_.path());
    ASSERT_TRUE(s) << s.error().text;
    store_ = std::move(*s);
  }

  static Item Redacted(const Item& it) {
    Item r = it;
    r.name = "redacted " + it.name;
    return r;
  }

  // One scan: lent, saved, compared with the reference when there is one, given back.
  std::vector<baseline::Change> Scan(const std::vector<Part>& parts) {
    for (const Part& p : parts) {
      if (p.items) {
        memo_.AddNew(p.collector, *p.items);
      } else {
        EXPECT_TRUE(memo_.AddLast(p.collector));
      }
    }
    ScanMemo::Lent lent = memo_.Lend();
    auto stored = memo_.Save(*store_, &lent);
    EXPECT_TRUE(stored) << stored.error().text;
    std::vector<baseline::Change> changes;
    uint64_t generation = 0;
    auto reference = store_->SharedBaseline(&generation);
    EXPECT_TRUE(reference);
    if (!(*reference)->empty()) changes = memo_.Diff(**reference, generation, lent, *stored);
    memo_.GiveBack(lent, &*stored);
    return changes;
  }

  TempFolder dir_{"memo"};
  std::unique_ptr<store::Store> store_;
  int redactions_ = 0;
  ScanMemo memo_{[this](const Item& it) {
    ++redactions_;
    return Redacted(it);
  }};
};

TEST_F(ScanMemoTest, OnlyWhatChangedAtItsPlaceIsRedactedAndComparedAgain) {
  const Item x = MakeItem("launch_daemon", "x"), y = MakeItem("launch_daemon", "y"),
             z = MakeItem("launch_daemon", "z");
  const Item y2 = MakeItem("launch_daemon", "y", "TEAMOTHER1");
  const Item other_x = MakeItem("launch_daemon", "x", "TEAMTHIRD1");
  Item empty = x;
  empty.key.clear();
  struct Step {
    std::string name;
    std::vector<Part> parts;
    int redactions;
    // The items the store holds, by key, as collected.
    std::vector<Item> stored;
    std::vector<std::string> changed;  // keys, with the first scan's items as the reference
  };
  const std::vector<Step> steps = {
      {"first", {{"a", {{x, y}}}, {"b", {{z}}}}, 3, {x, y, z}, {}},
      {"same again", {{"a", {{x, y}}}, {"b", {{z}}}}, 0, {x, y, z}, {}},
      {"one changed", {{"a", {{x, y2}}}, {"b", {{z}}}}, 1, {x, y2, z}, {y.key}},
      // The store skips the empty and the repeated key: those two are not given back.
      {"skipped keys", {{"a", {{x, empty, y2}}}, {"b", {{z, other_x}}}}, 3, {x, y2, z}, {y.key}},
      {"skipped again", {{"a", {{x, empty, y2}}}, {"b", {{z, other_x}}}}, 2, {x, y2, z}, {y.key}},
      {"last result stands in", {{"a", {{x, y2}}}, {"b", std::nullopt}}, 2, {x, y2, z}, {y.key}},
      {"same collector twice", {{"b", {{z}}}, {"a", {{y2}}}, {"a", {{x}}}}, 2, {x, y2, z}, {y.key}},
      {"back", {{"a", {{x, y}}}, {"b", {{z}}}}, 1, {x, y, z}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    redactions_ = 0;
    std::vector<baseline::Change> changes = Scan(step.parts);
    EXPECT_EQ(redactions_, step.redactions);
    auto items = store_->Items();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), step.stored.size());
    for (size_t i = 0; i < items->size(); ++i) {
      Item got = (*items)[i];
      got.first_seen = Time();
      EXPECT_EQ(got, Redacted(step.stored[i])) << got.key;
    }
    std::vector<std::string> changed;
    for (const auto& c : changes) changed.push_back(c.item.key);
    EXPECT_EQ(changed, step.changed);
    if (step.name == "first") {
      std::vector<Item> reference;
      for (const Item& it : step.stored) reference.push_back(Redacted(it));
      ASSERT_TRUE(store_->SetBaseline(reference));
    }
  }
  // A reference entry changed while the item stays as it was is compared afresh.
  ASSERT_TRUE(store_->AddToBaseline(store::kSourceApproved,
                                    Redacted(MakeItem("launch_daemon", "x", "TEAMOTHER1"))));
  redactions_ = 0;
  std::vector<baseline::Change> changes = Scan({{"a", {{x, y}}}, {"b", {{z}}}});
  EXPECT_EQ(redactions_, 0);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].item.key, x.key);
}

}  // namespace
}  // namespace corvane::agent
