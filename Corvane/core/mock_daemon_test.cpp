/*
 * Checks the canned machine and the simulated daemon against exact counts, dates and texts. The
 * MockDataTest cases build MockData directly, while the MockDaemonTest cases mostly call handle()
 * and decode the JSON it returns, which needs no event loop. The case that calls start() depends
 * on timers and waits with QTest. The expected totals build on one another: 210 inventory entries,
 * 211 once the open port is seeded, 214 once the late alarm has brought its three items.
 */
#include "Corvane/core/mock_daemon.h"

#include <gtest/gtest.h>

#include <QTest>
#include <set>

namespace corvane::app {
namespace {

// The day is always 1 May 2024; hour and minute are local and the result is in UTC. baselineDate()
// works from 09:14 local time, so moments written directly in UTC would make the expected values
// depend on the machine's time zone.
Date localToday(int hour, int minute) {
  return QDateTime(QDate(2024, 5, 1), QTime(hour, minute), Qt::LocalTime).toUTC();
}

// Decodes an accepted result into T. A refusal or an undecodable record is recorded as a failure,
// but the test goes on with a default T, so T must be default-constructible and later checks may
// fail in its wake.
template <typename T>
T decoded(const Result<MockDaemon::Handled>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  if (!r) return T{};
  auto v = decodeRecord<T>(r->result);
  EXPECT_TRUE(v.has_value());
  return v ? *v : T{};
}

// The "<accepted>" text equals none of the refusals compared below, so a call that goes through
// unexpectedly shows up as a plain mismatch.
std::string refusal(const Result<MockDaemon::Handled>& r) {
  return r ? "<accepted>" : r.error().text;
}

TEST(MockDataTest, InventoryShape) {
  MockData d{localToday(10, 0), "MacBook-Air de Camille"};
  auto inv = d.inventory();
  // The sizes are sums of what inventory() adds. Startup has 5 entries written out, 15 third-party
  // rows and 41 system daemons, so 61; rootProcesses has 36 system names and 2 written out, so 38.
  const std::map<Category, size_t> sizes = {{Category::startup, 61}, {Category::rootProcesses, 38},
                                            {Category::drivers, 7},  {Category::management, 0},
                                            {Category::remote, 1},   {Category::network, 11},
                                            {Category::accounts, 3}, {Category::protections, 6},
                                            {Category::secrets, 2},  {Category::software, 81}};
  std::map<ItemState, int> states;
  std::set<std::string> keys;
  size_t total = 0;
  for (Category c : kAllCategories) {
    SCOPED_TRACE(std::string(rawValue(c)));
    // Must come before inv[c], which would create a missing list: management expects 0 entries and
    // would then pass without being there.
    ASSERT_TRUE(inv.count(c));
    EXPECT_EQ(inv[c].size(), sizes.at(c));
    for (const auto& e : inv[c]) {
      ++states[e.state];
      ++total;
      // The set spans all categories, so a key may not be reused even under another heading.
      EXPECT_TRUE(keys.insert(e.item.key).second) << e.item.key;
      EXPECT_EQ(e.item.kind.category(), c) << e.item.key;
    }
  }
  EXPECT_EQ(total, 210u);
  EXPECT_EQ(states[ItemState::quarantined], 1);
  EXPECT_EQ(states[ItemState::watch], 6);
  EXPECT_EQ(states[ItemState::approved], 2);
  // 41 daemons, 36 processes and 4 listening ports make the 81. Baseline is the rest: 210 - 1 - 6
  // - 2 - 81 = 120.
  EXPECT_EQ(states[ItemState::reference], 81);
  EXPECT_EQ(states[ItemState::baseline], 120);
  // Everything follows from the moment and the device.
  const MockData same{d.now, d.device};
  EXPECT_EQ(d.inventory(), same.inventory());
  EXPECT_EQ(d.alerts(), same.alerts());
  EXPECT_EQ(d.pendingAlert(), same.pendingAlert());
}

TEST(MockDataTest, Dates) {
  EXPECT_EQ((MockData{localToday(10, 0), "d"}.baselineDate()), localToday(9, 14));
  // 08:00 comes before that day's 09:14, so the baseline falls back to one hour earlier.
  EXPECT_EQ((MockData{localToday(8, 0), "d"}.baselineDate()), localToday(7, 0));
  for (int hour : {1, 12, 23}) {
    MockData d{localToday(hour, 30), "d"};
    auto handled = d.alerts();
    ASSERT_EQ(handled.size(), 6u);
    // Holds at 01:30 as at 23:30, because the baseline is less than a day old and four days ago is
    // the earlier of the two.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(handled[i].at, d.now.addSecs(-4 * 86400));
    EXPECT_EQ(handled[5].at, d.now.addSecs(-103680));
  }
  MockData d{localToday(14, 6), "d"};
  // The alarm is dated one minute before 14:06. The expected text goes through the same system
  // locale as pendingAlert(), so the test passes with 12-hour and 24-hour formats.
  std::string shortTime =
      QLocale::system().toString(QTime(14, 5), QLocale::ShortFormat).toStdString();
  Alert p = d.pendingAlert();
  EXPECT_NE(p.summary.find("à " + shortTime), std::string::npos) << p.summary;
  EXPECT_NE(p.detailValue("explain")->find("à " + shortTime + ","), std::string::npos);
  EXPECT_EQ(p.device, "d");
}

class MockDaemonTest : public ::testing::Test {
 protected:
  Date now_ = localToday(10, 0);
};

TEST_F(MockDaemonTest, StartDeliversTheLateAlarmOnce) {
  // Built on the real moment, with the default clock left in place. The latency of 0.01 s matters
  // further down, where the time-out is shorter.
  MockDaemon mock(false, QDateTime::currentDateTimeUtc(), 0.01);
  std::vector<LinkState> links;
  std::vector<DaemonEvent> events;
  mock.onLink = [&](const LinkState& s) { links.push_back(s); };
  mock.onEvent = [&](const DaemonEvent& e) { events.push_back(e); };
  EXPECT_EQ(mock.endpoint(), "démon simulé");

  auto open = decoded<std::vector<Alert>>(mock.handle("alerts", {{"status", "open"}}));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, "a-port-0002");

