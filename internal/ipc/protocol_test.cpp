#include "internal/ipc/protocol.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "internal/ipc/fake_backend_test.h"

namespace corvane::ipc {
namespace {

using testing::FakeBackend;

Reply Handle(FakeBackend& b, std::string_view line, bool* subscribed = nullptr) {
  return HandleRequest(Ctx::Background(), b, "local:uid=501", line, [subscribed] {
    if (subscribed) *subscribed = true;
  });
}

TEST(ProtocolTest, Replies) {
  struct Case {
    std::string line;
    std::string reply;
    std::vector<std::string> calls;  // what the backend was asked
  } cases[] = {
      {"not json", R"({"error":"requête illisible","id":null})", {}},
      {"[1,2]", R"({"error":"requête illisible","id":null})", {}},
      {"\"status\"", R"({"error":"requête illisible","id":null})", {}},
      {"null", R"({"error":"requête illisible","id":null})", {}},
      {"   ", R"({"error":"requête illisible","id":null})", {}},
      {R"({"id":1,"method":"status"} x)", R"({"error":"requête illisible","id":null})", {}},
      {R"({"id":1,"method":7})", R"({"error":"requête illisible","id":null})", {}},
      {R"({"id":1,"method":"status","params":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       R"({"error":"requête illisible","id":null})",
       {}},
      {R"({"method":"channels"})",
       R"({"id":null,"result":{"email":false,"native":true}})",
       {"channels"}},
      {R"({"id":"a\"b","method":"channels"})",
       R"({"id":"a\"b","result":{"email":false,"native":true}})",
       {"channels"}},
      {R"({"id": { "n" : [1, 2.50, "x y"] } , "method":"counts"})",
       R"({"id":{"n":[1,2.50,"x y"]},"result":{"startup":{"total":3,"pending":1}}})",
       {"counts"}},
      {R"({"id":1e3,"method":"restore","params":{"key":"k1"}})",
       R"({"id":1e3,"result":{}})",
       {"restore k1 local:uid=501"}},
      {R"({"ID":3,"Method":"alerts","PARAMS":{"Status":"open"}})",
       R"({"id":3,"result":[]})",
       {"alerts open"}},
      {R"({"id":1,"method":"alerts","params":null})", R"({"id":1,"result":[]})", {"alerts "}},
      {R"({"id":1,"method":"status","params":[1]})",
       R"({"error":"paramètres invalides : json: cannot unmarshal array into the request parameters","id":1})",
       {}},
      {R"({"id":1,"method":"nope","params":"x"})",
       R"({"error":"paramètres invalides : json: cannot unmarshal string into the request parameters","id":1})",
       {}},
      {R"({"id":1,"method":"alerts","params":{"status":5}})",
       R"({"error":"paramètres invalides : json: cannot unmarshal number into field status of type string","id":1})",
       {}},
      {R"({"id":1,"method":"Status"})", R"({"error":"méthode inconnue : Status","id":1})", {}},
      {R"({"id":1,"method":""})", R"({"error":"méthode inconnue : ","id":1})", {}},
      {R"({"id":1,"method":"approve"})", R"({"error":"alert_id manquant","id":1})", {}},
      {R"({"id":1,"method":"stop","params":{"alert_id":""}})",
       R"({"error":"alert_id manquant","id":1})",
       {}},
      {R"({"id":1,"method":"restore","params":{}})", R"({"error":"key manquant","id":1})", {}},
      {R"({"id":1,"method":"test_alert"})", R"({"error":"channel manquant","id":1})", {}},
      {R"({"id":1,"method":"approve","params":{"alert_id":"unknown"}})",
       R"({"error":"alerte inconnue : unknown","id":1})",
       {"approve unknown local:uid=501"}},
      {R"({"id":1,"method":"watch","params":{"alert_id":"ab12"}})",
       R"({"id":1,"result":{"id":"ab12","rule":"","level":"","title":"","summary":"","items":null,"at":"0001-01-01T00:00:00Z","status":"watch"}})",
       {"watch ab12 local:uid=501"}},
      {R"({"id":1,"method":"test_alert","params":{"channel":"sms"}})",
       R"({"error":"notify: channel not configured: sms","id":1})",
       {"test_alert sms"}},
      {R"({"id":1,"method":"baseline","params":{"reset":"yes"}})",
       R"({"error":"paramètres invalides : booléen attendu : \"yes\"","id":1})",
       {}},
      {R"({"id":1,"method":"Status","params":{"reset":2}})",
       R"({"error":"paramètres invalides : booléen attendu : 2","id":1})",
       {}},
      {R"({"id":1,"method":"status"})",
       R"({"id":1,"result":{"device":"mac","version":"0.2.5","last_scan":"","baseline_at":"","items":7,"approved_month":0,"quarantined":0,"open_alarms":0,"open_alerts":0,"hub":"off","phones":0,"permissions":{"full_disk":true}}})",
       {"status"}},
      {R"({"id":1,"method":"scan"})", R"({"id":1,"result":{"items":42,"new":2}})", {"scan"}},
      {R"({"id":1,"method":"export"})",
       R"({"id":1,"result":{"files":{"a.txt":"aGk="}}})",
       {"export"}},
      {R"({"id":1,"method":"pair_code"})",
       R"({"id":1,"result":{"pair_code":"123456","expires_at":"2026-03-01T08:15:00Z","hub_url":"https://hub.example"}})",
       {"pair_code local:uid=501"}},
      {R"({"id":1,"method":"uninstall"})", R"({"id":1,"result":{}})", {"uninstall local:uid=501"}},
      {R"({"id":1,"method":"set_channels","params":{"native":true,"email_to":["a@b.c"]}})",
       R"({"id":1,"result":{"native":true}})",
       {R"(set_channels {"native":true,"email_to":["a@b.c"]} local:uid=501)"}},
      {R"({"id":1,"method":"set_channels","params":{"native":"yes"}})",
       R"({"error":"paramètres invalides : json: cannot unmarshal string into field native of type bool","id":1})",
       {}},
      {R"({"id":1,"method":"set_channels"})",
       R"({"error":"paramètres invalides : unexpected end of JSON input","id":1})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeBackend b;
    Reply r = Handle(b, c.line);
    EXPECT_EQ(r.line, c.reply);
    EXPECT_EQ(r.ok, c.reply.starts_with("{\"id\""));
    EXPECT_EQ(b.calls(), c.calls);
  }
}

