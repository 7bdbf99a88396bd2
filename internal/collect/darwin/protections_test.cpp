// The protections collector: its parsers and its walk over a fixture tree.
#include "internal/collect/darwin/protections.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/base/strings.h"
#include "internal/collect/darwin/darwin.h"
#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/plist.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

using testing::Bool;
using testing::Dict;
using testing::Int;
using testing::Real;
using testing::Str;

TEST(ProtectionParsersTest, StatusTools) {
  struct Case {
    std::string name, in, want;
  };
  const Case csrutil[] = {
      {"enabled", "System Integrity Protection status: enabled.\n", "on"},
      {"disabled", "System Integrity Protection status: disabled.\n", "off"},
      {"custom",
       "System Integrity Protection status: unknown (Custom Configuration).\n\n"
       "Configuration:\n\tApple Internal: disabled\n\tKext Signing: enabled\n",
       "partial"},
      {"enabled but custom",
       "System Integrity Protection status: enabled (Custom Configuration).\n\n"
       "Configuration:\n\tApple Internal: disabled\n\tKext Signing: disabled\n"
       "\tFilesystem Protections: disabled\n\tDebugging Restrictions: enabled\n",
       "partial"},
      {"empty", "", ""},
      {"other", "csrutil: command not found\n", ""},
  };
  for (const auto& c : csrutil) {
    SCOPED_TRACE("csrutil " + c.name);
    auto r = ParseCsrutil(c.in);
    EXPECT_EQ(r.state, c.want);
    EXPECT_EQ(r.detail, TrimSpace(c.in));
  }
  const Case spctl[] = {
      {"on", "assessments enabled\n", "on"},
      {"off", "assessments disabled\n", "off"},
      {"other", "spctl: unknown\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : spctl) {
    SCOPED_TRACE("spctl " + c.name);
    EXPECT_EQ(ParseSpctlStatus(c.in), c.want);
  }
  const Case fdesetup[] = {
      {"on", "FileVault is On.\n", "on"},
      {"off", "FileVault is Off.\n", "off"},
      {"encrypting",
       "FileVault is Off, but will be enabled after the next restart.\n"
       "Encryption in progress: Percent completed = 42\n",
       "partial"},
      {"decrypting", "FileVault is Off.\nDecryption in progress: Percent completed = 7\n",
       "partial"},
      {"on while encrypting", "FileVault is On.\nEncryption in progress: 99\n", "on"},
      {"not at the start", "Note: FileVault is On.\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : fdesetup) {
    SCOPED_TRACE("fdesetup " + c.name);
    EXPECT_EQ(ParseFdesetup(c.in), c.want);
  }
}

TEST(ProtectionParsersTest, Firewall) {
  struct Case {
    std::string in, state, mode;
  };
  const Case cases[] = {
      {"Firewall is enabled. (State = 1)\n", "on", "on"},
      {"Firewall is blocking all non-essential incoming connections. (State = 2)\n", "on",
       "block_all"},
      {"Firewall is disabled. (State = 0)\n", "off", "off"},
      {"Firewall is disabled.\n", "off", "off"},
      {"Firewall is enabled.\n", "on", "on"},
      {"", "", ""},
      {"something else\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ParseFirewall(c.in);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.mode, c.mode);
  }
}

TEST(ProtectionParsersTest, XProtect) {
  struct Case {
    std::string in, version, installed;  // installed as RFC 3339 in UTC, "" for the zero time
  };
  const Case cases[] = {
      {"Version: 5284\nInstalled: 2025-01-23 19:51:42 +0000\n", "5284", "2025-01-23T19:51:42Z"},
      {"Version: 5284 Installed: 2025-01-23 21:51:42 +0200", "5284", "2025-01-23T19:51:42Z"},
      {"Version: 151\n", "151", ""},
      {"Version:151\nInstalled: yesterday\n", "151", ""},
      {"Version: 151\nInstalled: 2025-02-30 00:00:00 +0000\n", "151", ""},
      {"Version: 151\nInstalled: 2025-01-23T19:51:42Z\n", "151", ""},
      {"XProtect is not installed\n", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ParseXProtect(c.in);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.installed.IsZero() ? "" : r.installed.UTC().RFC3339(), c.installed);
  }
}

TEST(ProtectionParsersTest, BoolValue) {
  struct Case {
    std::string name;
    PlistValue v;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {"true", Bool(true), true},
      {"false", Bool(false), false},
      {"int 0", Int(0), false},
      {"int -1", Int(-1), true},
      {"real", Real(0.5), true},
      {"real 0", Real(0), false},
      {"YES", Str("YES"), true},
      {"1", Str("1"), true},
      {"TrUe", Str("TrUe"), true},
      {"no", Str("no"), false},
      {"2", Str("2"), false},
      {"dict", Dict({}), std::nullopt},
      {"none", PlistValue{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boolValue(&c.v), c.want);
  }
  EXPECT_EQ(boolValue(nullptr), std::nullopt);
}

TEST(ProtectionParsersTest, SoftwareUpdatePrefs) {
  PlistValue prefs = Dict({{"AutomaticCheckEnabled", Bool(true)},
                           {"AutomaticDownload", Str("YES")},
                           {"AutomaticallyInstallMacOSUpdates", Int(0)},
                           {"CriticalUpdateInstall", Dict({})},
                           {"LastSuccessfulDate", Str("2025-01-01")}});
  for (const auto& bytes : {EncodeBinaryPlist(prefs), EncodeXMLPlist(prefs)}) {
    auto r = ParseSoftwareUpdatePrefs(bytes);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, (std::map<std::string, bool>{{"AutomaticCheckEnabled", true},
                                               {"AutomaticDownload", true},
                                               {"AutomaticallyInstallMacOSUpdates", false}}));
  }
  EXPECT_FALSE(ParseSoftwareUpdatePrefs("<?xml version=\"1.0\"?><plist><dict><key>A"));
  EXPECT_FALSE(ParseSoftwareUpdatePrefs(EncodeXMLPlist(Str("not a dictionary"))));
}

constexpr char kFirewall[] = "/usr/libexec/ApplicationFirewall/socketfilterfw";
constexpr char kMachinePrefs[] = "/Library/Preferences/com.apple.SoftwareUpdate.plist";
constexpr char kManagedPrefs[] = "/Library/Managed Preferences/com.apple.SoftwareUpdate.plist";
constexpr char kXProtectBundle[] =
    "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist";

struct Fixture {
  testing::TempRoot root;
  std::shared_ptr<testing::FakeRunner> run = std::make_shared<testing::FakeRunner>();

  Collection Collect() {
    return testing::RunCollector<Protections>("protections", root.dir(), run);
  }
};

std::map<std::string, std::map<std::string, std::string>> MetaByID(const Collection& c) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& it : c.items) {
    EXPECT_EQ(it.kind, "protection");
    EXPECT_EQ(it.signer.status, "unknown");
    out[std::string(TrimPrefix(it.key, "protection:"))] = it.meta;
  }
  return out;
}

std::string Stamp(Time t) {
  int y, mo, d, h, mi, s;
  t.UTC().Civil(&y, &mo, &d, &h, &mi, &s);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", y, mo, d, h, mi, s);
}

TEST(ProtectionsTest, EveryDefenceOn) {
  Fixture f;
  f.run->Set("/usr/bin/csrutil status", "System Integrity Protection status: enabled.\n");
  f.run->Set("/usr/sbin/spctl --status", "assessments enabled\n");
  f.run->Set("/usr/bin/fdesetup status", "FileVault is On.\n");
  f.run->Set(std::string(kFirewall) + " --getglobalstate",
             "Firewall is blocking all non-essential incoming connections. (State = 2)\n");
  f.run->Set(std::string(kFirewall) + " --getstealthmode", "Firewall stealth mode is on\n");
  const Time installed = Time::Now().Add(-std::chrono::hours(24 * 61));
  f.run->Set("/usr/bin/xprotect version", "Version: 5284\nInstalled: " + Stamp(installed) + "\n");
  f.root.write(kMachinePrefs, EncodeBinaryPlist(Dict({{"AutomaticDownload", Bool(true)},
                                                      {"AutomaticCheckEnabled", Int(0)}})));
  f.root.write(kManagedPrefs, EncodeXMLPlist(Dict({{"AutomaticDownload", Bool(false)},
                                                   {"ConfigDataInstall", Str("YES")}})));
  auto r = f.Collect();
  EXPECT_FALSE(r.error) << r.error->text;
  ASSERT_EQ(r.items.size(), 10u);
  std::map<std::string, std::string> names;
  for (const auto& it : r.items) names[it.key] = it.name;
  EXPECT_EQ(names, (std::map<std::string, std::string>{
                       {"protection:auto_update_check", "Automatic update check"},
                       {"protection:auto_update_download", "Automatic update download"},
                       {"protection:auto_update_macos", "Automatic macOS updates"},
                       {"protection:auto_update_security", "Security responses and system files"},
                       {"protection:auto_update_xprotect", "XProtect and data files"},
                       {"protection:filevault", "FileVault"},
                       {"protection:firewall", "Application firewall"},
                       {"protection:gatekeeper", "Gatekeeper"},
                       {"protection:sip", "System Integrity Protection"},
                       {"protection:xprotect", "XProtect"},
                   }));
  using M = std::map<std::string, std::string>;
  auto meta = MetaByID(r);
  EXPECT_EQ(meta["sip"],
            (M{{"state", "on"}, {"detail", "System Integrity Protection status: enabled."}}));
  EXPECT_EQ(meta["gatekeeper"], (M{{"state", "on"}}));
  EXPECT_EQ(meta["filevault"], (M{{"state", "on"}}));
  EXPECT_EQ(meta["firewall"], (M{{"state", "on"}, {"mode", "block_all"}, {"stealth", "true"}}));
  EXPECT_EQ(meta["auto_update_check"], (M{{"state", "off"}, {"explicit", "true"}}));
  // Device management overrides the machine's own setting.
  EXPECT_EQ(meta["auto_update_download"], (M{{"state", "off"}, {"explicit", "true"}}));
  EXPECT_EQ(meta["auto_update_macos"], (M{{"state", "off"}, {"explicit", "false"}}));
  EXPECT_EQ(meta["auto_update_security"], (M{{"state", "on"}, {"explicit", "false"}}));
  EXPECT_EQ(meta["auto_update_xprotect"], (M{{"state", "on"}, {"explicit", "true"}}));
  EXPECT_EQ(meta["xprotect"], (M{{"state", "on"},
                                 {"version", "5284"},
                                 {"installed", installed.UTC().TruncateToSecond().RFC3339()},
                                 {"stale", "true"}}));
}

TEST(ProtectionsTest, SilentAndFailingToolsGiveTheFallbacks) {
  Fixture f;
  // Silent tools: unknown without a problem. Missing tools: unknown with one each.
  f.run->Set("/usr/bin/csrutil status", "");
  f.run->Set("/usr/sbin/spctl --status", "something new\n");
  f.run->Set("/usr/bin/fdesetup status", "", 1);
  f.root.write(kMachinePrefs, "<plist><dict><key>");  // damaged: the defaults, no problem
  auto r = f.Collect();
  ASSERT_EQ(r.items.size(), 10u);
  using M = std::map<std::string, std::string>;
  auto meta = MetaByID(r);
  EXPECT_EQ(meta["sip"], (M{{"state", "unknown"}, {"detail", ""}}));
  EXPECT_EQ(meta["gatekeeper"], (M{{"state", "unknown"}}));
  EXPECT_EQ(meta["filevault"], (M{{"state", "unknown"}}));
  EXPECT_EQ(meta["firewall"], (M{{"state", "unknown"}, {"mode", ""}}));
  EXPECT_EQ(meta["auto_update_check"], (M{{"state", "on"}, {"explicit", "false"}}));
  EXPECT_EQ(meta["auto_update_download"], (M{{"state", "on"}, {"explicit", "false"}}));
  EXPECT_EQ(meta["auto_update_macos"], (M{{"state", "off"}, {"explicit", "false"}}));
  EXPECT_EQ(meta["auto_update_security"], (M{{"state", "on"}, {"explicit", "false"}}));
  EXPECT_EQ(meta["auto_update_xprotect"], (M{{"state", "on"}, {"explicit", "false"}}));
  EXPECT_EQ(meta["xprotect"], (M{{"state", "off"}, {"version", ""}}));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text,
            "/usr/bin/fdesetup: /usr/bin/fdesetup: exit 1\n"
            "/usr/libexec/ApplicationFirewall/socketfilterfw: "
            "/usr/libexec/ApplicationFirewall/socketfilterfw: exit 127\n"
            "/usr/libexec/ApplicationFirewall/socketfilterfw: "
            "/usr/libexec/ApplicationFirewall/socketfilterfw: exit 127\n"
            "/usr/bin/xprotect: /usr/bin/xprotect: exit 127");
}

TEST(ProtectionsTest, XProtectFromTheBundleWhenTheToolIsMissing) {
  Fixture f;
  f.root.write(kXProtectBundle,
               EncodeXMLPlist(Dict({{"CFBundleShortVersionString", Str("2199")}})));
  const Time recent = Time::Now().Add(-std::chrono::hours(24 * 59));
  struct timespec times[2] = {{recent.Unix(), 0}, {recent.Unix(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.root.host(kXProtectBundle).c_str(), times, 0), 0);
  auto r = f.Collect();
  auto meta = MetaByID(r);
  EXPECT_EQ(meta["xprotect"], (std::map<std::string, std::string>{
                                  {"state", "on"},
                                  {"version", "2199"},
                                  {"installed", recent.UTC().TruncateToSecond().RFC3339()},
                                  {"stale", "false"}}));
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->text.ends_with("/usr/bin/xprotect: /usr/bin/xprotect: exit 127"));
}

}  // namespace
}  // namespace corvane::collect::darwin
