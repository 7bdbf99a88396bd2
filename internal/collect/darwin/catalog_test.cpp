// Catalog detection over small, hand-made sources.
#include "internal/collect/darwin/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {
namespace {

// A file tree as a set of paths; folders are listed from it.
struct FakeTree {
  std::set<std::string> files;
  std::set<std::string> unreadable;

  std::optional<std::vector<std::string>> List(const std::string& dir) const {
    if (unreadable.contains(dir)) return std::nullopt;
    std::string prefix = dir == "/" ? "/" : dir + "/";
    std::set<std::string> names;
    for (const auto& f : files) {
      if (!f.starts_with(prefix) || f.size() == prefix.size()) continue;
      std::string rest = f.substr(prefix.size());
      names.insert(rest.substr(0, rest.find('/')));
    }
    if (names.empty() && !files.contains(dir)) return std::nullopt;
    return std::vector<std::string>(names.begin(), names.end());
  }
  bool Exists(const std::string& p) const {
    for (const auto& f : files) {
      if (f == p || f.starts_with(p + "/")) return true;
    }
    return false;
  }
  std::vector<std::string> Glob(const std::string& pattern) const {
    return ExpandGlob(
        pattern, [this](const std::string& d) { return List(d); },
        [this](const std::string& p) { return Exists(p); });
  }
};

TEST(GlobTest, ExpandsOneElementAtATime) {
  FakeTree t;
  t.files = {"/Applications/ScreenConnect Client.app/Contents/Info.plist",
             "/Applications/ScreenConnect.app",
             "/Applications/Tools/ScreenConnect.app",
             "/Applications/ScreenConnectHelper",
             "/opt/screenconnect-1a2b/bin",
             "/opt/screenconnect-",
             "/opt/orbit",
             "/Library/Application Support/JAMF/bin"};
  t.unreadable = {"/locked"};
  struct Case {
    std::string pattern;
    std::vector<std::string> want;
  } cases[] = {
      {"/Applications/ScreenConnect*.app",
       {"/Applications/ScreenConnect Client.app", "/Applications/ScreenConnect.app"}},
      {"/opt/screenconnect-*", {"/opt/screenconnect-", "/opt/screenconnect-1a2b"}},
      {"/opt/screenconnect-*/bin", {"/opt/screenconnect-1a2b/bin"}},
      {"/opt/orbit", {"/opt/orbit"}},
      {"/opt/orbi", {}},
      {"/Library/Application Support/JAMF", {"/Library/Application Support/JAMF"}},
      {"/opt/[bad", {}},
      {"/locked/*", {}},
      {"/missing/*", {}},
      {"/*/orbit", {"/opt/orbit"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(t.Glob(c.pattern), c.want);
  }
}

Proc P(int64_t pid, std::string path, std::string name = "") {
  Proc p;
  p.pid = pid;
  p.path = path;
  p.name = name.empty() ? BaseName(path) : name;
  return p;
}

TEST(DetectTest, EachSourceInOrder) {
  FakeTree t;
  t.files = {"/Applications/ScreenConnect Client.app", "/opt/screenconnect-9f/x"};
  std::vector<App> apps = {
      {"/Applications/ScreenConnect Client.app", "com.screenconnect.client", "", "", "", ""},
      {"/Applications/Other.app", "", "", "", "", ""},
      {"/Applications/Fake.app", "com.screenconnectx.client", "", "", "", ""},
  };
  std::vector<Proc> procs = {
      P(30, "/opt/screenconnect-9f/ScreenConnect.ClientService"),
      P(10, "/usr/bin/ScreenConnect"),  // a system location: the system's own
      P(20, "", "ScreenConnect"),       // no known path: counted
      P(40, "/opt/x/ScreenConnectX"),
  };
  DetectSources src;
  LaunchLabels labels;
  labels.listed = {
      inventory::LaunchLabel("com.screenconnect.client", "/Library/LaunchAgents/a.plist"),
      inventory::LaunchLabel("", "/Library/LaunchDaemons/screenconnect-9f.plist"),
      inventory::LaunchLabel("screenconnect", "/Library/LaunchDaemons/b.plist")};
  src.labels = &labels;
  src.apps = &apps;
  src.procs = &procs;
  src.glob = [&t](const std::string& p) { return t.Glob(p); };

  auto entries = lists::Remote();
  ASSERT_TRUE(entries.has_value());
  const lists::Entry& sc = (*entries)[7];
  ASSERT_EQ(sc.id, "screenconnect");
  Presence p = DetectIn(sc, src);
  EXPECT_EQ(p.paths, (std::vector<std::string>{"/Applications/ScreenConnect Client.app",
                                               "/opt/screenconnect-9f"}));
  EXPECT_EQ(p.labels, (std::vector<std::string>{"com.screenconnect.client", "screenconnect-9f"}));
  EXPECT_EQ(p.bundles, (std::vector<std::string>{"/Applications/ScreenConnect Client.app"}));
  ASSERT_EQ(p.procs.size(), 2u);
  EXPECT_EQ(p.procs[0].pid, 30);
  EXPECT_EQ(p.procs[1].pid, 20);
  EXPECT_TRUE(p.Found());
  // The bundle wins as the path; the same application shows in "paths" and "bundles".
  auto it = PresenceItem("remote_tool", sc, p);
  EXPECT_EQ(it.key, "remote_tool:screenconnect");
  EXPECT_EQ(it.name, "ScreenConnect (ConnectWise Control)");
  EXPECT_EQ(it.path, "/Applications/ScreenConnect Client.app");
  EXPECT_EQ(it.target, "/opt/screenconnect-9f/ScreenConnect.ClientService");
  EXPECT_EQ(it.signer.status, "unknown");
  EXPECT_EQ(it.meta, (std::map<std::string, std::string>{
                         {"paths", "/Applications/ScreenConnect Client.app,/opt/screenconnect-9f"},
                         {"launchd_labels", "com.screenconnect.client,screenconnect-9f"},
                         {"bundles", "/Applications/ScreenConnect Client.app"},
                         {"running", "true"},
                         {"pids", "30,20"},
                     }));
}

TEST(DetectTest, OneSourceAlone) {
  lists::Entry puppet;
  puppet.id = "puppet";
  puppet.name = "Puppet agent";
  puppet.paths = {"/opt/puppetlabs"};
  puppet.processes = {"puppet"};
  puppet.launchd_labels = {"com.puppetlabs.*"};
  FakeTree t;
  std::vector<Proc> procs;
  std::vector<App> apps;
  DetectSources src;
  src.apps = &apps;
  src.procs = &procs;
  src.glob = [&t](const std::string& p) { return t.Glob(p); };

  EXPECT_FALSE(DetectIn(puppet, src).Found());

  // Only a folder: its path, no target, not running.
  t.files = {"/opt/puppetlabs"};
  auto it = PresenceItem("fleet_agent", puppet, DetectIn(puppet, src));
  EXPECT_EQ(it.key, "fleet_agent:puppet");
  EXPECT_EQ(it.path, "/opt/puppetlabs");
  EXPECT_EQ(it.target, "");
  EXPECT_EQ(it.meta, (std::map<std::string, std::string>{{"paths", "/opt/puppetlabs"},
                                                         {"running", "false"}}));

  // Only a process: its executable is both the path and the target.
  t.files.clear();
  procs = {P(7, "/opt/puppetlabs/bin/puppet"), P(8, "/opt/puppetlabs/bin/puppet")};
  it = PresenceItem("fleet_agent", puppet, DetectIn(puppet, src));
  EXPECT_EQ(it.path, "/opt/puppetlabs/bin/puppet");
  EXPECT_EQ(it.target, "/opt/puppetlabs/bin/puppet");
  EXPECT_EQ(it.meta, (std::map<std::string, std::string>{{"running", "true"}, {"pids", "7,8"}}));

  // A process without a path gives neither path nor target.
  procs = {P(9, "", "puppet")};
  it = PresenceItem("fleet_agent", puppet, DetectIn(puppet, src));
  EXPECT_EQ(it.path, "");
  EXPECT_EQ(it.target, "");

  // Only a launch item, known by its file name when it has no label.
  procs.clear();
  LaunchLabels labels;
  labels.listed = {
      inventory::LaunchLabel("", "/Library/LaunchDaemons/com.puppetlabs.puppet.plist")};
  src.labels = &labels;
  it = PresenceItem("fleet_agent", puppet, DetectIn(puppet, src));
  EXPECT_EQ(it.path, "");
  EXPECT_EQ(it.meta.at("launchd_labels"), "com.puppetlabs.puppet");
}

TEST(DetectTest, SystemLocations) {
  for (std::string p : {"/System/x", "/usr/libexec/x", "/usr/sbin/x", "/usr/bin/x", "/sbin/x",
                        "/bin/x", "/Library/Apple/x"}) {
    EXPECT_TRUE(AppleSystemPath(p)) << p;
  }
  for (std::string p :
       {"", "/usr/local/bin/x", "/bin", "/system/x", "/Library/AppleX/y", "/opt/bin/x", "bin/x"}) {
    EXPECT_FALSE(AppleSystemPath(p)) << p;
  }
}

// The labels looked up in their sorted list are the ones a plain scan of every label finds, for
// every catalog entry and for patterns that start with a class, a quote or nothing literal.
TEST(DetectTest, SortedLabelsFindWhatAScanFinds) {
  std::vector<lists::Entry> entries;
  for (auto catalog : {lists::Fleet(), lists::Remote()}) {
    ASSERT_TRUE(catalog.has_value());
    entries.insert(entries.end(), catalog->begin(), catalog->end());
  }
  lists::Entry odd;
  odd.launchd_labels = {
      "*", "[a-c]om.*", "com.\\*x", "com.[", "com.example.?", "com.example.a", "com.example.a*",
      ""};
  entries.push_back(odd);
  LaunchLabels listed;
  for (const auto& e : entries) {
    for (const auto& l : e.launchd_labels) {
      listed.listed.push_back(l);
      listed.listed.push_back(l + "x");
      listed.listed.push_back(l + ".helper");
    }
  }
  listed.listed.insert(listed.listed.end(), {"com.example.a", "com.example.a", "com.*x", "bom.z",
                                             "com.example.ab", "", "com.[", "zzz"});
  LaunchLabels with_sorted = listed;
  with_sorted.sorted = listed.listed;
  std::sort(with_sorted.sorted.begin(), with_sorted.sorted.end());
  DetectSources plain, sorted;
  plain.labels = &listed;
  sorted.labels = &with_sorted;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(DetectIn(e, sorted).labels, DetectIn(e, plain).labels);
  }
  EXPECT_EQ(DetectIn(odd, sorted).labels.size(), listed.listed.size());  // "*" takes them all
}

TEST(SortRunsTest, GivesWhatASortGives) {
  std::vector<std::string> many;
  for (int i = 0; i < 40; i++) many.push_back(std::to_string((i * 7919) % 41));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"b"},
      {"a", "b", "c"},
      {"c", "b", "a"},
      {"com.b", "com.d", "com.a", "com.c", "com.c", "com.e", "com.a"},  // three folders
      {"b", "b", "a", "a"},
      many,  // more runs than are merged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    std::vector<std::string> want = c;
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = c;
    SortRuns(got);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace corvane::collect::darwin