TEST(ProtocolTest, ResetSpellings) {
  struct Case {
    std::string value;
    bool reset;
  } cases[] = {{"true", true},        {"1", true},       {R"("true")", true}, {R"("1")", true},
               {"false", false},      {"0", false},      {"null", false},     {R"("")", false},
               {R"("false")", false}, {R"("0")", false}, {R"("null")", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    FakeBackend b;
    Reply r = Handle(b, R"({"id":1,"method":"baseline","params":{"reset":)" + c.value + "}}");
    EXPECT_EQ(r.line, R"({"id":1,"result":[]})");
    EXPECT_EQ(b.calls(), std::vector<std::string>{c.reset ? "baseline reset" : "baseline"});
  }
  for (std::string bad : {"yes", "TRUE", "2", "1.0", R"("True")", "[]", "{}"}) {
    SCOPED_TRACE(bad);
    auto v = ParseFlexBool(bad);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text, "booléen attendu : " + bad);
  }
  FakeBackend b;
  Handle(b, R"({"id":1,"method":"baseline"})");
  EXPECT_EQ(b.calls(), std::vector<std::string>{"baseline"});
}

TEST(ProtocolTest, Subscribe) {
  FakeBackend b;
  bool subscribed = false;
  Reply r = Handle(b, R"({"id":9,"method":"subscribe"})", &subscribed);
  EXPECT_EQ(r.line, R"({"id":9,"result":{}})");
  EXPECT_TRUE(subscribed);
}

TEST(ProtocolTest, EventLine) {
  EXPECT_EQ(EncodeEvent("status", R"({"a":1})"), R"({"event":"status","data":{"a":1}})");
}

