/*
 * Checks the pattern matcher and the catalogs against expectations written out in full. The
 * matching tests run Match and MatchAny over hits and near misses. The catalog tests read the
 * built-in documents through Remote and Fleet, and pass small documents of their own straight to
 * Decode, because the built-in ones are decoded once per process and cannot be swapped. Counts,
 * order and several whole entries are fixed here, so a change to a built-in document usually needs
 * a matching change in these lists.
 */
#include "internal/collect/lists/lists.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace corvane::collect::lists {
namespace {

TEST(MatchTest, PatternsAndNearMisses) {
  // Feeds the two backtracking rows. A star followed by 5000 letters, against 10000 of them, makes
  // the star grow one character at a time and rescan 5000 letters after each step, about 25
  // million steps in all; "*b" against 5000 letters fails only after the star has swallowed every
  // one.
  const std::string long_name(5000, 'a');
  struct Case {
    std::string pattern, name;
    bool want;
  } cases[] = {
      // Exact patterns: byte for byte, case-sensitive, no prefix or suffix.
      {"Jamf Connect", "Jamf Connect", true},
      {"Jamf Connect", "Jamf Connect ", false},
      {"Jamf Connect", "Jamf", false},
      {"jamf", "jamfd", false},
      {"jamf", "Jamf", false},
      {"RustDesk", "rustdesk", false},
      {"rustdesk", "rustdesk", true},
      {"orbit", "", false},
      {"", "", true},
      {"AnyDesk", "AnyDesk\xe2\x80\x8b", false},  // a zero-width space after the name
      {"AnyDesk", "\xef\xbc\xa1nyDesk", false},   // a full-width A
      // "*" stays inside one path element.
      {"com.jamf.*", "com.jamf.management.daemon", true},
      {"com.jamf.*", "com.jamf.", true},
      {"com.jamf.*", "com.jamf", false},
      {"com.jamf.*", "com.jamfsoftware.agent", false},
      {"com.jamf.*", "xcom.jamf.agent", false},
      {"com.jamf.*", "com.jamf.a/b", false},
      {"com.jamf.*", "COM.JAMF.agent", false},
      {"/Applications/ScreenConnect*.app", "/Applications/ScreenConnect Client.app", true},
      {"/Applications/ScreenConnect*.app", "/Applications/ScreenConnect.app", true},
      {"/Applications/ScreenConnect*.app", "/Applications/Tools/ScreenConnect.app", false},
      {"/Applications/ScreenConnect*.app", "/Applications/ScreenConnect/x.app", false},
      {"/Applications/ScreenConnect*.app", "/Applications/ScreenConnect.app/", false},
      {"screenconnect-*", "screenconnect-0123abcd", true},
      {"*", "", true},
      {"*", "a/b", false},
      {"a*b*c", "aXXbYYbZZc", true},
      {"a*b*c", "aXXbYYbZZ", false},
      {"*" + long_name, long_name + long_name, true},
      {"*b", long_name, false},
      // "?" is one character other than "/".
      {"meshagent.?", "meshagent.x", true},
      {"meshagent.?", "meshagent.", false},
      {"meshagent.?", "meshagent.xy", false},
      {"a?b", "a/b", false},
      // Classes, ranges, negation, quoting.
      {"vnc[0-9]", "vnc5", true},
      {"vnc[0-9]", "vncx", false},
      {"vnc[^0-9]", "vncx", true},
      {"vnc[^0-9]", "vnc5", false},
      {"a[/]b", "a/b", false},
      {"x\\*", "x*", true},
      {"x\\*", "xy", false},
      {"x\\?y*", "x?yz", true},
      // Malformed patterns match nothing.
      {"com.[jamf", "com.[jamf", false},
      {"com.[jamf", "com.j", false},
      {"a[]", "a]", false},
      {"*\\", "a\\", false},
      {"[z-", "z", false},
  };
  for (const auto& c : cases) {
    // The name is cut to 60 bytes so that the 10000-byte one does not flood a failure message.
    SCOPED_TRACE(c.pattern + " ~ " + c.name.substr(0, 60));
    EXPECT_EQ(Match(c.pattern, c.name), c.want);
  }
}

TEST(MatchTest, MatchAnyInOrder) {
  EXPECT_FALSE(MatchAny({}, "anything"));
  // The first pattern is malformed and counts as a plain miss, so the search must go on to the
  // second one.
  EXPECT_TRUE(MatchAny({"com.[bad", "com.teamviewer.*"}, "com.teamviewer.service"));
  // Without a wildcard the pattern is no prefix test, so the extra "2" is enough to fail.
  EXPECT_FALSE(MatchAny({"RustDesk"}, "RustDesk2"));
}

TEST(CatalogTest, BuiltInDocuments) {
  auto tools = Remote();
  auto agents = Fleet();
  // These are assertions rather than expectations because the lines below dereference both
  // results, which must hold values.
  ASSERT_TRUE(tools.has_value()) << tools.error().text;
  ASSERT_TRUE(agents.has_value()) << agents.error().text;
  // The sizes also guard the fixed indexes used further down, such as (*tools)[12], against
  // running past the end of the span.
  ASSERT_EQ(tools->size(), 15u);
  ASSERT_EQ(agents->size(), 14u);

  // The ids are compared as vectors, so their order counts too: index 3 must be "splashtop" and
  // index 11 "vnc_other" for the entry checks below to look at the right product.
  std::vector<std::string> tool_ids, agent_ids;
  for (const auto& e : *tools) tool_ids.push_back(e.id);
  for (const auto& e : *agents) agent_ids.push_back(e.id);
  EXPECT_EQ(tool_ids, (std::vector<std::string>{
                          "anydesk", "teamviewer", "rustdesk", "splashtop", "chrome_remote_desktop",
                          "anyviewer", "parsec", "screenconnect", "ninjaone", "atera", "realvnc",
                          "vnc_other", "logmein", "zoho_assist", "meshcentral"}));
  EXPECT_EQ(agent_ids,
            (std::vector<std::string>{"fleet_orbit", "osquery", "jamf", "kandji", "mosyle",
                                      "intune", "workspace_one", "addigy", "hexnode",
                                      "manageengine", "munki", "puppet", "chef", "salt"}));

  // Every field of a few entries, including those with spaces, parentheses and stars.
  EXPECT_EQ(
      (*tools)[3],
      (Entry{"splashtop",
             "Splashtop Streamer",
             {"com.splashtop.Splashtop-Streamer", "com.splashtop.SOS",
              "com.splashtop.Splashtop-Business"},
             {"com.splashtop.*"},
             {"Splashtop Streamer", "SRStreamer", "SRServiceManager", "SRFeature", "SplashtopSOS"},
             {"SRStreamer"},
             {"/Applications/Splashtop Streamer.app", "/Applications/Splashtop SOS.app"},
             {6783, 6784},
             {}}));
  EXPECT_EQ((*tools)[7].name, "ScreenConnect (ConnectWise Control)");
  EXPECT_EQ((*tools)[7].paths,
            (std::vector<std::string>{"/opt/screenconnect-*", "/opt/connectwisecontrol-*",
                                      "/Applications/ScreenConnect*.app",
                                      "/Applications/ConnectWiseControl*.app"}));
  // Index 6 is "parsec", whose eleven ports belong under udp_ports; the next check makes sure none
  // of them ended up in ports.
  EXPECT_EQ((*tools)[6].udp_ports,
            (std::vector<int>{8000, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8010}));
  EXPECT_TRUE((*tools)[6].ports.empty());
  // Comparing the whole Entry covers the empty fields as well, so a stray bundle identifier or
  // path would fail here.
  EXPECT_EQ((*tools)[11],
            (Entry{"vnc_other",
                   "VNC server",
                   {},
                   {},
                   {"x11vnc", "Xvnc", "tigervncserver", "vino-server", "OSXvnc-server"},
                   {},
                   {},
                   {5900, 5901},
                   {}}));
  EXPECT_EQ((*tools)[12].name, "LogMeIn / GoTo");
  EXPECT_EQ((*agents)[2], (Entry{"jamf",
                                 "Jamf Pro",
                                 {},
                                 {"com.jamf.*", "com.jamfsoftware.*"},
                                 {"jamf", "JamfDaemon", "JamfAgent", "Jamf Connect"},
                                 {},
                                 {"/usr/local/jamf/bin/jamf", "/Library/Application Support/JAMF",
                                  "/Library/Application Support/JamfProtect"},
                                 {},
                                 {}}));
  EXPECT_EQ((*agents)[6].name, "Workspace ONE (AirWatch)");

  // Only the entries the tables mark carry ports and session processes.
  std::set<std::string> with_ports, with_sessions;
  // Gathering the ids into sets catches both mistakes: an entry that lost its ports and one that
  // gained some.
  for (const auto& e : *tools) {
    if (!e.ports.empty()) with_ports.insert(e.id);
    if (!e.session_processes.empty()) with_sessions.insert(e.id);
    EXPECT_FALSE(e.processes.empty()) << e.id;
  }
  EXPECT_EQ(with_ports, (std::set<std::string>{"anydesk", "teamviewer", "rustdesk", "splashtop",
                                               "realvnc", "vnc_other"}));
  EXPECT_EQ(with_sessions, (std::set<std::string>{"splashtop", "chrome_remote_desktop"}));
  for (const auto& e : *agents) {
    EXPECT_TRUE(e.bundle_ids.empty() && e.session_processes.empty() && e.ports.empty() &&
                e.udp_ports.empty())
        << e.id;
    // The negated "or" demands that all three lists hold something; a single empty one fails the
    // agent.
    EXPECT_FALSE(e.launchd_labels.empty() || e.processes.empty() || e.paths.empty()) << e.id;
  }
}

// Eight threads ask for the catalogs at once, the even ones through Remote and the odd ones
// through Fleet, and all callers of one function must get the same storage.
TEST(CatalogTest, ConcurrentFirstUseSeesOneLoad) {
  // Sized before the threads start, so each one writes its own slot and the vector never moves
  // under them.
  std::vector<const Entry*> seen(8);
  {
    // The threads are joined when this vector leaves the inner scope, so every slot is written
    // before the comparison.
    std::vector<std::jthread> ts;
    for (size_t i = 0; i < seen.size(); i++) {
      ts.emplace_back([&seen, i] { seen[i] = (i % 2 ? Fleet() : Remote())->data(); });
    }
  }
  // Slots 0 and 1 are the references: slot 5, for instance, is compared with slot 1. A second
  // decoding into other storage would show up as a different address.
  for (size_t i = 2; i < seen.size(); i++) EXPECT_EQ(seen[i], seen[i % 2]);
}

// The rows cover broken YAML, a mapping in place of the list, a port that is no number, a scalar
// in place of a list, and a sequence at the top level.
TEST(CatalogTest, BadDocuments) {
  struct Case {
    std::string tools, agents, want;
  } cases[] = {
      {"tools: [", "agents: []", "lists: tools: "},
      {"tools: {id: x}", "agents: []", "lists: tools: not a list"},
      {"tools: [{id: x, ports: [seven]}]", "agents: []", "lists: tools: "},
      {"tools: []", "agents: [{id: y, paths: nope}]", "lists: agents: "},
      {"tools: []", "- a\n- b\n", "lists: agents: not a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tools + " | " + c.agents);
    auto r = Decode(c.tools, c.agents);
    ASSERT_FALSE(r.has_value());
    // Only the start is compared, because in some rows the rest is the YAML library's own message;
    // the prefix still shows which document was at fault.
    EXPECT_TRUE(r.error().text.starts_with(c.want)) << r.error().text;
  }
  // A document without its key, or an entry with keys missing, leaves lists empty.
  auto r = Decode("other: 1", "agents: [{id: y}]");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_TRUE(r->tools.empty());
  ASSERT_EQ(r->agents.size(), 1u);
  Entry want;
  // Only the id is set, so equality also proves that the name and every list stayed empty.
  want.id = "y";
  EXPECT_EQ(r->agents[0], want);
}

}  // namespace
}  // namespace corvane::collect::lists
