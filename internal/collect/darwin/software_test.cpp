// The software collector over a fixture tree: receipts, applications, Homebrew.
#include "internal/collect/darwin/software.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

using testing::FakeRunner;
using testing::TempRoot;

std::string XML(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
         "</dict></plist>\n";
}

std::string Modified(const TempRoot& root, const std::string& mac) {
  struct stat st;
  if (::stat(root.host(mac).c_str(), &st) != 0) return "stat failed";
  return Time::FromUnix(st.st_mtim.tv_sec).UTC().RFC3339();
}

TEST(SoftwareTest, ReceiptsApplicationsAndHomebrew) {
  TempRoot root;
  auto run = std::make_shared<FakeRunner>();
  run->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\nroot 0\n");
  run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\nroot /var/root\n");
  run->Set("/usr/bin/dscl . -list /Users IsHidden", "");

  root.write("/var/db/receipts/com.example.vpn.plist",
             XML("<key>PackageIdentifier</key><string>com.example.vpn</string>"
                 "<key>PackageVersion</key><string>4.2</string>"
                 "<key>InstallDate</key><date>2025-03-14T09:26:53Z</date>"
                 "<key>InstallProcessName</key><string>installer</string>"
                 "<key>PackageFileName</key><string>ExampleVPN.pkg</string>"));
  root.write("/var/db/receipts/com.example.tools.plist",
             XML("<key>PackageIdentifier</key><string>com.example.tools</string>"));
  root.write("/var/db/receipts/com.apple.pkg.Thing.plist",
             XML("<key>PackageIdentifier</key><string>com.apple.pkg.Thing</string>"));
  root.write("/var/db/receipts/broken.plist", "<plist><dict><key>");
  run->Set("/usr/bin/lsbom -s -f /var/db/receipts/com.example.vpn.bom",
           "./Applications/Example VPN.app\n./Library/LaunchDaemons/com.example.vpnd.plist\n");
  run->Set("/usr/bin/lsbom -s -f /var/db/receipts/com.example.tools.bom", "./Applications/Tools\n");

  root.write("/Applications/Example VPN.app/Contents/Info.plist",
             XML("<key>CFBundleIdentifier</key><string>com.example.vpn.app</string>"
                 "<key>CFBundleName</key><string>Example VPN</string>"
                 "<key>CFBundleShortVersionString</key><string>4.2</string>"
                 "<key>CFBundleExecutable</key><string>Example VPN</string>"));
  root.write("/Applications/Tools/Deep.app/Contents/Info.plist",
             XML("<key>CFBundleVersion</key><string>7</string>"));
  root.mkdir("/Applications/NoPlist.app");
  root.write("/Users/ann/Applications/Mine.app/Contents/Info.plist",
             XML("<key>CFBundleDisplayName</key><string>Mine</string>"));

  root.mkdir("/opt/homebrew/Cellar/wget/1.10");
  root.mkdir("/opt/homebrew/Cellar/wget/1.9");
  root.write("/opt/homebrew/Cellar/wget/.DS_Store", "");
  root.mkdir("/opt/homebrew/Cellar/empty");
  root.mkdir("/opt/homebrew/Cellar/.hidden/1.0");
  root.mkdir("/usr/local/Cellar/wget/1.8");
  root.mkdir("/opt/homebrew/Caskroom/firefox/120.0");

  auto r = testing::RunCollector<Software>("software", root.dir(), run);
  EXPECT_FALSE(r.error) << r.error->text;

  std::map<std::string, Item> byKey = testing::ByKey(r.items);
  std::vector<std::string> keys;
  for (const auto& [k, _] : byKey) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "package:app:/Applications/Example VPN.app",
                      "package:app:/Applications/NoPlist.app",
                      "package:app:/Applications/Tools/Deep.app",
                      "package:app:/Users/ann/Applications/Mine.app",
                      "package:brew:empty",
                      "package:brew:wget",
                      "package:cask:firefox",
                      "package:pkg:com.apple.pkg.Thing",
                      "package:pkg:com.example.tools",
                      "package:pkg:com.example.vpn",
                  }));

  const Item& vpn = byKey["package:pkg:com.example.vpn"];
  EXPECT_EQ(vpn.name, "com.example.vpn");
  EXPECT_EQ(vpn.source, "pkg:com.example.vpn");
  EXPECT_EQ(vpn.path, "");
  EXPECT_EQ(vpn.meta, (std::map<std::string, std::string>{{"version", "4.2"},
                                                          {"installed_at", "2025-03-14T09:26:53Z"},
                                                          {"installer", "installer"},
                                                          {"package_file", "ExampleVPN.pkg"}}));
  // No date, no version: only the version, empty.
  EXPECT_EQ(byKey["package:pkg:com.apple.pkg.Thing"].meta,
            (std::map<std::string, std::string>{{"version", ""}}));

  const Item& app = byKey["package:app:/Applications/Example VPN.app"];
  EXPECT_EQ(app.name, "Example VPN");
  EXPECT_EQ(app.path, "/Applications/Example VPN.app");
  EXPECT_EQ(app.target, "/Applications/Example VPN.app/Contents/MacOS/Example VPN");
  EXPECT_EQ(app.owner, "");
  EXPECT_EQ(app.source, "pkg:com.example.vpn");
  EXPECT_EQ(app.sha256, "");
  EXPECT_EQ(app.signer.status, "unknown");
  EXPECT_EQ(app.meta, (std::map<std::string, std::string>{
                          {"bundle_id", "com.example.vpn.app"},
                          {"version", "4.2"},
                          {"modified", Modified(root, "/Applications/Example VPN.app")}}));
  // Installed into a folder that a package put there: the nearest folder decides.
  EXPECT_EQ(byKey["package:app:/Applications/Tools/Deep.app"].source, "pkg:com.example.tools");
  EXPECT_EQ(byKey["package:app:/Applications/Tools/Deep.app"].Meta("version"), "7");
  const Item& bare = byKey["package:app:/Applications/NoPlist.app"];
  EXPECT_EQ(bare.name, "NoPlist");
  EXPECT_EQ(bare.source, "");
  EXPECT_EQ(bare.Meta("bundle_id"), "");
  EXPECT_TRUE(bare.meta.contains("version"));
  const Item& mine = byKey["package:app:/Users/ann/Applications/Mine.app"];
  EXPECT_EQ(mine.owner, "ann");
  EXPECT_EQ(mine.name, "Mine");

  // Under both prefixes: the /opt/homebrew one is kept, the other counted.
  const Item& wget = byKey["package:brew:wget"];
  EXPECT_EQ(wget.path, "/opt/homebrew/Cellar/wget");
  EXPECT_EQ(wget.source, "brew:wget");
  EXPECT_EQ(wget.owner, "root");
  EXPECT_EQ(wget.meta, (std::map<std::string, std::string>{
                           {"versions", "1.10,1.9"},
                           {"modified", Modified(root, "/opt/homebrew/Cellar/wget")},
                           {"instances", "2"}}));
  EXPECT_EQ(byKey["package:brew:empty"].Meta("versions"), "");
  EXPECT_TRUE(byKey["package:brew:empty"].meta.contains("versions"));
  EXPECT_EQ(byKey["package:cask:firefox"].source, "cask:firefox");
  EXPECT_EQ(byKey["package:cask:firefox"].Meta("versions"), "120.0");
}

}  // namespace
}  // namespace corvane::collect::darwin
