// The drivers collector: its parsers and its walk over a fixture tree.
#include "internal/collect/darwin/drivers.h"

#include <gtest/gtest.h>

#include "internal/base/fileutil.h"
#include "internal/collect/darwin/darwin.h"
#include "internal/collect/darwin/plist.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

// As systemextensionsctl prints it: tab-separated columns under a section per extension point.
constexpr char kSysExtList[] =
    "3 extension(s)\n"
    "--- com.apple.system_extension.network_extension\n"
    "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
    "*\t*\tABCDE12345\tcom.example.filter (1.2/3)\tExample Filter\t[activated enabled]\n"
    "\t\t-\tcom.apple.thing (9.0)\t\t[terminated waiting to uninstall on reboot]\n"
    "*\t*\tABCDE12345\tcom.example.short (1.0)\tToo Few\n"
    "*\t*\tABCDE12345\tcom.example.noversion\tNo Version\t[activated enabled]\n"
    "--- com.apple.system_extension.driver_extension\n"
    "*\t\tZZZ9\t com.example.dext (2) \tDext\t[activated\tenabled]\textra\n";

TEST(SystemExtensionsTest, Listing) {
  auto rows = ParseSystemExtensions(kSysExtList);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (SysExt{"network_extension", true, true, "ABCDE12345", "com.example.filter",
                             "1.2/3", "Example Filter", "activated enabled"}));
  EXPECT_EQ(rows[1], (SysExt{"network_extension", false, false, "-", "com.apple.thing", "9.0", "",
                             "terminated waiting to uninstall on reboot"}));
  // Extra columns join the state; the bundle column is trimmed before it is matched.
  EXPECT_EQ(rows[2], (SysExt{"driver_extension", true, false, "ZZZ9", "com.example.dext", "2",
                             "Dext", "activated enabled] extra"}));
  EXPECT_TRUE(ParseSystemExtensions("").empty());
  EXPECT_TRUE(ParseSystemExtensions("0 extension(s)\n").empty());
}

TEST(SystemExtensionsTest, Database) {
  PlistValue root;
  root.type = PlistValue::Type::kDict;
  PlistValue list;
  list.type = PlistValue::Type::kArray;
  auto str = [](std::string s) {
    PlistValue v;
    v.type = PlistValue::Type::kString;
    v.s = std::move(s);
    return v;
  };
  PlistValue ext;
  ext.type = PlistValue::Type::kDict;
  ext.dict = {{"identifier", str("com.example.filter")},
              {"originPath", str("/Applications/Example.app/Contents/Library/SystemExtensions/"
                                 "com.example.filter.systemextension")},
              {"state", str("activated_enabled")},
              {"teamID", str("ABCDE12345")}};
  list.array = {ext, str("not a record")};
  root.dict = {{"extensions", list}};
  for (const auto& bytes : {EncodeBinaryPlist(root), EncodeXMLPlist(root)}) {
    auto r = ParseSystemExtensionsDB(bytes);
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].identifier, "com.example.filter");
    EXPECT_EQ((*r)[0].state, "activated_enabled");
    EXPECT_EQ((*r)[0].team_id, "ABCDE12345");
    EXPECT_TRUE((*r)[0].origin_path.ends_with(".systemextension"));
  }
  EXPECT_FALSE(ParseSystemExtensionsDB("<?xml version=\"1.0\"?><plist><dict><key>"));
  EXPECT_FALSE(ParseSystemExtensionsDB(""));
}

TEST(KmutilTest, ShowLoaded) {
  auto kexts = ParseKmutil(
      "No variant specified, falling back to release\n"
      "Index Refs Address            Size       Wired      Name (Version) UUID <Linked Against>\n"
      "    1  142 0                  0          0          com.apple.kpi.bsd (23.4.0) "
      "2D8B3A1C-0000-3E4F-9A0B-1C2D3E4F5A6B <>\n"
      "  180    0 0xffffff7f9a2d4000 0x5000     0x5000     com.example.driver (1.4 beta) "
      "11111111-2222-3333-4444-555555555555 <8 6 5 3 1>\n"
      "  181    0 0xffffff7f9a2d4000 0x5000     com.example.short (1.0) X\n"
      "  abc    0 0 0 0 com.example.bad (1.0) X\n");
  ASSERT_EQ(kexts.size(), 2u);
  EXPECT_EQ(kexts[0],
            (Kext{"com.apple.kpi.bsd", "23.4.0", "2D8B3A1C-0000-3E4F-9A0B-1C2D3E4F5A6B"}));
  EXPECT_EQ(kexts[1],
            (Kext{"com.example.driver", "1.4 beta", "11111111-2222-3333-4444-555555555555"}));
  EXPECT_TRUE(ParseKmutil("").empty());
}

