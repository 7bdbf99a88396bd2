// The drivers collector: its parsers and its walk over a fixture tree.
#include <gtest/gtest.h>

#include "internal/collect/darwin/darwin.h"
#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/plist.h"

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

}  // namespace
}  // namespace corvane::collect::darwin
