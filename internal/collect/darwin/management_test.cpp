// The readers of the "profiles" outputs and the items they give.
#include <gtest/gtest.h>

#include "internal/base/fileutil.h"
#include "internal/collect/darwin/catalog.h"

namespace corvane::collect::darwin {
namespace {

std::string Fixture(const std::string& name) {
  auto r = ReadFileBounded(std::string(CORVANE_TESTDATA) + "/" + name);
  EXPECT_TRUE(r.has_value()) << name;
  return r.value_or("");
}

TEST(ProfilesTest, Status) {
  struct Case {
    std::string text;
    EnrollmentStatus want;
  } cases[] = {
      {Fixture("profiles-status.txt"),
       {false, true, "Yes (User Approved)", "https://mdm.example.com:8443/mdm/ServerURL"}},
      {"Enrolled via DEP: Yes\n", {true, false, "", ""}},
      {"Enrolled via DEP: No\nMDM enrollment: No\n", {false, false, "No", ""}},
      {"  MDM enrollment :  Yes  \r\nMDM enrollment: No\n", {false, false, "No", ""}},
      {"", {}},
      {"MDM enrollm", {}},
      {"Error: unknown form\nyes\n", {}},
      {"Enrolled via DEP: yes\n", {}},  // the answer is case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseProfilesStatus(c.text), c.want);
  }
}

TEST(ProfilesTest, EnrollmentItem) {
  EXPECT_FALSE(enrollmentItem(ParseProfilesStatus("Enrolled via DEP: No\nMDM enrollment: No\n")));

  auto dep = enrollmentItem(ParseProfilesStatus("Enrolled via DEP: Yes\n"));
  ASSERT_TRUE(dep);
  EXPECT_EQ(dep->key, "mdm_enrollment:mdm");
  EXPECT_EQ(dep->name, "MDM enrollment");
  EXPECT_EQ(dep->signer.status, "unknown");
  EXPECT_EQ(dep->meta, (std::map<std::string, std::string>{
                           {"dep", "true"}, {"mdm", "false"}, {"detail", ""}}));

  auto mdm = enrollmentItem(ParseProfilesStatus(Fixture("profiles-status.txt")));
  ASSERT_TRUE(mdm);
  EXPECT_EQ(mdm->key, "mdm_enrollment:https://mdm.example.com:8443/mdm/ServerURL");
  EXPECT_EQ(mdm->meta, (std::map<std::string, std::string>{
                           {"dep", "false"},
                           {"mdm", "true"},
                           {"detail", "Yes (User Approved)"},
                           {"server", "https://mdm.example.com:8443/mdm/ServerURL"}}));
}

TEST(ProfilesTest, List) {
  auto got = ParseProfilesList(Fixture("profiles-list.txt"));
  std::vector<Profile> want = {
      {"_computerlevel", "com.jamfsoftware.tcc.management", "Example Corp MDM",
       "3F1C6E0A-2B4D-4C57-9A8E-1D2F3A4B5C6D", "Example Corp", "2025-03-01 09:15:02 +0000",
       "Configuration"},
      {"_computerlevel", "com.apple.ManagedSettings.ann", "Screen Time",
       "0A0B0C0D-0000-0000-0000-000000000002", "", "", ""},
      {"ann", "com.example.wifi", "Wi-Fi (office)", "7E5D4C3B-2A19-4876-8543-210FEDCBA987",
       "Example Corp", "2025-03-02 10:00:00 +0000", ""},
      {"ann", "", "", "11111111-2222-3333-4444-555555555555", "", "", ""},
      {"_computerlevel", "", "No identity at all", "", "", "", ""},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(ParseProfilesList("").empty());
  EXPECT_TRUE(ParseProfilesList("There are no configuration profiles installed\n").empty());
  // A line cut short before its value is no attribute.
  EXPECT_TRUE(ParseProfilesList("_computerlevel[1] attribute: name").empty());
  EXPECT_TRUE(ParseProfilesList("_computerlevel[x] attribute: name: a\n").empty());
}

TEST(ProfilesTest, ProfileItems) {
  auto profiles = ParseProfilesList(Fixture("profiles-list.txt"));
  std::vector<inventory::Item> items;
  for (const auto& p : profiles) {
    if (auto it = profileItem(p)) items.push_back(*it);
  }
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].key, "mdm_profile:_computerlevel:com.jamfsoftware.tcc.management");
  EXPECT_EQ(items[0].name, "Example Corp MDM");
  EXPECT_EQ(items[0].owner, "computerlevel");
  EXPECT_EQ(items[0].meta,
            (std::map<std::string, std::string>{{"identifier", "com.jamfsoftware.tcc.management"},
                                                {"uuid", "3F1C6E0A-2B4D-4C57-9A8E-1D2F3A4B5C6D"},
                                                {"scope", "_computerlevel"},
                                                {"organization", "Example Corp"},
                                                {"installed", "2025-03-01 09:15:02 +0000"}}));
  EXPECT_EQ(items[1].key, "mdm_profile:ann:com.example.wifi");
  EXPECT_EQ(items[1].owner, "ann");
  EXPECT_EQ(items[1].meta.at("scope"), "ann");
  // Keyed and named by its UUID when it has neither identifier nor name.
  EXPECT_EQ(items[2].key, "mdm_profile:ann:11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(items[2].name, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(
      items[2].meta,
      (std::map<std::string, std::string>{
          {"identifier", ""}, {"uuid", "11111111-2222-3333-4444-555555555555"}, {"scope", "ann"}}));

  // Only one leading "_" goes from the owner.
  Profile p;
  p.scope = "__machine";
  p.identifier = "com.example.x";
  EXPECT_EQ(profileItem(p)->owner, "_machine");
}

}  // namespace
}  // namespace corvane::collect::darwin