class FakeSigner : public collect::Signer {
 public:
  inventory::Signer Check(const Ctx&, const std::string& path) override {
    std::lock_guard lock(mu);
    asked.push_back(path);
    return inventory::Signer{"signed", "Example Corp", "ABCDE12345", false, true};
  }
  std::mutex mu;
  std::vector<std::string> asked;
};

std::string InfoPlist(const std::string& id, const std::string& exec) {
  std::string body = "<key>CFBundleIdentifier</key><string>" + id + "</string>";
  if (!exec.empty()) body += "<key>CFBundleExecutable</key><string>" + exec + "</string>";
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

PlistValue DBEntry(const std::string& id, const std::string& origin) {
  auto str = [](std::string s) {
    PlistValue v;
    v.type = PlistValue::Type::kString;
    v.s = std::move(s);
    return v;
  };
  PlistValue e;
  e.type = PlistValue::Type::kDict;
  e.dict = {{"identifier", str(id)}, {"originPath", str(origin)}};
  return e;
}

TEST(DriversTest, ExtensionsOverAFixtureTree) {
  testing::TempRoot root;
  auto run = std::make_shared<testing::FakeRunner>();
  auto signer = std::make_shared<FakeSigner>();
  const std::string sysext = "Contents/Library/SystemExtensions/";
  PlistValue db;
  db.type = PlistValue::Type::kDict;
  PlistValue list;
  list.type = PlistValue::Type::kArray;
  list.array = {
      DBEntry("com.example.filter",
              "/Applications/Example.app/" + sysext + "com.example.filter.systemextension"),
      DBEntry("com.example.orphan",
              "/Applications/Gone.app/" + sysext + "com.example.orphan.systemextension"),
      DBEntry("com.example.embedded", ".app/" + sysext + "com.example.embedded.systemextension"),
      DBEntry("com.example.nowhere", "/Library/Gone/com.example.nowhere.systemextension"),
  };
  db.dict = {{"extensions", list}};
  root.write("/Library/SystemExtensions/db.plist", EncodeBinaryPlist(db));
  root.mkdir("/Applications/Example.app/" + sysext + "com.example.filter.systemextension");
  root.mkdir("/Applications/Host.app/" + sysext + "com.example.embedded.systemextension");
  run->Set("/usr/bin/systemextensionsctl list",
           "4 extension(s)\n--- com.apple.system_extension.network_extension\n"
           "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
           "*\t*\tABCDE12345\tcom.example.filter (1.2/3)\tExample Filter\t[activated enabled]\n"
           "*\t*\tABCDE12345\tcom.example.orphan (1.0)\tOrphan\t[activated enabled]\n"
           "*\t*\tABCDE12345\tcom.example.embedded (2.0)\t\t[activated enabled]\n"
           "\t\tABCDE12345\tcom.example.nowhere (3.0)\tNowhere\t"
           "[terminated waiting to uninstall on reboot]\n"
           "*\t*\t-\tcom.apple.thing (9.0)\tThing\t[activated enabled]\n");
  run->Set("/usr/bin/kmutil showloaded --list-only",
           "Index Refs Address            Size       Wired      Name (Version) UUID <Linked>\n"
           "    1  142 0 0 0 com.apple.driver.X (23.4.0) AAAA-1 <>\n"
           "  180    0 0x1 0x5000 0x5000 com.example.driver (1.4) BBBB-2 <8 6>\n"
           "  181    0 0x1 0x5000 0x5000 com.example.missing (1.0) CCCC-3 <8 6>\n"
           "  182    0 0x1 0x5000 0x5000 com.example.nobin (1.0) DDDD-4 <8 6>\n");
  root.write("/Library/Extensions/Example.kext/Contents/Info.plist",
             InfoPlist("com.example.driver", "Example"));
  root.write("/Library/Extensions/Example.kext/Contents/MacOS/Example", "old", 0755);
  root.write("/Library/StagedExtensions/Library/Extensions/Example.kext/Contents/Info.plist",
             InfoPlist("com.example.driver", "Example"));
  root.write("/Library/StagedExtensions/Library/Extensions/Example.kext/Contents/MacOS/Example",
             "staged", 0755);
  root.write("/Library/Extensions/NoBin.kext/Contents/Info.plist",
             InfoPlist("com.example.nobin", ""));
  root.write("/Library/Extensions/Other.kext/Contents/Info.plist",
             InfoPlist("com.example.other", "Other"));

  auto r = testing::RunCollector<Drivers>("drivers", root.dir(), run, 0, signer);
  EXPECT_FALSE(r.error) << r.error->text;
  std::map<std::string, Item> byKey = testing::ByKey(r.items);
  std::vector<std::string> keys;
  for (const auto& [k, _] : byKey) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "kext:com.apple.driver.X",
                      "kext:com.example.driver",
                      "kext:com.example.missing",
                      "kext:com.example.nobin",
                      "system_extension:-:com.apple.thing",
                      "system_extension:ABCDE12345:com.example.embedded",
                      "system_extension:ABCDE12345:com.example.filter",
                      "system_extension:ABCDE12345:com.example.nowhere",
                      "system_extension:ABCDE12345:com.example.orphan",
                  }));

  const Item& filter = byKey["system_extension:ABCDE12345:com.example.filter"];
  EXPECT_EQ(filter.name, "Example Filter");
  EXPECT_EQ(filter.signer, (inventory::Signer{"signed", "", "ABCDE12345", false, false}));
  EXPECT_EQ(filter.source, "app:/Applications/Example.app");
  EXPECT_EQ(
      filter.meta,
      (std::map<std::string, std::string>{
          {"bundle_id", "com.example.filter"},
          {"version", "1.2/3"},
          {"team_id", "ABCDE12345"},
          {"category", "network_extension"},
          {"state", "activated enabled"},
          {"enabled", "true"},
          {"active", "true"},
          {"origin", "/Applications/Example.app/" + sysext + "com.example.filter.systemextension"},
          {"app", "/Applications/Example.app"}}));
  EXPECT_EQ(byKey["system_extension:ABCDE12345:com.example.orphan"].Meta("orphan"), "true");
  EXPECT_EQ(byKey["system_extension:ABCDE12345:com.example.orphan"].Meta("app"),
            "/Applications/Gone.app");
  const Item& embedded = byKey["system_extension:ABCDE12345:com.example.embedded"];
  EXPECT_EQ(embedded.name, "com.example.embedded");
  EXPECT_EQ(embedded.Meta("app"), "/Applications/Host.app");
  EXPECT_FALSE(embedded.meta.contains("orphan"));
  const Item& nowhere = byKey["system_extension:ABCDE12345:com.example.nowhere"];
  EXPECT_EQ(nowhere.Meta("pending_removal"), "true");
  EXPECT_EQ(nowhere.Meta("orphan"), "true");
  EXPECT_EQ(nowhere.Meta("enabled"), "false");
  EXPECT_EQ(nowhere.source, "");
  EXPECT_EQ(byKey["system_extension:-:com.apple.thing"].signer,
            (inventory::Signer{"signed", "", "-", true, false}));

  EXPECT_EQ(byKey["kext:com.apple.driver.X"].signer,
            (inventory::Signer{"signed", "Apple", "", true, false}));
  EXPECT_EQ(byKey["kext:com.apple.driver.X"].meta,
            (std::map<std::string, std::string>{
                {"version", "23.4.0"}, {"uuid", "AAAA-1"}, {"apple", "true"}}));
  const Item& driver = byKey["kext:com.example.driver"];
  const std::string staged = "/Library/StagedExtensions/Library/Extensions/Example.kext";
  EXPECT_EQ(driver.path, staged);
  EXPECT_EQ(driver.target, staged + "/Contents/MacOS/Example");
  EXPECT_EQ(driver.sha256, Sha256Bytes("staged"));
  EXPECT_EQ(driver.signer.name, "Example Corp");
  EXPECT_EQ(driver.meta, (std::map<std::string, std::string>{
                             {"version", "1.4"}, {"uuid", "BBBB-2"}, {"apple", "false"}}));
  const Item& missing = byKey["kext:com.example.missing"];
  EXPECT_EQ(missing.Meta("path_unknown"), "true");
  EXPECT_EQ(missing.path, "");
  EXPECT_EQ(missing.signer.status, "unknown");
  const Item& nobin = byKey["kext:com.example.nobin"];
  EXPECT_EQ(nobin.path, "/Library/Extensions/NoBin.kext");
  EXPECT_EQ(nobin.target, "");
  EXPECT_EQ(nobin.signer.status, "unknown");
  EXPECT_FALSE(nobin.meta.contains("path_unknown"));
  // Only the third-party kernel extension with an executable was checked; no system extension.
  EXPECT_EQ(signer->asked, (std::vector<std::string>{staged + "/Contents/MacOS/Example"}));
}

