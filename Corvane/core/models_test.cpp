#include "Corvane/core/models.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

template <typename T>
T mustDecode(const std::string& json) {
  auto r = decodeRecord<T>(json);
  EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error().text);
  return r ? *r : T{};
}

TEST(ModelsTest, ItemDefaults) {
  Item named = mustDecode<Item>(R"({"kind":"launch_daemon","key":"launch_daemon:/x"})");
  EXPECT_EQ(named.name, "launch_daemon:/x");
  EXPECT_EQ(named.signer, Signer{});
  EXPECT_EQ(named.firstSeen, std::nullopt);
  Item empty = mustDecode<Item>(R"({"kind":"cron","key":"k","name":"","name2":1})");
  EXPECT_EQ(empty.name, "");
  Item nullName = mustDecode<Item>(R"({"kind":"cron","key":"k","name":null})");
  EXPECT_EQ(nullName.name, "k");
  // The daemon's zero time for a first-seen date never set becomes no date.
  Item zero = mustDecode<Item>(
      R"({"kind":"cron","key":"k","first_seen":"0001-01-01T00:00:00Z","signer":{"status":"weird","apple":true}})");
  EXPECT_EQ(zero.firstSeen, std::nullopt);
  EXPECT_EQ(zero.signer.status, SignerStatus::unknown);
  EXPECT_TRUE(zero.signer.apple);
}

