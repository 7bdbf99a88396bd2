// The readers of the "profiles" outputs and the items they give.
#include "internal/collect/darwin/management.h"

#include <gtest/gtest.h>

#include "internal/base/fileutil.h"
#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/testutil.h"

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
  EXPECT_FALSE(EnrollmentItem(ParseProfilesStatus("Enrolled via DEP: No\nMDM enrollment: No\n")));

  auto dep = EnrollmentItem(ParseProfilesStatus("Enrolled via DEP: Yes\n"));
  ASSERT_TRUE(dep);
  EXPECT_EQ(dep->key, "mdm_enrollment:mdm");
  EXPECT_EQ(dep->name, "MDM enrollment");
  EXPECT_EQ(dep->signer.status, "unknown");
  EXPECT_EQ(dep->meta, (std::map<std::string, std::string>{
                           {"dep", "true"}, {"mdm", "false"}, {"detail", ""}}));

  auto mdm = EnrollmentItem(ParseProfilesStatus(Fixture("profiles-status.txt")));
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
  // Names as the machine writes them: accents, odd bytes, a very long value.
  const std::string long_name(10000, 'x');
  auto odd = ParseProfilesList(
      "ann[1] attribute: name: R\xc3\xa9seau \xe9t\xe9\n"
      "ann[1] attribute: profileIdentifier: " +
      long_name +
      "\n"
      "j\xc3\xb6rg[2] attribute: name: n\n");
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0].name, "R\xc3\xa9seau \xe9t\xe9");
  EXPECT_EQ(odd[0].identifier, long_name);
  EXPECT_EQ(odd[1].scope, "j\xc3\xb6rg");
}

TEST(ProfilesTest, ProfileItems) {
  auto profiles = ParseProfilesList(Fixture("profiles-list.txt"));
  std::vector<inventory::Item> items;
  for (const auto& p : profiles) {
    if (auto it = ProfileItem(p)) items.push_back(*it);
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
  EXPECT_EQ(ProfileItem(p)->owner, "_machine");
}

}  // namespace
}  // namespace corvane::collect::darwin

namespace corvane::collect::darwin {
namespace {

using testing::FakeRunner;
using testing::TempRoot;

class PathSigner : public collect::Signer {
 public:
  inventory::Signer Check(const Ctx&, const std::string& path) override {
    return inventory::Signer{"signed", "Signer of " + path, "", false, false};
  }
};

struct ManagementFixture {
  TempRoot root;
  std::shared_ptr<FakeRunner> run = std::make_shared<FakeRunner>();

  ManagementFixture() {
    run->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\n");
    run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\n");
    run->Set("/usr/bin/dscl . -list /Users IsHidden", "");
  }
  Collection Collect(uint32_t uid) {
    for (const auto& c : Collectors(std::make_shared<PathSigner>(),
                                    {WithRunner(run), WithRoot(root.dir()), WithUID(uid)})) {
      if (c->Name() == "management") return c->Collect(Ctx::Background());
    }
    ADD_FAILURE() << "no management collector";
    return {};
  }
};

TEST(ManagementCollectorTest, EnrolmentProfilesAndAgents) {
  ManagementFixture f;
  f.run->Set("/usr/bin/profiles status -type enrollment", Fixture("profiles-status.txt"));
  f.run->Set("/usr/bin/profiles list -all", Fixture("profiles-list.txt"));
  // A fleet agent through its launch daemon and its running process; another only by folder.
  f.root.write("/Library/LaunchDaemons/com.fleetdm.orbit.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>Label</key><string>com.fleetdm.orbit</string>"
               "<key>Program</key><string>/opt/orbit/bin/orbit/orbit</string></dict></plist>\n");
  f.root.write("/opt/orbit/bin/orbit/orbit", "binary", 0755);
  f.root.mkdir("/opt/puppetlabs");
  f.run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=",
             "  300     1     0 Mon Mar  3 08:00:09 2025     /opt/orbit/bin/orbit/orbit\n"
             "  301     1     0 Mon Mar  3 08:00:09 2025     /usr/sbin/jamf\n");

  auto r = f.Collect(0);
  EXPECT_FALSE(r.error.has_value()) << r.error->text;
  std::vector<std::string> keys;
  for (const auto& it : r.items) keys.push_back(it.key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "fleet_agent:fleet_orbit",
                      "fleet_agent:puppet",
                      "mdm_enrollment:https://mdm.example.com:8443/mdm/ServerURL",
                      "mdm_profile:_computerlevel:com.jamfsoftware.tcc.management",
                      "mdm_profile:ann:11111111-2222-3333-4444-555555555555",
                      "mdm_profile:ann:com.example.wifi",
                  }));
  const auto& orbit = r.items[0];
  EXPECT_EQ(orbit.name, "Fleet (orbit)");
  EXPECT_EQ(orbit.path, "/opt/orbit");
  EXPECT_EQ(orbit.target, "/opt/orbit/bin/orbit/orbit");
  EXPECT_EQ(orbit.signer.name, "Signer of /opt/orbit/bin/orbit/orbit");
  EXPECT_EQ(orbit.meta, (std::map<std::string, std::string>{{"paths", "/opt/orbit"},
                                                            {"launchd_labels", "com.fleetdm.orbit"},
                                                            {"running", "true"},
                                                            {"pids", "300"}}));
  const auto& puppet = r.items[1];
  EXPECT_EQ(puppet.path, "/opt/puppetlabs");
  EXPECT_EQ(puppet.target, "");
  EXPECT_EQ(puppet.signer.status, "unknown");
  EXPECT_EQ(puppet.meta.at("running"), "false");
}

TEST(ManagementCollectorTest, FailuresAndWithoutRoot) {
  ManagementFixture f;
  // A failing status command that still wrote something is parsed and not reported.
  f.run->Set("/usr/bin/profiles status -type enrollment", "Enrolled via DEP: Yes\n", 1);
  f.run->Set("/usr/bin/profiles list -all", "", 70, "profiles: boom\n");
  auto r = f.Collect(0);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->text, "profiles list: /usr/bin/profiles: exit 70: profiles: boom");
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].key, "mdm_enrollment:mdm");

  // Without root: no list command, the fixed line; enrolment still read.
  ManagementFixture g;
  g.run->Set("/usr/bin/profiles list -all", Fixture("profiles-list.txt"));
  auto u = g.Collect(501);
  ASSERT_TRUE(u.error.has_value());
  EXPECT_EQ(u.error->text,
            "profiles status: /usr/bin/profiles: exit 127\n"
            "configuration profiles (profiles list -all): needs root, skipped");
  EXPECT_EQ(g.run->Count("/usr/bin/profiles list -all"), 0);
  EXPECT_TRUE(u.items.empty());
}

}  // namespace
}  // namespace corvane::collect::darwin
