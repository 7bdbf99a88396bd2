#include "internal/agent/scan_memo.h"

#include <gtest/gtest.h>

#include <optional>

#include "internal/base/tempfolder.h"

namespace corvane::agent {
namespace {

using inventory::Item;

Item MakeItem(std::string key, std::string sha = "1") {
  Item it;
  it.kind = "launch_daemon";
  it.key = std::move(key);
  it.name = it.key;
  it.sha256 = std::move(sha);
  return it;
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
  const Item x = MakeItem("x"), y = MakeItem("y"), z = MakeItem("z");
  const Item y2 = MakeItem("y", "2"), other_x = MakeItem("x", "3"), empty = MakeItem("");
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
      {"one changed", {{"a", {{x, y2}}}, {"b", {{z}}}}, 1, {x, y2, z}, {"y"}},
      // The store skips the empty and the repeated key: those two are not given back.
      {"skipped keys", {{"a", {{x, empty, y2}}}, {"b", {{z, other_x}}}}, 3, {x, y2, z}, {"y"}},
      {"skipped again", {{"a", {{x, empty, y2}}}, {"b", {{z, other_x}}}}, 2, {x, y2, z}, {"y"}},
      {"last result stands in", {{"a", {{x, y2}}}, {"b", std::nullopt}}, 2, {x, y2, z}, {"y"}},
      {"same collector twice", {{"b", {{z}}}, {"a", {{y2}}}, {"a", {{x}}}}, 2, {x, y2, z}, {"y"}},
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
  ASSERT_TRUE(store_->AddToBaseline(store::kSourceApproved, Redacted(MakeItem("x", "9"))));
  redactions_ = 0;
  std::vector<baseline::Change> changes = Scan({{"a", {{x, y}}}, {"b", {{z}}}});
  EXPECT_EQ(redactions_, 0);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].item.key, "x");
}

}  // namespace
}  // namespace corvane::agent
