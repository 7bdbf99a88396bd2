#include "internal/notify/hub.h"

#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/base/strings.h"
#include "internal/inventory/testing.h"
#include "internal/notify/hub_fixture.h"
#include "internal/notify/notify.h"

namespace corvane::notify {
namespace {

using namespace std::chrono_literals;
using inventory::testing::MakeItem;
using testing::FakeHub;
using testing::MemoryKV;

Alert MakeAlert(std::vector<inventory::Item> items) {
  Alert a =
      inventory::testing::MakeAlert("0123456789abcdef", "Nouveau démon : quelque chose", "Détails");
  a.device = "Mac";
  a.items = std::move(items);
  return a;
}

TEST(Hub, EnrolmentReplies) {
  struct Case {
    std::string name;
    FakeHub::Reply reply;
    std::string error;  // empty: enrolled
  } cases[] = {
      {"200", {200, R"({"id":"d1","token":"t1","pair_code":"p1"})"}, ""},
      {"201", {201, R"({"id":"d1","token":"t1","pair_code":"p1"})"}, ""},
      {"202", {202, R"({"id":"d1","token":"t1","pair_code":"p1"})"}, "hub: enroll returned 202"},
      {"no token",
       {200, R"({"id":"d1","token":"","pair_code":"p1"})"},
       "hub: enroll returned no token"},
      {"refused", {403, "  forbidden\n"}, "hub: POST /v1/desktop/enroll: 403 forbidden"},
      {"undecodable", {200, "<html>"}, "hub: POST /v1/desktop/enroll: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHub hub;
    MemoryKV kv;
    hub.Script("/v1/desktop/enroll", c.reply);
    auto h = NewHub(hub.Base() + "//", "Mac de Léa", "enrol-secret", &kv);
    auto e = h->Enroll(Ctx::Background());
    auto reqs = hub.Requests("/v1/desktop/enroll");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].authorization, "Bearer enrol-secret");
    EXPECT_EQ(reqs[0].user_agent, "corvaned/0.2.5");
    EXPECT_EQ(reqs[0].content_type, "application/json");
    EXPECT_EQ(DumpJSON(reqs[0].body), R"({"name":"Mac de Léa","os":"macos","version":"0.2.5"})");
    if (c.error.empty()) {
      ASSERT_TRUE(e) << e.error().text;
      EXPECT_EQ(e->token, "t1");
      EXPECT_EQ(*kv.Meta("hub_token"), "t1");
      EXPECT_EQ(*kv.Meta("hub_device_id"), "d1");
      EXPECT_EQ(*kv.Meta("hub_pair_code"), "p1");
      EXPECT_EQ(h->State(), "ok");
      // With a token stored, no second request.
      ASSERT_TRUE(h->Enroll(Ctx::Background()));
      EXPECT_EQ(hub.Requests("/v1/desktop/enroll").size(), 1u);
    } else {
      ASSERT_FALSE(e);
      EXPECT_TRUE(e.error().text.starts_with(c.error)) << e.error().text;
      EXPECT_EQ(*kv.Meta("hub_token"), "");
      EXPECT_EQ(h->State(), "error");
    }
  }
}

TEST(Hub, RejectedTokenIsClearedAndTheNextCallEnrolsAgain) {
  FakeHub hub;
  MemoryKV kv;
  auto h = NewHub(hub.Base(), "", "", &kv);
  EXPECT_EQ(h->State(), "error");
  ASSERT_TRUE(h->Heartbeat(Ctx::Background(), "up", 2, 3));
  auto beats = hub.Requests("/v1/desktop/heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].authorization, "Bearer tok-1");
  EXPECT_EQ(DumpJSON(beats[0].body),
            R"({"state":"up","version":"0.2.5","open_alarms":2,"open_alerts":3})");
  EXPECT_EQ(hub.Requests("/v1/desktop/enroll")[0].authorization, "");  // no enrolment token
  EXPECT_EQ(h->State(), "ok");

  hub.Script("/v1/desktop/heartbeat", {401, "who are you"});
  Status st = h->Heartbeat(Ctx::Background(), "sleep", 0, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "hub: device token rejected");
  EXPECT_EQ(*kv.Meta("hub_token"), "");
  EXPECT_EQ(h->State(), "error");

  ASSERT_TRUE(h->Test(Ctx::Background()));
  auto all = hub.Requests();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].path, "/v1/desktop/enroll");
  EXPECT_EQ(all.back().path, "/v1/desktop/heartbeat");
  EXPECT_EQ(all.back().authorization, "Bearer tok-2");
  EXPECT_EQ(all.back().body["state"], "up");
}

