#include "internal/baseline/baseline.h"

#include <gtest/gtest.h>

namespace corvane::baseline {
namespace {

using inventory::Item;
using inventory::Signer;

Item Make(std::string key, std::map<std::string, std::string> meta = {}) {
  Item it;
  it.kind = "launch_agent";
  it.key = std::move(key);
  it.signer.status = "signed";
  it.meta = std::move(meta);
  return it;
}

std::vector<std::string> Keys(const std::vector<Change>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.type + " " + c.item.key);
  return out;
}

TEST(Diff, AddedChangedRemovedSorted) {
  ItemMap ref = Index({Make("b"), Make("d"), Make("a"), Make("c", {{"label", "x"}})});
  Item c2 = Make("c", {{"label", "y"}});
  std::vector<Item> cur = {Make("z"), c2, Make("a"), Make("e")};
  auto cs = Diff(ref, cur);
  EXPECT_EQ(Keys(cs), (std::vector<std::string>{"added e", "added z", "changed c", "removed b",
                                                "removed d"}));
  EXPECT_FALSE(cs[0].previous.has_value());
  ASSERT_TRUE(cs[2].previous.has_value());
  EXPECT_EQ(cs[2].previous->meta.at("label"), "x");
  EXPECT_EQ(cs[2].item.meta.at("label"), "y");
  EXPECT_EQ(cs[3].previous, cs[3].item);
}

TEST(Diff, EmptyInventoryRemovesAll) {
  ItemMap ref = Index({Make("k2"), Make("k1"), Make("k3")});
  auto cs = Diff(ref, {});
  EXPECT_EQ(Keys(cs), (std::vector<std::string>{"removed k1", "removed k2", "removed k3"}));
}

TEST(Diff, DuplicateAndEmptyKeys) {
  ItemMap ref;
  ref[""] = Make("");
  ref["a"] = Make("a");
  Item dup = Make("a", {{"label", "other"}});
  auto cs = Diff(ref, {Make("a"), dup, Make("")});
  EXPECT_EQ(Keys(cs), (std::vector<std::string>{"removed "}));
}

TEST(Diff, Reasons) {
  struct Case {
    const char* name;
    std::function<void(Item*, Item*)> edit;  // (reference, current)
    std::vector<std::string> reasons;
    std::vector<std::string> meta_keys;
  } cases[] = {
      {"ignored fields",
       [](Item*, Item* b) {
         b->name = "n";
         b->path = "/p";
         b->kind = "cron";
         b->source = "s";
         b->first_seen = Time::FromUnix(5);
       },
       {},
       {}},
      {"hash on one side", [](Item* a, Item*) { a->sha256 = "aa"; }, {}, {}},
      {"hash differs",
       [](Item* a, Item* b) {
         a->sha256 = "aa";
         b->sha256 = "bb";
       },
       {"sha256"},
       {}},
      {"team changes",
       [](Item* a, Item* b) {
         a->signer.team_id = "X";
         b->signer.team_id = "Y";
       },
       {"signer"},
       {}},
      {"apple flag without team",
       [](Item* a, Item* b) {
         a->signer.name = b->signer.name = "Foo";
         b->signer.apple = true;
       },
       {"signer"},
       {}},
      {"notarized only", [](Item*, Item* b) { b->signer.notarized = true; }, {}, {}},
      {"volatile and empty extra",
       [](Item* a, Item* b) {
         a->meta = {{"label", "x"}, {"pid", "12"}};
         b->meta = {{"label", "x"}, {"pid", "99"}, {"extra", ""}};
       },
       {},
       {}},
      {"label changes, pid gone",
       [](Item* a, Item* b) {
         a->meta = {{"label", "x"}, {"pid", "12"}};
         b->meta = {{"label", "y"}};
       },
       {"meta"},
       {"label"}},
      {"empty reference value missing now",
       [](Item* a, Item*) {
         a->meta = {{"gone", ""}};
       },
       {"meta"},
       {"gone"}},
      {"several in order",
       [](Item* a, Item* b) {
         a->sha256 = "1";
         b->sha256 = "2";
         b->signer.status = "unsigned";
         b->owner = "root";
         a->meta = {{"z", "1"}, {"b", "1"}};
         b->meta = {{"z", "2"}, {"b", "2"}, {"a", "new"}};
       },
       {"sha256", "signer", "owner", "meta"},
       {"a", "b", "z"}},
      {"target empty counts", [](Item* a, Item*) { a->target = "/bin/x"; }, {"target"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Item a = Make("k"), b = Make("k");
    c.edit(&a, &b);
    auto cs = Diff(Index({a}), {b});
    if (c.reasons.empty()) {
      EXPECT_TRUE(cs.empty());
      continue;
    }
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].type, "changed");
    EXPECT_EQ(cs[0].reasons, c.reasons);
    EXPECT_EQ(cs[0].meta_keys, c.meta_keys);
    EXPECT_TRUE(cs[0].Has(c.reasons[0]));
    EXPECT_FALSE(cs[0].Has("nope"));
  }
}

TEST(SameSigner, Table) {
  struct Case {
    Signer a, b;
    bool same;
  } cases[] = {
      {{"signed", "A", "T1", false, false}, {"signed", "B", "T1", false, true}, true},
      {{"signed", "A", "T1"}, {"signed", "A", "T2"}, false},
      {{"signed", "A", ""}, {"signed", "A", "T2"}, false},
      {{"signed", "A", ""}, {"signed", "A", ""}, true},
      {{"signed", "A", "", false}, {"signed", "A", "", true}, false},
      {{"signed", "A", "T"}, {"unsigned", "A", "T"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameSigner(c.a, c.b), c.same);
}

TEST(Index, LaterWins) {
  Item a1 = Make("a", {{"n", "1"}}), a2 = Make("a", {{"n", "2"}});
  auto m = Index({a1, a2});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["a"].meta["n"], "2");
}

TEST(Change, JSON) {
  Item a = Make("k", {{"label", "x"}}), b = Make("k", {{"label", "y"}});
  auto cs = Diff(Index({a}), {b});
  ASSERT_EQ(cs.size(), 1u);
  Json j = ToJSON(cs[0]);
  EXPECT_EQ(j["type"], "changed");
  EXPECT_EQ(j["reasons"], Json::array({"meta"}));
  EXPECT_EQ(j["meta_keys"], Json::array({"label"}));
  EXPECT_TRUE(j.contains("previous"));
  Json added = ToJSON(Diff({}, {b})[0]);
  EXPECT_FALSE(added.contains("previous"));
  EXPECT_FALSE(added.contains("reasons"));
}

}  // namespace
}  // namespace corvane::baseline