  // Two calls give two rounds of link states, but the alarm must come once.
  mock.start();
  mock.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 2; }, 30000));
  QTest::qWait(3000);  // a second alarm would have come by now
  ASSERT_EQ(events.size(), 2u);
  ASSERT_NE(events[0].alert(), nullptr);
  EXPECT_EQ(events[0].alert()->id, "a-helper-0001");
  ASSERT_NE(events[1].status(), nullptr);
  EXPECT_EQ(events[1].status()->openAlarms, 1);
  // 210 canned entries, the open port and the three items of the late alarm.
  EXPECT_EQ(events[1].status()->items, 214);
  // An event carries the dates a fetch would give, to the second the wire keeps.
  EXPECT_EQ(events[1].status()->lastScan,
            decoded<DaemonStatus>(mock.handle("status", {})).lastScan);
  EXPECT_EQ(links, (std::vector<LinkState>{LinkState::connecting(), LinkState::connecting(),
                                           LinkState::connected(), LinkState::connected()}));
  auto startup =
      decoded<std::vector<InventoryEntry>>(mock.handle("inventory", {{"category", "startup"}}));
  ASSERT_GE(startup.size(), 3u);
  // The three new items stand at the head of the list in the reverse of pendingItems() order,
  // which is daemon, helper, agent.
  EXPECT_EQ(startup[0].item.kind.rawValue, "launch_agent");
  EXPECT_EQ(startup[1].item.kind.rawValue, "privileged_helper");
  EXPECT_EQ(startup[2].item.kind.rawValue, "launch_daemon");
  EXPECT_EQ(startup[0].state, ItemState::pending);

  mock.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return links.size() == 5; }, 30000));
  EXPECT_EQ(links.back(), LinkState::down("Arrêté"));
  // Still answering, through call() too, whatever its time-out.
  std::optional<Result<DaemonStatus>> st;
  mock.request<DaemonStatus>("status", std::nullopt, 0.001,
                             [&](Result<DaemonStatus> r) { st = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return st.has_value(); }, 30000));
  ASSERT_TRUE(st->has_value());
  EXPECT_EQ((*st)->version, "0.1.0");
}

TEST_F(MockDaemonTest, ScanEventMatchesTheFetchedStatus) {
  MockDaemon mock(false, now_, 0);
  // The 250 ms matter: the encoded status drops them, so the event must drop them too for both
  // dates to be equal.
  mock.clock = [this] { return now_.addMSecs(5250); };
  auto scan = mock.handle("scan", {});
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->events.size(), 1u);
  EXPECT_EQ(scan->events[0].status()->lastScan,
            decoded<DaemonStatus>(mock.handle("status", {})).lastScan);
}