TEST(Hub, TokenStaysWithTheHubThatIssuedIt) {
  FakeHub first, second;
  MemoryKV kv;
  ASSERT_TRUE(NewHub(first.Base(), "", "", &kv)->Heartbeat(Ctx::Background(), "up", 0, 0));
  EXPECT_EQ(*kv.Meta("hub_token_url"), first.Base());
  // The same hub, its address written with a final slash: the token is kept.
  ASSERT_TRUE(NewHub(first.Base() + "/", "", "", &kv)->Heartbeat(Ctx::Background(), "up", 0, 0));
  EXPECT_EQ(first.Requests("/v1/desktop/enroll").size(), 1u);
  // Another hub named in the configuration never sees that token: it enrols this Mac afresh.
  ASSERT_TRUE(NewHub(second.Base(), "", "", &kv)->Heartbeat(Ctx::Background(), "up", 0, 0));
  auto asked = second.Requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].path, "/v1/desktop/enroll");
  EXPECT_EQ(asked[0].authorization, "");
  EXPECT_EQ(*kv.Meta("hub_token_url"), second.Base());
}

TEST(Hub, PhonesAreCachedAndMinusOneOnFailure) {
  FakeHub hub;
  MemoryKV kv;
  auto h = NewHub(hub.Base(), "Mac", "", &kv);
  Time t = Time::Date(2026, 3, 7, 10, 0, 0);
  h->now = [&] { return t; };
  EXPECT_EQ(h->Phones(Ctx::Background(), 15s), 0);  // not enrolled: nothing asked
  EXPECT_TRUE(hub.Requests().empty());

  (void)kv.SetMeta("hub_token", "tok");
  hub.SetViewers(2);
  EXPECT_EQ(h->Phones(Ctx::Background(), 15s), 2);
  hub.SetViewers(5);
  t = t.Add(14s);
  EXPECT_EQ(h->Phones(Ctx::Background(), 15s), 2);  // from the cache
  t = t.Add(1s);
  EXPECT_EQ(h->Phones(Ctx::Background(), 15s), 5);
  EXPECT_EQ(hub.Requests("/v1/desktop/me")[0].authorization, "Bearer tok");

  hub.Script("/v1/desktop/me", {500, "down"});
  t = t.Add(15s);
  EXPECT_EQ(h->Phones(Ctx::Background(), 15s), -1);
  EXPECT_EQ(h->State(), "error");
  t = t.Add(10s);
  EXPECT_EQ(h->Phones(Ctx::Background(), 15s), -1);  // the failure is cached too
  EXPECT_EQ(hub.Requests("/v1/desktop/me").size(), 3u);
}

TEST(Hub, MinimalFormCarriesNoSecretNorName) {
  // Names, paths and meta planted with a token and the owner's full name.
  inventory::Item app = MakeItem("app", "/Users/jean.dupont/Applications/Outil.app/");
  app.path = "/Users/jean.dupont/Applications/ghp_abcdefghijklmnopqrstuvwxyz0123456789";
  app.meta = {{"token", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"}, {"owner", "Jean Dupont"}};
  inventory::Item key = MakeItem("ssh_key", "jean.dupont@laptop");
  inventory::Item mail = MakeItem("login_item", "jean.dupont@example.org");
  Alert a = MakeAlert({key, app, mail});
  a.title = "Nouvelle clé SSH : Jean Dupont";
  a.summary = "Jean Dupont ghp_abcdefghijklmnopqrstuvwxyz0123456789";
  a.detail = {{"headline", "Jean Dupont"}};

  Alert m = Minimal(a);
  std::string up = DumpJSON(inventory::ToJSON(m));
  EXPECT_FALSE(Contains(up, "ghp_")) << up;
  EXPECT_FALSE(Contains(up, "Dupont")) << up;
  EXPECT_FALSE(Contains(up, "dupont")) << up;
  EXPECT_EQ(m.title, "Nouvelle clé SSH");  // the first item (an SSH key) has no name to show
  EXPECT_EQ(m.summary, "3 éléments. Le détail est sur le Mac.");
  EXPECT_TRUE(m.detail.empty());
  ASSERT_EQ(m.items->size(), 3u);
  EXPECT_EQ((*m.items)[0].name, "");
  EXPECT_EQ((*m.items)[1].name, "Outil.app");
  EXPECT_EQ((*m.items)[2].name, "");
  EXPECT_EQ((*m.items)[1].key, "app:" + HexEncode(Sha256(app.key).substr(0, 8)));
  EXPECT_EQ((*m.items)[1].signer.team_id, "TEAM123456");
  EXPECT_EQ(m.nonce, a.nonce);

  Alert one = Minimal(MakeAlert({MakeItem("app", "Outil")}));
  EXPECT_EQ(one.title, "Nouveau démon : Outil");
  EXPECT_EQ(one.summary, "Le détail est sur le Mac.");
  Alert none = a;
  none.items.reset();
  EXPECT_FALSE(Minimal(none).items.has_value());
  none.items.emplace();  // an empty list, as the dispatcher's redaction makes it
  EXPECT_FALSE(Minimal(none).items.has_value());
  EXPECT_EQ(Minimal(none).summary, "Le détail est sur le Mac.");
}

TEST(Hub, SafeName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  Outil  ", "Outil"},
      {"/Applications/Outil.app", "Outil.app"},
      {"/Applications/Outil.app///", "Outil.app"},
      {"C:\\Users\\x", "C:\\Users\\x"},
      {"~/Library/x", "x"},
      {"~jean", ""},
      {"jean@example.org", ""},
      {std::string(300, 'a'), std::string(120, 'a')},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SafeName(c.in), c.want);
  }
  // Never cut inside a character.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "é";
  EXPECT_EQ(SafeName(accents).size(), 120u);
  EXPECT_TRUE(IsValidUTF8(SafeName("a" + accents)));
}

