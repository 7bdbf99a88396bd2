// The protections collector: its parsers and its walk over a fixture tree.
#include <gtest/gtest.h>

#include "internal/base/strings.h"
#include "internal/collect/darwin/darwin.h"
#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/plist.h"

namespace corvane::collect::darwin {
namespace {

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

PlistValue Dict(std::vector<std::pair<std::string, PlistValue>> entries) {
  PlistValue v;
  v.type = PlistValue::Type::kDict;
  v.dict = std::move(entries);
  return v;
}
PlistValue Bool(bool b) {
  PlistValue v;
  v.type = PlistValue::Type::kBool;
  v.b = b;
  return v;
}
PlistValue Int(int64_t i) {
  PlistValue v;
  v.type = PlistValue::Type::kInt;
  v.i = i;
  return v;
}
PlistValue Real(double r) {
  PlistValue v;
  v.type = PlistValue::Type::kReal;
  v.r = r;
  return v;
}
PlistValue Str(std::string s) {
  PlistValue v;
  v.type = PlistValue::Type::kString;
  v.s = std::move(s);
  return v;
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

}  // namespace
}  // namespace corvane::collect::darwin
