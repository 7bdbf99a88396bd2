#include "internal/notify/backlog.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/notify/hub_fixture.h"

namespace corvane::notify {
namespace {

TEST(HubBacklogTest, KeepsOrderDedupesAndCaps) {
  testing::MemoryKV kv;
  std::map<std::string, Alert> alerts;
  std::vector<std::string> log;
  HubBacklog backlog(
      &kv,
      [&](const std::string& id) -> Result<Alert> {
        auto it = alerts.find(id);
        if (it == alerts.end()) return Fail("store: not found");
        return it->second;
      },
      [&](const std::string& l) { log.push_back(l); });
  backlog.Mark("a");
  backlog.Mark("b");
  backlog.Mark("a");
  EXPECT_EQ(backlog.Unsent(), (std::vector<std::string>{"a", "b"}));
  for (int i = 0; i < 205; ++i) backlog.Mark("x" + std::to_string(i));
  auto list = backlog.Unsent();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front(), "x5");
  EXPECT_EQ(list.back(), "x204");

  // A backlog whose first alert is gone and whose second fails keeps the second and later.
  ASSERT_TRUE(kv.SetMeta("hub_unsent", "gone,0000000000000002,0000000000000003"));
  for (const char* id : {"0000000000000002", "0000000000000003"}) {
    Alert a;
    a.id = id;
    a.rule = "ID1";
    a.status = "approved";
    alerts[id] = a;
  }
  // Each alert leaves as the outbound copy makes it.
  auto outbound = [](const Alert& a) {
    Alert out = a;
    out.title = "redacted";
    return out;
  };
  std::vector<std::string> sent;
  backlog.Flush(Ctx::Background(), outbound, [&](const Ctx&, const Alert& a) -> Status {
    sent.push_back(a.id);
    EXPECT_EQ(a.title, "redacted");
    return Fail("hub: unreachable");
  });
  EXPECT_EQ(sent, (std::vector<std::string>{"0000000000000002"}));
  EXPECT_EQ(*kv.Meta("hub_unsent"), "0000000000000002,0000000000000003");
  EXPECT_EQ(log, (std::vector<std::string>{"hub: resend 0000000000000002: hub: unreachable"}));
  backlog.Flush(Ctx::Background(), outbound, [&](const Ctx&, const Alert&) { return Ok(); });
  EXPECT_EQ(*kv.Meta("hub_unsent"), "");
}

}  // namespace
}  // namespace corvane::notify
