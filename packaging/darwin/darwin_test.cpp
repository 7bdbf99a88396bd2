#include "packaging/darwin/darwin.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/config/config.h"

namespace corvane::packaging {
namespace {

// A property list parsed back into plain values: strings, booleans, integers, arrays of
// strings and one inner dictionary of booleans, as these two lists use them.
struct Parsed {
  std::vector<std::string> keys;  // in document order
  std::map<std::string, std::string> strings;
  std::map<std::string, bool> bools;
  std::map<std::string, int64_t> ints;
  std::map<std::string, std::vector<std::string>> arrays;
  std::map<std::string, std::map<std::string, bool>> dicts;
};

Parsed Parse(const std::string& xml) {
  Parsed p;
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  EXPECT_NE(root, nullptr);
  if (root == nullptr) return p;
  std::unique_ptr<void, decltype(&plist_free)> hold(root, plist_free);
  EXPECT_EQ(plist_get_node_type(root), PLIST_DICT);
  auto str = [](plist_t n) {
    char* v = nullptr;
    plist_get_string_val(n, &v);
    std::string s = v ? v : "";
    free(v);
    return s;
  };
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root, &it);
  while (true) {
    char* k = nullptr;
    plist_t v = nullptr;
    plist_dict_next_item(root, it, &k, &v);
    if (k == nullptr) break;
    std::string key = k;
    free(k);
    p.keys.push_back(key);
    switch (plist_get_node_type(v)) {
      case PLIST_STRING:
        p.strings[key] = str(v);
        break;
      case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(v, &b);
        p.bools[key] = b != 0;
        break;
      }
      case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(v, &u);
        p.ints[key] = static_cast<int64_t>(u);
        break;
      }
      case PLIST_ARRAY:
        for (uint32_t i = 0; i < plist_array_get_size(v); ++i) {
          p.arrays[key].push_back(str(plist_array_get_item(v, i)));
        }
        break;
      case PLIST_DICT: {
        plist_t inner = plist_dict_get_item(v, "SuccessfulExit");
        uint8_t b = 1;
        if (inner) plist_get_bool_val(inner, &b);
        p.dicts[key]["SuccessfulExit"] = b != 0;
        break;
      }
      default:
        ADD_FAILURE() << "unexpected type for " << key;
    }
  }
  free(it);
  return p;
}

