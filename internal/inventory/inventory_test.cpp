#include "internal/inventory/inventory.h"

#include <gtest/gtest.h>

namespace corvane::inventory {
namespace {

TEST(Item, MinimalItemWritesOnlyTheAlwaysPresentKeys) {
  Item it;
  it.kind = "launch_daemon";
  it.key = "launch_daemon:/Library/LaunchDaemons/x.plist";
  EXPECT_EQ(it.signer.status, "unknown");  // a new item, wherever it is made
  EXPECT_EQ(EncodeItem(it),
            R"({"kind":"launch_daemon","key":"launch_daemon:/Library/LaunchDaemons/x.plist",)"
            R"("name":"","signer":{"status":"unknown"},"first_seen":"0001-01-01T00:00:00Z"})");
}

TEST(Item, FullItemRoundTripsWithSortedMeta) {
  Item it;
  it.kind = "launch_agent";
  it.key = "launch_agent:/Users/a/Library/LaunchAgents/x.plist";
  it.name = "x";
  it.path = "/p";
  it.target = "/t";
  it.owner = "a";
  it.signer = {"signed", "Developer ID Application: X (ABCDE12345)", "ABCDE12345", true, true};
  it.sha256 = std::string(64, 'a');
  it.source = "brew";
  it.meta = {{"z", "1"}, {"a", "2"}};
  it.first_seen = Time::Date(2026, 1, 2, 3, 4, 5, 500'000'000);
  std::string text = EncodeItem(it);
  EXPECT_NE(
      text.find(
          R"x("signer":{"status":"signed","name":"Developer ID Application: X (ABCDE12345)","team_id":"ABCDE12345","apple":true,"notarized":true})x"),
      std::string::npos);
  EXPECT_NE(text.find(R"("meta":{"a":"2","z":"1"},"first_seen":"2026-01-02T03:04:05.5Z")"),
            std::string::npos);
  auto back = ParseItem(text);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, it);
}

TEST(Item, ReadingIgnoresCaseAndUnknownKeysAndRejectsWrongTypes) {
  auto it =
      ParseItem(R"({"KIND":"cron","Key":"cron:x","extra":[1,2],"Signer":{"Status":"signed"}})");
  ASSERT_TRUE(it);
  EXPECT_EQ(it->kind, "cron");
  EXPECT_EQ(it->key, "cron:x");
  EXPECT_EQ(it->signer.status, "signed");
  EXPECT_TRUE(it->first_seen.IsZero());
  EXPECT_FALSE(ParseItem(R"({"kind":3})"));
  EXPECT_FALSE(ParseItem(R"({"meta":{"a":1}})"));
  EXPECT_FALSE(ParseItem(R"([1])"));
  EXPECT_FALSE(ParseItem("not json"));
}

TEST(Alert, ItemsNullEmptyAndOmittedFields) {
  Alert a;
  a.id = "test";
  a.rule = "TEST";
  a.level = "summary";
  a.title = "Message de test";
  a.summary = "Ce canal fonctionne. Aucune action n'est demandée.";
  a.status = "approved";
  EXPECT_EQ(EncodeAlert(a),
            R"({"id":"test","rule":"TEST","level":"summary","title":"Message de test",)"
            R"("summary":"Ce canal fonctionne. Aucune action n'est demandée.","items":null,)"
            R"("at":"0001-01-01T00:00:00Z","status":"approved"})");
  a.items = std::vector<Item>{};
  a.detail = {{"verdict", "true"}};
  a.nonce = "0123456789abcdef";
  a.device = "Mac";
  std::string text = EncodeAlert(a);
  EXPECT_NE(text.find(R"("items":[],"detail":{"verdict":"true"},)"), std::string::npos);
  EXPECT_NE(text.find(R"("nonce":"0123456789abcdef","device":"Mac"})"), std::string::npos);
  auto back = ParseAlert(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
  auto null_items = ParseAlert(R"({"id":"x","items":null})");
  ASSERT_TRUE(null_items);
  EXPECT_FALSE(null_items->items.has_value());
}

TEST(Alert, ReadersRefuseWordsThatAreNoLevelOrStatus) {
  struct Case {
    std::string json, error;  // error "" when it reads
  } cases[] = {
      {R"({"level":"alarm","status":"open"})", ""},
      {R"({"level":"","status":""})", ""},
      {R"({"level":"Alarm","status":"open"})", R"(inventory: alert: unknown level "Alarm")"},
      {R"({"level":"alert","status":"opened"})", R"(inventory: alert: unknown status "opened")"},
      {R"({"items":[{"signer":{"status":"signd"}}]})",
       R"(inventory: signer: unknown status "signd")"},
      {R"({"items":[{"signer":{"status":"package"}}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto a = ParseAlert(c.json);
    EXPECT_EQ(a ? "" : a.error().text, c.error);
    EXPECT_EQ(a ? ErrorCode::kInvalid : a.error().code, ErrorCode::kInvalid);
  }
  for (auto w : kLevels) EXPECT_TRUE(IsLevel(w)) << w;
  for (auto w : kAlertStatuses) EXPECT_TRUE(IsAlertStatus(w)) << w;
  for (auto w : kSignerStatuses) EXPECT_TRUE(IsSignerStatus(w)) << w;
  for (auto w : kActions) EXPECT_TRUE(IsAction(w)) << w;
  EXPECT_FALSE(IsLevel(""));
  EXPECT_FALSE(IsAlertStatus("Open"));
  EXPECT_FALSE(IsAction("restore"));
}

TEST(LaunchLabel, LabelElseFileName) {
  struct Case {
    const char *label, *path, *want;
  } cases[] = {
      {"com.x.agent", "/Library/LaunchAgents/other.plist", "com.x.agent"},
      {"", "/Library/LaunchDaemons/com.y.helper.plist", "com.y.helper"},
      {"", "/Library/LaunchDaemons/noext", "noext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LaunchLabel(c.label, c.path), c.want);
  }
}

TEST(Kind, Categories) {
  struct Case {
    const char* kind;
    const char* category;
  } cases[] = {{"launch_daemon", "startup"},
               {"pam", "startup"},
               {"root_process", "root_processes"},
               {"system_extension", "drivers"},
               {"fleet_agent", "management"},
               {"remote_session", "remote"},
               {"root_cert", "network"},
               {"sudoers", "accounts"},
               {"av_exclusion", "protections"},
               {"secret", "secrets"},
               {"package", "software"},
               {"something_else", "software"},
               {"", "software"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(CategoryOf(c.kind), c.category);
  }
  for (auto k : kKinds) EXPECT_NE(std::string(CategoryOf(k)).size(), 0u);
}

}  // namespace
}  // namespace corvane::inventory

namespace corvane::inventory {
namespace {

// The direct encoder must write what the document writer writes, byte for byte, odd bytes
// included: stored rows and the reference digest depend on it.
TEST(Item, EncodeItemMatchesTheDocumentWriter) {
  const std::string odd[] = {
      "",
      "plain /Library/LaunchDaemons/com.x.plist",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1f end"),
      std::string("nul \0 inside", 12),
      "del \x7f and <html> & more",
      "accents: été, “quotes”, 日本語, emoji 😀",
      "bad \xff byte",
      "truncated \xc3",
      "overlong \xc0\xaf slash",
      "surrogate \xed\xa0\x80 half",
      "past the end \xf4\x90\x80\x80",
      "lone continuation \x80\x80 x",
      "mixed \xe2\x82 then ok é",
  };
  for (const auto& s : odd) {
    SCOPED_TRACE(testing::PrintToString(s));
    Item it;
    it.kind = "launch_daemon";
    it.key = "launch_daemon:" + s;
    it.name = s;
    it.path = s;
    it.target = s;
    it.owner = s;
    it.signer = {"signed", s, s, true, true};
    it.sha256 = s;
    it.source = s;
    it.meta = {{"k", s}, {s, "v"}, {"z" + s, s}};
    it.first_seen = Time::Date(2026, 3, 1, 8, 0, 0).Add(std::chrono::nanoseconds(1500));
    EXPECT_EQ(EncodeItem(it), DumpJSON(ToJSON(it)));
    Item bare;
    bare.kind = s;
    bare.key = s;
    bare.signer.status = s;
    EXPECT_EQ(EncodeItem(bare), DumpJSON(ToJSON(bare)));
  }
}

}  // namespace
}  // namespace corvane::inventory