TEST(DriversTest, OneExtensionInTwoVersionsReadsAsTheOneThatRuns) {
  auto real = ReadFileBounded(std::string(CORVANE_TESTDATA) +
                              "/real/systemextensionsctl-list-santa-10.15.txt");
  ASSERT_TRUE(real.has_value());
  struct Case {
    std::string name, listing, key, version, versions;
  } cases[] = {
      {"the new version waiting for approval",
       "2 extension(s)\n--- com.apple.system_extension.network_extension\n"
       "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
       "\t\tABCDE12345\tcom.example.filter (1.15/15)\tExample Filter\t"
       "[activated waiting for user]\n"
       "*\t*\tABCDE12345\tcom.example.filter (1.13/13)\tExample Filter\t"
       "[activated enabled]\n",
       "system_extension:ABCDE12345:com.example.filter", "1.13/13",
       "1.15/15 [activated waiting for user], 1.13/13 [activated enabled]"},
      // As a real Mac listed Santa: the version waiting is active too, but not enabled.
      {"santa", *real, "system_extension:EQHXZ8M8AV:com.google.santa.daemon", "1.13/1.13",
       "1.15/1.15 [activated waiting for user], 1.13/1.13 [activated enabled]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = std::make_shared<testing::FakeRunner>();
    run->Set("/usr/bin/systemextensionsctl list", c.listing);
    testing::TempRoot root;
    auto r = testing::RunCollector<Drivers>("drivers", root.dir(), run, 0);
    auto byKey = testing::ByKey(r.items);
    ASSERT_EQ(byKey.size(), 1u);
    const Item& it = byKey[c.key];
    EXPECT_EQ(it.Meta("version"), c.version);
    EXPECT_EQ(it.Meta("state"), "activated enabled");
    EXPECT_EQ(it.Meta("enabled"), "true");
    EXPECT_EQ(it.Meta("active"), "true");
    EXPECT_EQ(it.Meta("versions"), c.versions);
  }
}

TEST(DriversTest, FailingToolsAndDamagedDatabase) {
  testing::TempRoot root;
  auto run = std::make_shared<testing::FakeRunner>();
  root.write("/Library/SystemExtensions/db.plist", "<plist><dict><key>extensions");
  // Output with a failure is still read; a failure without output is the problem.
  run->Set("/usr/bin/systemextensionsctl list",
           "*\t*\tT\tcom.example.x (1)\tX\t[activated enabled]\n", 1);
  Settings s;
  s.runner = run;
  s.root = root.dir();
  s.uid = 0;
  Env env(nullptr, s);
  Drivers d(env);
  auto r = d.Collect(Ctx::Background());
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].key, "system_extension:T:com.example.x");
  EXPECT_FALSE(r.items[0].meta.contains("origin"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "kmutil: /usr/bin/kmutil: exit 127");
}

}  // namespace
}  // namespace corvane::collect::darwin