TEST(Hub, SendUploadsAtMostFiveHundredItems) {
  FakeHub hub;
  MemoryKV kv;
  auto h = NewHub(hub.Base(), "Mac", "", &kv);
  std::vector<inventory::Item> items;
  for (int i = 0; i < 600; ++i) items.push_back(MakeItem("app", "a" + std::to_string(i)));
  ASSERT_TRUE(h->Send(Ctx::Background(), MakeAlert(items)));
  auto ups = hub.Requests("/v1/desktop/alerts");
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].body["items"].size(), 500u);
  EXPECT_EQ(ups[0].body["summary"], "500 éléments. Le détail est sur le Mac.");
  EXPECT_EQ(ups[0].body["id"], "0123456789abcdef");
  EXPECT_EQ(ups[0].authorization, "Bearer tok-1");

  hub.Script("/v1/desktop/alerts", {500, std::string(1000, 'x')});
  Status st = h->Send(Ctx::Background(), MakeAlert({}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "hub: POST /v1/desktop/alerts: 500 " + std::string(200, 'x'));
}

TEST(Hub, ActionsGoToTheAgentOneByOne) {
  FakeHub hub;
  MemoryKV kv;
  auto h = NewHub(hub.Base(), "Mac", "", &kv);
  std::vector<std::string> log;
  h->logf = [&](const std::string& l) { log.push_back(l); };
  h->redact = [](const Alert& a) {
    Alert r = a;
    r.title = "redacted";
    return r;
  };
  std::vector<std::string> calls;
  h->on_action = [&](const Ctx&, const std::string& id, const std::string& action,
                     const std::string& nonce, const std::string& source) -> ActionResult {
    calls.push_back(id + "/" + action + "/" + nonce + "/" + source);
    Alert a = MakeAlert({});
    a.id = id;
    if (id == "closed") {
      a.status = "approved";
      return {a, Fail("l'alerte n'est plus ouverte")};
    }
    if (id == "unknown" || id.starts_with("x")) return {{}, Fail("jeton de réponse invalide")};
    a.status = "stopped";
    return {a, Ok()};
  };
  hub.Script("/v1/desktop/actions",
             {200, R"([{"alert_id":"a1","action":"stop","nonce":"n1","at":"2026-03-07T14:05:09Z"},
                      {"alert_id":"a2","action":"delete","nonce":"n2"},
                      42, {"alert_id":7}, null,
                      {"alert_id":"closed","action":"approve","nonce":"n3"},
                      {"alert_id":"unknown","action":"watch","nonce":"n4"},
                      {"alert_id":"x\nhub: forged line","action":"stop","nonce":"n5"}])"});
  auto done = h->PollActions(Ctx::Background());
  ASSERT_TRUE(done) << done.error().text;
  ASSERT_EQ(done->size(), 1u);
  EXPECT_EQ((*done)[0].alert_id, "a1");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"a1/stop/n1/hub", "closed/approve/n3/hub",
                                      "unknown/watch/n4/hub", "x\nhub: forged line/stop/n5/hub"}));
  // The stopped alert and the one already decided go back; the unknown one does not.
  auto ups = hub.Requests("/v1/desktop/alerts");
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].body["id"], "a1");
  EXPECT_EQ(ups[0].body["status"], "stopped");
  EXPECT_EQ(ups[0].body["title"], "redacted");
  EXPECT_EQ(ups[1].body["id"], "closed");
  EXPECT_EQ(ups[1].body["status"], "approved");
  EXPECT_EQ(log, (std::vector<std::string>{
                     "hub: 3 action(s) refused: approve on closed (l'alerte n'est plus ouverte), "
                     "watch on unknown (jeton de réponse invalide), stop on \"x\\nhub: forged "
                     "line\" (jeton de réponse invalide)"}));

  // A flood of stale actions: one line for the poll, one report for the alert.
  std::string flood = "[";
  for (int i = 0; i < 10000; ++i) {
    flood += std::string(i ? "," : "") + R"({"alert_id":"closed","action":"approve","nonce":"n"})";
  }
  hub.Script("/v1/desktop/actions", {200, flood + "]"});
  log.clear();
  ASSERT_TRUE(h->PollActions(Ctx::Background()));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "hub: 10000 action(s) refused: approve on closed (l'alerte n'est plus "
                     "ouverte), approve on closed (l'alerte n'est plus ouverte), approve on closed "
                     "(l'alerte n'est plus ouverte), and 9997 more"}));
  EXPECT_EQ(hub.Requests("/v1/desktop/alerts").size(), 3u);

  hub.Script("/v1/desktop/actions", {200, R"({"not":"a list"})"});
  EXPECT_TRUE(h->PollActions(Ctx::Background()));
  hub.Script("/v1/desktop/actions", {502, "bad gateway"});
  auto failed = h->PollActions(Ctx::Background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "hub: GET /v1/desktop/actions: 502 bad gateway");
}