TEST_F(MockDaemonTest, Queries) {
  MockDaemon mock(false, now_, 0);
  mock.clock = [this] { return now_.addSecs(5); };
  // "Open" with a capital is not the filter "open": it selects nothing in particular and all 7
  // alerts come back, as with an empty status.
  auto all = decoded<std::vector<Alert>>(mock.handle("alerts", {{"status", "Open"}}));
  ASSERT_EQ(all.size(), 7u);
  // Newest first: the port is 900 s old, Docker 103680 s, and the last five share one date and
  // keep the order of baselineAlerts().
  EXPECT_EQ(all[0].id, "a-port-0002");
  EXPECT_EQ(all[1].id, "h-docker");
  std::vector<std::string> ids;
  for (size_t i = 2; i < all.size(); ++i) ids.push_back(all[i].id);
  EXPECT_EQ(ids, (std::vector<std::string>{"v-fleet", "v-remote", "v-vpn", "v-driver", "v-token"}));
  EXPECT_EQ(decoded<std::vector<Alert>>(mock.handle("alerts", {{"status", ""}})).size(), 7u);
  EXPECT_EQ(decoded<std::vector<Alert>>(mock.handle("alerts", {{"status", "watch"}})).size(), 3u);

  EXPECT_EQ(refusal(mock.handle("inventory", {})), "catégorie inconnue");
  EXPECT_EQ(refusal(mock.handle("inventory", {{"category", "Startup"}})), "catégorie inconnue");
  EXPECT_EQ(mock.handle("inventory", {{"category", "management"}})->result, "[]");
  EXPECT_EQ(
      decoded<std::vector<InventoryEntry>>(mock.handle("inventory", {{"category", "network"}}))[0]
          .item.key,
      "listen_port:tcp:0.0.0.0:8000:python3");

  Counts c = decoded<Counts>(mock.handle("counts", {}));
  EXPECT_EQ(c.byCategory.size(), 10u);
  // The 11 network entries of inventory() plus the open port, which is the one still pending.
  EXPECT_EQ(c.byCategory[Category::network], (CategoryCount{12, 1}));
  EXPECT_EQ(c.byCategory[Category::drivers], (CategoryCount{7, 0}));  // watched, not pending

  DaemonStatus s = decoded<DaemonStatus>(mock.handle("status", {}));
  EXPECT_EQ(s.device, "MacBook-Air de Camille");
  EXPECT_EQ(s.items, 211);
  EXPECT_EQ(s.quarantined, 1);
  EXPECT_EQ(s.openAlerts, 1);
  EXPECT_EQ(s.openAlarms, 0);
  EXPECT_EQ(s.approvedMonth, 9);
  EXPECT_EQ(s.lastScan, now_.addSecs(-40));

  auto scan = mock.handle("scan", {});
  EXPECT_EQ(decoded<ScanResult>(scan), (ScanResult{211, 0}));
  ASSERT_EQ(scan->events.size(), 1u);
  EXPECT_EQ(scan->events[0].status()->lastScan, now_.addSecs(5));

  PairCode p = decoded<PairCode>(mock.handle("pair_code", {}));
  EXPECT_EQ(p.code, "W3HN9TDZ");
  // The code lasts a day from the clock, which is 5 s ahead of the moment given to the
  // constructor.
  EXPECT_EQ(p.expiresAt, now_.addSecs(5 + 86400));
  Channels ch = decoded<Channels>(mock.handle("channels", {}));
  EXPECT_EQ(ch.enabled.size(), 4u);
  EXPECT_EQ(mock.handle("test_alert", {{"channel", "native"}})->result, "{}");
  for (const char* name : {"email", "webhook", ""}) {
    EXPECT_EQ(refusal(mock.handle("test_alert", {{"channel", name}})), "canal non configuré");
  }
  EXPECT_EQ(refusal(mock.handle("test_alert", {})), "canal non configuré");
  EXPECT_EQ(refusal(mock.handle("uninstall", {})), "méthode inconnue : uninstall");
  EXPECT_EQ(refusal(mock.handle("Status", {})), "méthode inconnue : Status");
  EXPECT_EQ(mock.handle("subscribe", {})->result, "{}");

  EvidenceBundle b = decoded<EvidenceBundle>(mock.handle("export", {}));
  EXPECT_EQ(b.files.size(), 2u);
  EXPECT_EQ(b.files["LISEZMOI.txt"], "DOSSIER DE PREUVES CORVANE\n");
  EXPECT_EQ(decodeRecord<std::vector<Alert>>(b.files["alerts.json"])->size(), 7u);
}