TEST(ModelsTest, LenientEnumerations) {
  struct Case {
    const char* json;
    Level level;
    AlertStatus status;
  } cases[] = {
      {R"({"id":"a","level":"alarm","status":"stopped"})", Level::alarm, AlertStatus::stopped},
      {R"({"id":"a","level":"ALARM","status":"Stopped"})", Level::alert, AlertStatus::open},
      {R"({"id":"a","level":"critical","status":"snoozed"})", Level::alert, AlertStatus::open},
      {R"({"id":"a"})", Level::alert, AlertStatus::open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Alert a = mustDecode<Alert>(c.json);
    EXPECT_EQ(a.level, c.level);
    EXPECT_EQ(a.status, c.status);
  }
  EXPECT_EQ(mustDecode<DaemonStatus>(R"({"hub":"broken"})").hub, HubState::off);
  EXPECT_EQ(mustDecode<DaemonStatus>(R"({"hub":"error"})").hub, HubState::error);
  EXPECT_EQ(mustDecode<InventoryEntry>(R"({"item":{"kind":"x","key":"k"},"state":"new"})").state,
            ItemState::reference);
  EXPECT_EQ(mustDecode<Signer>(R"({"status":"package"})").status, SignerStatus::package);
}

TEST(ModelsTest, Refusals) {
  struct Case {
    const char* what;
    Result<bool> (*decode)(const std::string&);
    const char* json;
  };
  auto alert = [](const std::string& j) -> Result<bool> {
    TRY(decodeRecord<Alert>(j));
    return true;
  };
  auto alerts = [](const std::string& j) -> Result<bool> {
    TRY(decodeRecord<std::vector<Alert>>(j));
    return true;
  };
  auto item = [](const std::string& j) -> Result<bool> {
    TRY(decodeRecord<Item>(j));
    return true;
  };
  auto channels = [](const std::string& j) -> Result<bool> {
    TRY(decodeRecord<Channels>(j));
    return true;
  };
  auto scan = [](const std::string& j) -> Result<bool> {
    TRY(decodeRecord<ScanResult>(j));
    return true;
  };
  auto entry = [](const std::string& j) -> Result<bool> {
    TRY(decodeRecord<InventoryEntry>(j));
    return true;
  };
  auto bundle = [](const std::string& j) -> Result<bool> {
    TRY(decodeRecord<EvidenceBundle>(j));
    return true;
  };
  auto status = [](const std::string& j) -> Result<bool> {
    TRY(decodeRecord<DaemonStatus>(j));
    return true;
  };
  Case cases[] = {
      {"alert without id", alert, R"({"rule":"ID1"})"},
      {"alert with null id", alert, R"({"id":null})"},
      {"level not a string", alert, R"({"id":"a","level":3})"},
      {"a list holding a bad alert", alerts, R"([{"id":"a"},{"rule":"x"}])"},
      {"a list that is null", alerts, "null"},
      {"item without kind", item, R"({"key":"k"})"},
      {"item kind not a string", item, R"({"kind":1,"key":"k"})"},
      {"item with a bad signer", item, R"({"kind":"x","key":"k","signer":{"apple":"yes"}})"},
      {"meta with a number", item, R"({"kind":"x","key":"k","meta":{"a":1}})"},
      {"channel switch as text", channels, R"({"native":"true"})"},
      {"scan without new", scan, R"({"items":3})"},
      {"fractional count", scan, R"({"items":3.5,"new":0})"},
      {"entry without state", entry, R"({"item":{"kind":"x","key":"k"}})"},
      {"bundle without files", bundle, R"({})"},
      {"bundle with bad Base64", bundle, R"({"files":{"a":"!!"}})"},
      {"status not an object", status, R"([])"},
      {"not JSON", status, R"({"device":)"},
      {"invalid UTF-8", status, "{\"device\":\"\xff\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.decode(c.json).has_value());
  }
}

TEST(ModelsTest, AlertDatesAndItems) {
  Alert a = mustDecode<Alert>(R"({"id":"a","items":null,"at":"garbage"})");
  EXPECT_TRUE(a.items.empty());
  EXPECT_EQ(a.at, earliestDate());
  EXPECT_EQ(toJSON(a)["at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(toJSON(a)["items"], JsonValue::array());
  Alert b = mustDecode<Alert>(R"({"id":"a","at":"2024-05-01T10:00:00.123456Z"})");
  EXPECT_EQ(toJSON(b)["at"], "2024-05-01T10:00:00Z");
}

TEST(ModelsTest, EmptyStatusDecodes) {
  DaemonStatus s = mustDecode<DaemonStatus>("{}");
  EXPECT_EQ(s, DaemonStatus{});
  JsonValue j = toJSON(s);
  EXPECT_EQ(j["last_scan"], "");
  EXPECT_EQ(j["permissions"], JsonValue({{"full_disk", false}}));
  EXPECT_EQ(mustDecode<DaemonStatus>(writeJSON(j)), s);
}

TEST(ModelsTest, CountsSkipUnknownKeys) {
  Counts c = mustDecode<Counts>(
      R"({"startup":{"total":3,"pending":1},"bogus":{"total":9},"software":{}})");
  ASSERT_EQ(c.byCategory.size(), 2u);
  EXPECT_EQ(c.byCategory[Category::startup], (CategoryCount{3, 1}));
  EXPECT_EQ(c.byCategory[Category::software], (CategoryCount{0, 0}));
  EXPECT_FALSE(decodeRecord<Counts>(R"({"bogus":3})").has_value());
}

TEST(ModelsTest, RoundTrips) {
  // Records as the real daemon writes them decode, and encode back to the same value.
  Alert a = mustDecode<Alert>(R"({"id":"0123456789abcdef","rule":"ID1","level":"alarm",
    "title":"Nouveau service root","summary":"s","items":[{"kind":"launch_daemon",
    "key":"launch_daemon:/Library/LaunchDaemons/x.plist","name":"x","path":"/p","owner":"root",
    "signer":{"status":"signed","name":"Example","team_id":"ABCD","notarized":true},
    "sha256":"00","source":"pkg","meta":{"note":"root"},"first_seen":"2024-05-01T10:00:00Z"}],
    "detail":{"headline":"h","explain":""},"at":"2024-05-01T10:00:01.5Z","status":"watch",
    "nonce":"fedcba9876543210","device":"mac"})");
  Alert again = mustDecode<Alert>(encodeRecord(a));
  a.at = a.at.addMSecs(-500);  // written back to the second
  EXPECT_EQ(again, a);
  EXPECT_EQ(a.detailValue("headline"), "h");
  EXPECT_EQ(a.detailValue("explain"), std::nullopt);
  EXPECT_EQ(a.detailValue("what"), std::nullopt);
  EXPECT_EQ(Alert{}.detailValue("headline"), std::nullopt);

  PairCode p{"W3HN9TDZ", parseDaemonDate("2024-05-02T10:00:00Z"), "https://hub.example"};
  EXPECT_EQ(mustDecode<PairCode>(encodeRecord(p)), p);
  PairCode bare = mustDecode<PairCode>(R"({"pair_code":"X"})");
  EXPECT_EQ(encodeRecord(bare), R"({"pair_code":"X"})");

  EvidenceBundle b{{{"a/b.json", std::string("\0\xff", 2)}, {"LISEZMOI.txt", "x"}}};
  EXPECT_EQ(mustDecode<EvidenceBundle>(encodeRecord(b)), b);
  EXPECT_TRUE(mustDecode<EvidenceBundle>(R"({"files":{}})").files.empty());
}

TEST(ModelsTest, KindCategory) {
  struct Case {
    const char* kind;
    Category want;
  } cases[] = {
      {"launch_daemon", Category::startup},
      {"pam", Category::startup},
      {"root_process", Category::rootProcesses},
      {"kext", Category::drivers},
      {"fleet_agent", Category::management},
      {"remote_session", Category::remote},
      {"root_cert", Category::network},
      {"ssh_key", Category::accounts},
      {"protection", Category::protections},
      {"secret", Category::secrets},
      {"av_exclusion", Category::software},
      {"package", Category::software},
      {"", Category::software},
      {"Launch_Daemon", Category::software},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(Kind{c.kind}.category(), c.want);
  }
}

TEST(ModelsTest, OrderedChannelNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Channels{}.orderedNames(), (V{"native", "email", "telegram", "hub"}));
  Channels c{{{"hub", true}, {"zeta", false}, {"alpha", true}}};
  EXPECT_EQ(c.orderedNames(), (V{"native", "email", "telegram", "hub", "alpha", "zeta"}));
}

}  // namespace
}  // namespace corvane::app