TEST(Hub, PairCodeIsKept) {
  FakeHub hub;
  MemoryKV kv;
  auto h = NewHub(hub.Base(), "Mac", "", &kv);
  auto p = h->PairCodeRefresh(Ctx::Background());
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->pair_code, "482913");
  EXPECT_EQ(p->expires_at, "2026-03-07T14:15:00Z");
  EXPECT_EQ(h->PairCode(), "482913");
  EXPECT_EQ(h->DeviceID(), "dev-1");
  auto reqs = hub.Requests("/v1/desktop/pair-code");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].body.is_null());
}

TEST(Hub, ContentTypeOnlyWithABody) {
  FakeHub hub;
  MemoryKV kv;
  auto h = NewHub(hub.Base(), "Mac", "", &kv);
  ASSERT_TRUE(h->Heartbeat(Ctx::Background(), "up", 0, 0));  // enrols first
  ASSERT_TRUE(h->Send(Ctx::Background(), MakeAlert({})));
  EXPECT_GE(h->Phones(Ctx::Background(), 0s), 0);
  ASSERT_TRUE(h->PollActions(Ctx::Background()));
  ASSERT_TRUE(h->PairCodeRefresh(Ctx::Background()));
  std::map<std::string, std::string> got;
  for (const auto& r : hub.Requests()) got[r.method + " " + r.path] = r.content_type;
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"POST /v1/desktop/enroll", "application/json"},
                     {"POST /v1/desktop/heartbeat", "application/json"},
                     {"POST /v1/desktop/alerts", "application/json"},
                     {"GET /v1/desktop/me", ""},
                     {"GET /v1/desktop/actions", ""},
                     {"POST /v1/desktop/pair-code", ""},
                 }));
}

TEST(Hub, PlainHTTPOnlyToTheLoopback) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://hub.example.org", true},    {"http://127.0.0.1:8080", true},
      {"http://localhost/x", true},         {"http://[::1]:9/", true},
      {"http://hub.example.org", false},    {"HTTP://10.0.0.1", false},
      {"http://127.0.0.1.evil.org", false}, {"http://user@127.0.0.1:80", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Status st = CheckHubURL(c.url);
    EXPECT_EQ(static_cast<bool>(st), c.ok);
    if (!c.ok) {
      EXPECT_EQ(st.error().text, "hub: refusing plain http for a remote hub");
    }
  }
}

}  // namespace
}  // namespace corvane::notify