TEST_F(MockDaemonTest, Decisions) {
  // The device name differs from the daemon's, which is harmless: data serves just to obtain the
  // token's key, and that depends on neither the moment nor the device.
  MockData data{now_, "x"};
  MockDaemon mock(false, now_, 0);
  EXPECT_EQ(refusal(mock.handle("approve", {})), "alerte inconnue");
  EXPECT_EQ(refusal(mock.handle("approve", {{"alert_id", "nope"}})), "alerte inconnue");
  EXPECT_EQ(refusal(mock.handle("watch", {{"alert_id", "v-remote"}})), "alerte déjà traitée");

  auto approved = mock.handle("approve", {{"alert_id", "a-port-0002"}});
  EXPECT_EQ(decoded<Alert>(approved).status, AlertStatus::approved);
  ASSERT_EQ(approved->events.size(), 1u);
  // The month's count goes from 9 to 10 and the one open alert closes. The refused second approval
  // must leave the count at 10.
  EXPECT_EQ(approved->events[0].status()->approvedMonth, 10);
  EXPECT_EQ(approved->events[0].status()->openAlerts, 0);
  EXPECT_EQ(refusal(mock.handle("approve", {{"alert_id", "a-port-0002"}})), "alerte déjà traitée");
  EXPECT_EQ(decoded<DaemonStatus>(mock.handle("status", {})).approvedMonth, 10);
  EXPECT_EQ(decoded<Counts>(mock.handle("counts", {})).byCategory[Category::network].pending, 0);

  // "stop" goes through whatever the status.
  auto stopped = mock.handle("stop", {{"alert_id", "v-vpn"}});
  EXPECT_EQ(decoded<Alert>(stopped).status, AlertStatus::stopped);
  EXPECT_EQ(stopped->events[0].status()->quarantined, 2);

  // restore: any key, the entry becomes approved; an unknown key changes nothing.
  auto unknown = mock.handle("restore", {{"key", "nothing:here"}});
  EXPECT_EQ(unknown->result, "{}");
  // A status event is sent even though no entry matched.
  EXPECT_EQ(unknown->events.size(), 1u);
  EXPECT_EQ(refusal(mock.handle("restore", {})), "clé manquante");
  mock.handle("restore", {{"key", data.tokenItem().key}});
  auto secrets =
      decoded<std::vector<InventoryEntry>>(mock.handle("inventory", {{"category", "secrets"}}));
  // The token is first because inventory() adds it before the AWS key; it was on watch until the
  // restore.
  EXPECT_EQ(secrets[0].state, ItemState::approved);
}

TEST_F(MockDaemonTest, FreshScenarioAndBaseline) {
  MockDaemon mock(true, now_, 0);
  Date later = now_.addSecs(600);
  // Captures later by reference, so assigning to it moves the daemon's clock.
  mock.clock = [&] { return later; };
  DaemonStatus s = decoded<DaemonStatus>(mock.handle("status", {}));
  EXPECT_EQ(s.items, 210);
  // inventory() marks the fleet agent as quarantined, but a fresh machine has had no decision yet.
  EXPECT_EQ(s.quarantined, 0);
  EXPECT_EQ(s.baselineAt, std::nullopt);
  EXPECT_EQ(s.lastScan, std::nullopt);
  EXPECT_TRUE(decoded<std::vector<Alert>>(mock.handle("alerts", {})).empty());

  auto first = decoded<std::vector<Alert>>(mock.handle("baseline", {{"reset", "true"}}));
  ASSERT_EQ(first.size(), 5u);
  std::map<Level, int> levels;
  for (const auto& a : first) {
    ++levels[a.level];
    EXPECT_EQ(a.status, AlertStatus::open);
    EXPECT_EQ(a.at, later);
  }
  EXPECT_EQ(levels,
            (std::map<Level, int>{{Level::alarm, 1}, {Level::alert, 2}, {Level::summary, 2}}));
  s = decoded<DaemonStatus>(mock.handle("status", {}));
  EXPECT_EQ(s.baselineAt, later);
  EXPECT_EQ(s.lastScan, later);
  EXPECT_EQ(s.openAlarms, 1);
  // The two summaries are open as well but enter neither count.
  EXPECT_EQ(s.openAlerts, 2);
  int pending = 0;
  for (const auto& [cat, cc] : decoded<Counts>(mock.handle("counts", {})).byCategory) {
    pending += static_cast<int>(cc.pending);
  }
  // Five alerts, six items: the orphan driver alert carries two.
  EXPECT_EQ(pending, 6);

  later = later.addSecs(60);
  auto second = decoded<std::vector<Alert>>(mock.handle("baseline", {}));
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[0].at, later);
  // A second baseline replaces the five alerts of the first instead of adding to them.
  EXPECT_EQ(decoded<std::vector<Alert>>(mock.handle("alerts", {})).size(), 5u);
}

}  // namespace
}  // namespace corvane::app