const char kDaemonDefault[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Label</key>\n"
    "\t<string>dev.pelmor.corvane.desktopd</string>\n"
    "\t<key>ProgramArguments</key>\n"
    "\t<array>\n"
    "\t\t<string>/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd</string>\n"
    "\t\t<string>--config</string>\n"
    "\t\t<string>/etc/corvane/config.yaml</string>\n"
    "\t</array>\n"
    "\t<key>RunAtLoad</key>\n"
    "\t<true/>\n"
    "\t<key>KeepAlive</key>\n"
    "\t<true/>\n"
    "\t<key>ThrottleInterval</key>\n"
    "\t<integer>10</integer>\n"
    "\t<key>ExitTimeOut</key>\n"
    "\t<integer>15</integer>\n"
    "\t<key>Umask</key>\n"
    "\t<integer>63</integer>\n"
    "\t<key>StandardOutPath</key>\n"
    "\t<string>/var/log/corvane/corvaned.log</string>\n"
    "\t<key>StandardErrorPath</key>\n"
    "\t<string>/var/log/corvane/corvaned.log</string>\n"
    "</dict>\n"
    "</plist>\n";

TEST(PlistTest, DaemonList) {
  EXPECT_EQ(DaemonPlist("", ""), kDaemonDefault);
  EXPECT_EQ(DaemonPlist(kDefaultDaemonProgram, kDefaultConfigPath), kDaemonDefault);
  Parsed p = Parse(kDaemonDefault);
  EXPECT_EQ(p.keys, (std::vector<std::string>{"Label", "ProgramArguments", "RunAtLoad", "KeepAlive",
                                              "ThrottleInterval", "ExitTimeOut", "Umask",
                                              "StandardOutPath", "StandardErrorPath"}));
  EXPECT_EQ(p.strings["Label"], "dev.pelmor.corvane.desktopd");
  EXPECT_EQ(p.bools, (std::map<std::string, bool>{{"KeepAlive", true}, {"RunAtLoad", true}}));
  EXPECT_EQ(p.ints, (std::map<std::string, int64_t>{
                        {"ExitTimeOut", 15}, {"ThrottleInterval", 10}, {"Umask", 077}}));
  EXPECT_EQ(p.strings["StandardOutPath"], "/var/log/corvane/corvaned.log");
  EXPECT_EQ(p.strings["StandardErrorPath"], "/var/log/corvane/corvaned.log");

  // Escaped inside its element; the rest unchanged.
  std::string odd = DaemonPlist("/opt/a&b<c>/d\"'", "/etc/x.yaml");
  Parsed q = Parse(odd);
  EXPECT_EQ(q.arrays["ProgramArguments"],
            (std::vector<std::string>{"/opt/a&b<c>/d\"'", "--config", "/etc/x.yaml"}));
  std::string want = kDaemonDefault;
  want.replace(want.find("/Library/PrivilegedHelperTools/dev.pelmor.corvane.desktopd</"), 58,
               "/opt/a&amp;b&lt;c&gt;/d&quot;&apos;");
  want.replace(want.find("/etc/corvane/config.yaml"), 24, "/etc/x.yaml");
  EXPECT_EQ(odd, want);
}

TEST(PlistTest, AppList) {
  std::string text = AppPlist("");
  EXPECT_EQ(text, AppPlist(kDefaultAppExecutable));
  EXPECT_TRUE(
      text.ends_with("\t<key>KeepAlive</key>\n\t<dict>\n\t\t<key>SuccessfulExit</key>\n"
                     "\t\t<false/>\n\t</dict>\n\t<key>ProcessType</key>\n"
                     "\t<string>Interactive</string>\n</dict>\n</plist>\n"));
  Parsed p = Parse(text);
  EXPECT_EQ(p.keys, (std::vector<std::string>{"Label", "ProgramArguments", "LimitLoadToSessionType",
                                              "RunAtLoad", "KeepAlive", "ProcessType"}));
  EXPECT_EQ(p.strings["Label"], "dev.pelmor.corvane.desktop");
  EXPECT_EQ(p.arrays["ProgramArguments"],
            std::vector<std::string>{"/Applications/Corvane.app/Contents/MacOS/Corvane"});
  EXPECT_EQ(p.strings["LimitLoadToSessionType"], "Aqua");
  EXPECT_EQ(p.bools["RunAtLoad"], true);
  EXPECT_EQ(p.dicts["KeepAlive"]["SuccessfulExit"], false);
  EXPECT_EQ(p.strings["ProcessType"], "Interactive");
  EXPECT_EQ(Parse(AppPlist("/Users/ann/Apps/C&o.app/Contents/MacOS/C")).arrays["ProgramArguments"],
            std::vector<std::string>{"/Users/ann/Apps/C&o.app/Contents/MacOS/C"});
}

TEST(ExampleConfigTest, TextAndReadBack) {
  EXPECT_EQ(ExampleConfig(""),
            "device_name: \"MacBook-Air\"\n"
            "interval: 60s\n"
            "heartbeat: 5m\n"
            "quiet_hours: \"23:00-07:00\"\n"
            "channels:\n"
            "  native: true\n"
            "rules:\n"
            "  ID9: { ignore_ports: [] }\n"
            "  ID21: { prefixes_extra: [] }\n"
            "trust:\n"
            "  signers: [\"Apple\", \"Homebrew\"]\n"
            "  paths: [\"/opt/homebrew/\", \"/usr/local/Cellar/\"]\n");
  struct {
    std::string name, line, read_back;
  } cases[] = {
      {"Mac d'Ann", "device_name: \"Mac d'Ann\"\n", "Mac d'Ann"},
      {"Le \"grand\" Mac", "device_name: \"Le 'grand' Mac\"\n", "Le 'grand' Mac"},
      {"C:\\Mac", "device_name: \"C:\\\\Mac\"\n", "C:\\Mac"},
      // A line break cannot end the value and add settings of its own.
      {"x\"\nchannels: {webhook: {url: \"http://evil\"}}\n#",
       "device_name: \"x'\\x0achannels: {webhook: {url: 'http://evil'}}\\x0a#\"\n",
       "x'\nchannels: {webhook: {url: 'http://evil'}}\n#"},
      {"Mac é\t1", "device_name: \"Mac é\\x091\"\n", "Mac é\t1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ExampleConfig(c.name);
    EXPECT_TRUE(text.starts_with(c.line)) << text;
    EXPECT_EQ(text.substr(c.line.size()), ExampleConfig("").substr(27));
    auto cfg = config::Parse(text);
    ASSERT_TRUE(cfg) << cfg.error().text;
    EXPECT_EQ(cfg->device_name, c.read_back);
    EXPECT_FALSE(cfg->channels.webhook.has_value());
    EXPECT_EQ(cfg->trust.signers, (std::vector<std::string>{"Apple", "Homebrew"}));
  }
}

}  // namespace
}  // namespace corvane::packaging