TEST(ProtocolTest, RecordsRoundTrip) {
  DaemonStatus s;
  s.device = "mac";
  s.items = 3;
  s.phones = -1;
  s.permissions = {{"full_disk", false}};
  auto s2 = DaemonStatusFromJSON(ToJSON(s));
  ASSERT_TRUE(s2);
  EXPECT_EQ(*s2, s);

  ChannelSettings c;
  EXPECT_EQ(DumpJSON(ToJSON(c)), "{}");
  c.webhook = false;
  c.hub_url = "https://h";
  auto c2 = ChannelSettingsFromJSON(ToJSON(c));
  ASSERT_TRUE(c2);
  EXPECT_EQ(*c2, c);

  ExportBundle e{{{"bin", std::string("\0\xff\x01", 3)}, {"empty", ""}, {"x/y.json", "null\n"}}};
  auto e2 = ExportBundleFromJSON(ToJSON(e));
  ASSERT_TRUE(e2);
  EXPECT_EQ(*e2, e);
  EXPECT_FALSE(ExportBundleFromJSON(Json::parse(R"({"files":{"a":"abc"}})")));

  PairCode p{"42", Time::Date(2026, 1, 2, 3, 4, 5, 500000000), "u"};
  auto p2 = PairCodeFromJSON(ToJSON(p));
  ASSERT_TRUE(p2);
  EXPECT_EQ(*p2, p);

  EXPECT_FALSE(DaemonStatusFromJSON(Json::parse(R"({"items":"x"})")));
  EXPECT_FALSE(DaemonStatusFromJSON(Json::parse(R"({"permissions":{"full_disk":"yes"}})")));
}

// Written straight into text, the status reads byte for byte as its document dumped.
TEST(ProtocolTest, StatusTextIsTheDumpedDocument) {
  DaemonStatus full;
  full.device = "Mac d'Ann \"pro\" \\ <&>";
  full.version = "0.2.5";
  full.last_scan = "2026-12-27T21:28:34Z";
  full.baseline_at = "é“x”\t\n\x01\x7f";
  full.items = 2094;
  full.approved_month = -3;
  full.quarantined = INT64_MAX;
  full.open_alarms = INT64_MIN;
  full.open_alerts = 1;
  full.hub = "connected";
  full.phones = 2;
  full.permissions = {{"full_disk", true}, {"accessibility", false}, {"a\"b", true}};
  DaemonStatus bad_utf8;
  bad_utf8.device = std::string("bad \xff\xfe byte \xc3");
  bad_utf8.permissions = {{std::string("\xe9t\xe9"), false}};
  for (const DaemonStatus& s : {DaemonStatus{}, full, bad_utf8}) {
    std::string got;
    AppendJSON(got, s);
    EXPECT_EQ(got, DumpJSON(ToJSON(s)));
  }
  struct Full : FakeBackend {
    DaemonStatus s;
    Result<DaemonStatus> CurrentStatus(const Ctx&) override { return s; }
  } b;
  b.s = full;
  std::string want = R"({"id":7,"result":)" + DumpJSON(ToJSON(full)) + "}";
  EXPECT_EQ(Handle(b, R"({"id":7,"method":"status"})").line, want);
}

TEST(ProtocolTest, ExportTextIsTheDumpedDocument) {
  const ExportBundle bundles[] = {
      {},
      {{{"", ""}, {"empty", ""}, {"bin", std::string("\0\xff\x01\n", 4)}}},
      {{{"quarantine/q1/a \"b\" \\ <&>\t.plist", "x"},
        {std::string("quarantine/q2/\xff\xfe.plist"), std::string(100001, 'y')},
        {"quarantine/q3/\xc3\xa9\xe2\x80\x9c.plist", "12"}}},
  };
  for (const ExportBundle& b : bundles) {
    SCOPED_TRACE(::testing::PrintToString(b.files.size()));
    std::string got;
    AppendJSON(got, ExportBundle(b));
    EXPECT_EQ(got, DumpJSON(ToJSON(b)));
    struct One : FakeBackend {
      ExportBundle b;
      Result<ExportBundle> Export(const Ctx&) override { return b; }
    } backend;
    backend.b = b;
    EXPECT_EQ(Handle(backend, R"({"id":"e","method":"export"})").line,
              R"({"id":"e","result":)" + DumpJSON(ToJSON(b)) + "}");
  }
}

TEST(ProtocolTest, SortKeys) {
  Json j = Json::parse(R"({"b":{"z":1,"a":[{"y":1,"x":2}]},"a":null})");
  EXPECT_EQ(DumpJSON(SortKeys(j)), R"({"a":null,"b":{"a":[{"x":2,"y":1}],"z":1}})");
}

}  // namespace
}  // namespace corvane::ipc
