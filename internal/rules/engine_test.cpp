#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "internal/base/fileutil.h"
#include "internal/base/json.h"
#include "internal/base/strings.h"
#include "internal/rules/fake_history.h"
#include "internal/rules/rules.h"

namespace corvane::rules {
namespace {

using inventory::Item;

const Time kNow = Time::Date(2024, 5, 2, 9, 14, 30);

Options TestOptions() {
  Options o;
  o.device = "mac-test";
  o.ignore_ports = {7000};
  o.trusted_signers = {"Apple", "Microsoft Windows", "Homebrew"};
  o.trusted_paths = {"/opt/homebrew/", "/usr/local/Cellar/", "/usr/local/Caskroom/"};
  return o;
}

Engine TestEngine(Options o = TestOptions(), Time at = kNow) {
  Engine e = New(std::move(o));
  e.Now = [at] { return at; };
  return e;
}

std::vector<Item> LoadItems(const std::string& path) {
  auto text = ReadFile(path);
  EXPECT_TRUE(text.has_value()) << path;
  if (!text) return {};
  auto j = ParseJSON(*text);
  EXPECT_TRUE(j.has_value()) << path;
  std::vector<Item> out;
  for (const auto& e : *j) {
    auto item = inventory::ItemFromJSON(e);
    EXPECT_TRUE(item.has_value()) << path;
    if (item) out.push_back(*item);
  }
  return out;
}

std::vector<std::string> ItemKeys(const inventory::Alert& a) {
  std::vector<std::string> out;
  if (a.items) {
    for (const auto& i : *a.items) out.push_back(i.key);
  }
  return out;
}

bool IsHex16(const std::string& s) {
  return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each folder of testdata holds a reference, the current inventory and the alerts they give.
TEST(Fixtures, ReferenceAgainstCurrent) {
  int cases = 0;
  for (const auto& dir : std::filesystem::directory_iterator(CORVANE_TESTDATA)) {
    if (!dir.is_directory()) continue;
    const std::string d = dir.path().string();
    SCOPED_TRACE(d);
    ++cases;
    auto reference = baseline::Index(LoadItems(d + "/reference.json"));
    auto current = LoadItems(d + "/current.json");
    auto text = ReadFile(d + "/expected.json");
    ASSERT_TRUE(text.has_value());
    auto want = ParseJSON(*text);
    ASSERT_TRUE(want.has_value());

    Engine engine = TestEngine();
    std::vector<Item> redacted;
    for (const auto& i : current) redacted.push_back(engine.RedactItem(i));
    auto eval = engine.Evaluate(baseline::Diff(reference, redacted), reference, nullptr);
    ASSERT_TRUE(eval.has_value());

    std::vector<std::string> accepted;
    for (const auto& i : eval->accepted) accepted.push_back(i.key);
    EXPECT_EQ(accepted, (*want)["accepted"].get<std::vector<std::string>>());

    const auto& alerts = (*want)["alerts"];
    ASSERT_EQ(eval->outcomes.size(), alerts.size());
    for (size_t n = 0; n < alerts.size(); ++n) {
      const auto& w = alerts[n];
      const Outcome& o = eval->outcomes[n];
      const auto& a = o.alert;
      SCOPED_TRACE(a.title);
      EXPECT_EQ(a.rule, w["rule"]);
      EXPECT_EQ(a.level, w["level"]);
      EXPECT_EQ(a.title, w["title"]);
      EXPECT_EQ(a.status, "open");
      EXPECT_EQ(a.device, "mac-test");
      EXPECT_EQ(a.at, kNow);
      EXPECT_TRUE(IsHex16(a.id));
      EXPECT_TRUE(IsHex16(a.nonce));
      EXPECT_TRUE(o.notify);
      if (w.contains("summary")) {
        EXPECT_EQ(a.summary, w["summary"]);
      }
      if (w.contains("items")) {
        EXPECT_EQ(ItemKeys(a), w["items"].get<std::vector<std::string>>());
      }
      if (w.contains("item_rules")) {
        EXPECT_EQ(o.item_rules, (w["item_rules"].get<std::map<std::string, std::string>>()));
      } else {
        EXPECT_EQ(o.item_rules.size(), ItemKeys(a).size());
      }
      if (w.contains("item_meta")) {
        ASSERT_TRUE(a.items && !a.items->empty());
        EXPECT_EQ(a.items->front().meta,
                  (w["item_meta"].get<std::map<std::string, std::string>>()));
      }
      if (w.contains("detail")) {
        EXPECT_EQ(a.detail, (w["detail"].get<std::map<std::string, std::string>>()));
      }
      if (w.contains("detail_has")) {
        for (const auto& [k, v] : w["detail_has"].items()) {
          auto it = a.detail.find(k);
          if (it == a.detail.end()) {
            ADD_FAILURE() << "missing detail " << k;
          } else {
            EXPECT_EQ(it->second, v.get<std::string>()) << k;
          }
        }
      }
      if (w.contains("detail_lacks")) {
        for (const auto& k : w["detail_lacks"]) EXPECT_FALSE(a.detail.contains(k)) << k;
      }
      // Every alert explains itself.
      for (const char* k : {"kind", "key", "what", "reason", "headline", "explain", "signed"}) {
        EXPECT_TRUE(a.detail.contains(k)) << k;
      }
    }
  }
  EXPECT_GE(cases, 6);
}

Item Agent(std::string name, std::string source = "", std::string installed = "") {
  Item i;
  i.kind = "launch_agent";
  i.key = "launch_agent:/Library/LaunchAgents/" + name + ".plist";
  i.name = name;
  i.path = "/Library/LaunchAgents/" + name + ".plist";
  i.signer.status = "unsigned";
  i.source = std::move(source);
  if (!installed.empty()) i.meta["installed_at"] = installed;
  return i;
}

std::vector<baseline::Change> Added(const std::vector<Item>& items) {
  return baseline::Diff({}, items);
}

TEST(Evaluate, GroupsBySourceAndMinute) {
  Engine e = TestEngine();
  auto same = Added({Agent("a", "pkg:x", "2024-05-02T09:14:01Z"),
                     Agent("b", "pkg:x", "2024-05-02T09:14:59Z"),
                     Agent("c", "pkg:x", "2024-05-02T09:14:30Z")});
  auto r = e.Evaluate(same, {}, nullptr);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->outcomes.size(), 1u);
  EXPECT_EQ(r->outcomes[0].alert.items->size(), 3u);
  EXPECT_EQ(r->outcomes[0].alert.detail.at("grouped"), "2");
  EXPECT_EQ(r->outcomes[0].alert.detail.at("group"), "Arrivé avec 2 autres changements");
  EXPECT_FALSE(r->outcomes[0].alert.detail.contains("rules"));

  auto two = Added(
      {Agent("a", "pkg:x", "2024-05-02T09:14:01Z"), Agent("b", "pkg:x", "2024-05-02T09:14:59Z")});
  r = e.Evaluate(two, {}, nullptr);
  EXPECT_EQ(r->outcomes[0].alert.detail.at("group"), "Arrivé avec 1 autre changement");

  auto loose = Added({Agent("a"), Agent("b"), Agent("c")});
  r = e.Evaluate(loose, {}, nullptr);
  EXPECT_EQ(r->outcomes.size(), 3u);
}

TEST(Evaluate, OddBytesAndHugeNames) {
  Engine e = TestEngine();
  Item odd = Agent("bad\xff\xfe name");
  odd.path = "/Library/LaunchAgents/\xc3(.plist";
  odd.sha256 = "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac";
  Item huge = Agent(std::string(1 << 20, 'n'));
  huge.meta["port"] = "99999999999999999999999";
  auto r = e.Evaluate(Added({odd, huge}), {}, nullptr);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->outcomes.size(), 2u);
  for (const auto& o : r->outcomes) {
    auto back = inventory::ParseAlert(inventory::EncodeAlert(o.alert));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->rule, "ID2");
  }
  // A 2 MB label of two-byte letters: the alert's texts stay small and are cut between letters.
  std::string letters;
  for (int i = 0; i < (1 << 20); ++i) letters += "\xc3\xa9";
  Item label = Agent(letters);
  label.path = "/Library/LaunchAgents/" + letters + ".plist";
  label.target = "/opt/" + letters;
  r = e.Evaluate(Added({label}), {}, nullptr);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->outcomes.size(), 1u);
  const auto& a = r->outcomes[0].alert;
  EXPECT_LT(a.title.size(), 300u);
  EXPECT_TRUE(a.title.ends_with("\xc3\xa9…")) << a.title.substr(a.title.size() - 8);
  EXPECT_LT(a.summary.size(), 8192u);
  EXPECT_TRUE(IsValidUTF8(a.title));
  EXPECT_TRUE(IsValidUTF8(a.summary));
  for (const char* key : {"what", "launches", "runs", "explain"}) {
    EXPECT_LE(a.detail.at(key).size(), 1024u + 3) << key;  // and the "…"
    EXPECT_TRUE(IsValidUTF8(a.detail.at(key))) << key;
  }
}

TEST(Evaluate, UpdateNeverSharesAnAlert) {
  Engine e = TestEngine();
  Item apple = Agent("apple", "pkg:x", "2024-05-02T09:14:01Z");
  apple.path = "/System/Library/LaunchAgents/apple.plist";
  auto r = e.Evaluate(Added({apple, Agent("b", "pkg:x", "2024-05-02T09:14:02Z")}), {}, nullptr);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->outcomes.size(), 2u);
  EXPECT_EQ(r->outcomes[0].alert.rule, "ID2");
  EXPECT_EQ(r->outcomes[1].alert.rule, "UPDATE");
  ASSERT_EQ(r->accepted.size(), 1u);
  EXPECT_EQ(r->accepted[0].path, apple.path);
}

TEST(Evaluate, DisabledRules) {
  Options o = TestOptions();
  o.disabled = {"ID2", "UPDATE"};
  Engine e = TestEngine(o);
  Item apple = Agent("apple");
  apple.path = "/System/Library/LaunchAgents/apple.plist";
  auto r = e.Evaluate(Added({apple, Agent("b")}), {}, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->outcomes.empty());
  EXPECT_TRUE(r->accepted.empty());
}

TEST(Evaluate, DeduplicatesWithinOneDay) {
  FakeHistory h;
  auto changes = Added({Agent("a")});
  auto first = TestEngine().Evaluate(changes, {}, &h);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->outcomes.size(), 1u);
  h.SaveAll(first->outcomes);

  auto later =
      TestEngine(TestOptions(), kNow.Add(std::chrono::hours(23))).Evaluate(changes, {}, &h);
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->outcomes.empty());

  auto next_day =
      TestEngine(TestOptions(), kNow.Add(std::chrono::hours(24) + std::chrono::seconds(1)))
          .Evaluate(changes, {}, &h);
  ASSERT_TRUE(next_day.has_value());
  EXPECT_EQ(next_day->outcomes.size(), 1u);
}

inventory::Alert Stored(std::string id, std::string rule, std::string level, Time at,
                        std::map<std::string, std::string> detail = {}) {
  inventory::Alert a;
  a.id = std::move(id);
  a.rule = std::move(rule);
  a.level = std::move(level);
  a.title = std::string(RuleTitle(a.rule)) + " : old";
  a.at = at;
  a.status = "open";
  a.detail = std::move(detail);
  Item i = Agent("old-" + a.id);
  a.items = std::vector<Item>{i};
  return a;
}

TEST(Evaluate, BurstFoldsRecentAlerts) {
  FakeHistory h;
  h.alerts.push_back(
      Stored("aaaaaaaaaaaaaaa1", "ID7", "alert", kNow.Add(-std::chrono::minutes(5))));
  // Neither summaries, updates, folded alerts nor old ones count.
  h.alerts.push_back(
      Stored("aaaaaaaaaaaaaaa2", "ID21", "summary", kNow.Add(-std::chrono::minutes(1))));
  h.alerts.push_back(
      Stored("aaaaaaaaaaaaaaa3", "UPDATE", "alarm", kNow.Add(-std::chrono::minutes(1))));
  h.alerts.push_back(Stored("aaaaaaaaaaaaaaa4", "ID2", "alert", kNow.Add(-std::chrono::minutes(2)),
                            {{"burst", "ffffffffffffffff"}}));
  h.alerts.push_back(
      Stored("aaaaaaaaaaaaaaa5", "ID1", "alarm", kNow.Add(-std::chrono::minutes(11))));
  const auto stored_before = h.alerts;

  Item apple = Agent("apple");
  apple.path = "/System/Library/LaunchAgents/apple.plist";
  auto r = TestEngine().Evaluate(Added({Agent("n1"), Agent("n2"), apple}), {}, &h);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->outcomes.size(), 4u);
  const Outcome& burst = r->outcomes[0];
  EXPECT_EQ(burst.alert.rule, "ID22");
  EXPECT_EQ(burst.alert.level, "alarm");
  EXPECT_TRUE(burst.notify);
  EXPECT_TRUE(burst.item_rules.empty());
  EXPECT_EQ(burst.alert.detail.at("count"), "3");
  const std::string n1 = r->outcomes[1].alert.id, n2 = r->outcomes[2].alert.id;
  EXPECT_EQ(burst.alert.detail.at("alerts"), "aaaaaaaaaaaaaaa1," + n1 + "," + n2);
  EXPECT_EQ(burst.alert.title, "Rafale de changements : 3 alertes en moins de 10 minutes");
  EXPECT_EQ(burst.alert.summary,
            "Plusieurs changements proches, typiques d'une installation non voulue :\n"
            "ID7 Outil de prise de main installé : old\n"
            "ID2 " +
                r->outcomes[1].alert.title + "\nID2 " + r->outcomes[2].alert.title);
  EXPECT_EQ(ItemKeys(burst.alert).size(), 3u);
  for (int k : {1, 2}) {
    EXPECT_FALSE(r->outcomes[k].notify);
    EXPECT_EQ(r->outcomes[k].alert.detail.at("burst"), burst.alert.id);
  }
  // The update stays a plain summary.
  EXPECT_EQ(r->outcomes[3].alert.rule, "UPDATE");
  EXPECT_TRUE(r->outcomes[3].notify);
  EXPECT_FALSE(r->outcomes[3].alert.detail.contains("burst"));
  EXPECT_EQ(h.alerts, stored_before);
}

TEST(Evaluate, RunningBurstAbsorbs) {
  FakeHistory h;
  h.alerts.push_back(
      Stored("bbbbbbbbbbbbbbb1", "ID22", "alarm", kNow.Add(-std::chrono::minutes(8))));
  Options o = TestOptions();
  o.disabled = {"ID22"};  // folding into a running burst happens all the same
  auto r = TestEngine(o).Evaluate(Added({Agent("n1")}), {}, &h);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->outcomes.size(), 1u);
  EXPECT_FALSE(r->outcomes[0].notify);
  EXPECT_EQ(r->outcomes[0].alert.detail.at("burst"), "bbbbbbbbbbbbbbb1");
}

TEST(Evaluate, NoBurstBelowThresholdOrWhenDisabled) {
  FakeHistory h;
  auto changes = Added({Agent("n1"), Agent("n2"), Agent("n3")});
  auto r = TestEngine().Evaluate(Added({Agent("n1"), Agent("n2")}), {}, &h);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->outcomes.size(), 2u);

  Options o = TestOptions();
  o.disabled = {"ID22"};
  r = TestEngine(o).Evaluate(changes, {}, &h);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->outcomes.size(), 3u);
  for (const auto& out : r->outcomes) EXPECT_TRUE(out.notify);

  // Without a history there is neither de-duplication nor burst.
  r = TestEngine().Evaluate(changes, {}, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->outcomes.size(), 3u);
}

TEST(Evaluate, HistoryErrorEndsEvaluation) {
  FakeHistory h;
  h.fail = Error{ErrorCode::kOther, "store: disk I/O error"};
  auto r = TestEngine().Evaluate(Added({Agent("a")}), {}, &h);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "store: disk I/O error");
  // A scan with nothing to report never asks.
  FakeHistory quiet;
  quiet.fail = h.fail;
  EXPECT_TRUE(TestEngine().Evaluate({}, {}, &quiet).has_value());
}

TEST(Evaluate, GravityOrderAndRuleOrderInGroup) {
  Engine e = TestEngine();
  // An agent whose publisher changed (ID19) and a new agent of the same source and minute.
  Item prev = Agent("p", "pkg:y", "2024-05-02T09:10:00Z");
  prev.signer = Sig("signed", "T", "TTTTT11111");
  prev.sha256 = "1";
  Item cur = prev;
  cur.signer = Sig("signed", "U", "UUUUU11111");
  cur.sha256 = "2";
  Item fresh = Agent("q", "pkg:y", "2024-05-02T09:10:30Z");
  auto ref = baseline::Index({prev});
  auto r = e.Evaluate(baseline::Diff(ref, {cur, fresh}), ref, nullptr);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->outcomes.size(), 1u);
  const auto& o = r->outcomes[0];
  EXPECT_EQ(o.alert.rule, "ID19");
  EXPECT_EQ(o.alert.level, "alarm");
  EXPECT_EQ(o.alert.detail.at("rules"), "ID19,ID2");
  EXPECT_EQ(o.item_rules.at(cur.key), "ID19");
  EXPECT_EQ(o.item_rules.at(fresh.key), "ID2");
}

TEST(Findings, ChangedTable) {
  Engine e = TestEngine();
  struct Case {
    const char* name;
    Item prev, cur;
    std::string rule;  // "" = no finding
    std::string reason;
    bool accepted;
  };
  auto with = [](Item i, auto f) {
    f(&i);
    return i;
  };
  Item libexec;
  libexec.kind = "root_process";
  libexec.key = "root_process:/usr/libexec/x";
  libexec.path = "/usr/libexec/x";
  libexec.signer = Sig("signed", "Apple", "", true);
  libexec.sha256 = "1";
  Item prot;
  prot.kind = "protection";
  prot.key = "protection:sip";
  prot.signer.status = "unknown";
  prot.meta = {{"state", "on"}};
  Item sud;
  sud.kind = "sudoers";
  sud.key = "sudoers:/etc/sudoers";
  sud.path = "/etc/sudoers";
  sud.sha256 = "1";
  sud.signer.status = "unknown";
  Item vpn;
  vpn.kind = "vpn";
  vpn.key = "vpn:x";
  vpn.signer.status = "unknown";
  vpn.meta = {{"server", "a"}, {"status", "up"}};
  Item pkg;
  pkg.kind = "package";
  pkg.key = "package:x";
  pkg.signer.status = "unknown";
  pkg.meta = {{"version", "1"}};
  Item ld = Agent("d");
  ld.kind = "launch_daemon";
  ld.meta = {{"arguments", "a"}};
  Case cases[] = {
      {"apple libexec hash", libexec, with(libexec, [](Item* i) { i->sha256 = "2"; }), "", "",
       true},
      {"libexec hash, signer unknown", libexec,
       with(libexec,
            [](Item* i) {
              i->sha256 = "2";
              i->signer = Sig("unknown");
            }),
       "", "", false},
      {"protection partial", prot, with(prot, [](Item* i) { i->meta["state"] = "partial"; }),
       "ID16", "protection passée d'active à inactive", false},
      {"protection back on", with(prot, [](Item* i) { i->meta["state"] = "off"; }), prot, "", "",
       false},
      {"sudoers nopasswd", sud,
       with(sud,
            [](Item* i) {
              i->sha256 = "2";
              i->meta["nopasswd"] = "True";
            }),
       "ID14", "NOPASSWD présent : élévation sans mot de passe", false},
      {"sudoers plain", sud, with(sud, [](Item* i) { i->sha256 = "2"; }), "ID14",
       "règles d'élévation de privilèges modifiées", false},
      {"vpn server", vpn, with(vpn, [](Item* i) { i->meta["server"] = "b"; }), "ID10",
       "profil VPN modifié (server)", false},
      {"vpn status only", vpn, with(vpn, [](Item* i) { i->meta["status"] = "down"; }), "", "",
       false},
      {"package version", pkg, with(pkg, [](Item* i) { i->meta["version"] = "2"; }), "UPDATE",
       "paquet mis à jour", true},
      {"daemon arguments", ld, with(ld, [](Item* i) { i->meta["arguments"] = "b"; }), "ID1",
       "fichier de lancement modifié (arguments)", false},
      {"daemon target", ld, with(ld, [](Item* i) { i->target = "/x"; }), "ID1",
       "le service lance désormais /x", false},
      // A hash that appears on one side only is no change at all.
      {"hash on one side", Agent("u"), with(Agent("u"), [](Item* i) { i->sha256 = "2"; }), "", "",
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ref = baseline::Index({c.prev});
    auto fs = e.Findings(baseline::Diff(ref, {c.cur}), ref);
    if (c.rule.empty()) {
      EXPECT_TRUE(fs.findings.empty());
    } else {
      ASSERT_EQ(fs.findings.size(), 1u);
      EXPECT_EQ(fs.findings[0].rule, c.rule);
      EXPECT_EQ(fs.findings[0].reason, c.reason);
      EXPECT_EQ(fs.findings[0].level, RuleLevel(c.rule));
    }
    EXPECT_EQ(fs.accepted.size(), c.accepted ? 1u : 0u);
  }
}

TEST(Findings, UnsignedRehashIsReplacement) {
  Engine e = TestEngine();
  Item a = Agent("u");
  a.sha256 = "1";
  Item b = a;
  b.sha256 = "2";
  auto ref = baseline::Index({a});
  auto fs = e.Findings(baseline::Diff(ref, {b}), ref);
  ASSERT_EQ(fs.findings.size(), 1u);
  EXPECT_EQ(fs.findings[0].rule, "ID19");
  EXPECT_EQ(fs.findings[0].reason, "avant : non signé, maintenant : non signé");
  b.target = "/opt/homebrew/bin/u";
  a.target = b.target;
  ref = baseline::Index({a});
  fs = e.Findings(baseline::Diff(ref, {b}), ref);
  ASSERT_EQ(fs.findings.size(), 1u);
  EXPECT_EQ(fs.findings[0].rule, "UPDATE");
}

TEST(Findings, SystemExtensionPlacement) {
  Engine e = TestEngine();
  Item ext;
  ext.kind = "system_extension";
  ext.key = "system_extension:-:com.apple.x";
  ext.signer = Sig("signed", "", "", true);
  ext.path = "/Library/SystemExtensions/1/x.systemextension";
  auto fs = e.Findings(Added({ext}), {});
  ASSERT_EQ(fs.findings.size(), 1u);
  EXPECT_EQ(fs.findings[0].rule, "ID4");
  ext.path = "/Applications/X.app/Contents/Library/SystemExtensions/x.systemextension";
  fs = e.Findings(Added({ext}), {});
  ASSERT_EQ(fs.findings.size(), 1u);
  EXPECT_EQ(fs.findings[0].rule, "UPDATE");
}

TEST(Verdict, Snapshot) {
  Engine e = TestEngine();
  Item secret;
  secret.kind = "secret";
  secret.key = "secret:/a:1";
  secret.name = "aws in /a";
  secret.signer.status = "unknown";
  Item port;
  port.kind = "listen_port";
  port.key = "listen_port:tcp:*:8000:py";
  port.name = "py tcp/8000";
  port.signer.status = "unknown";
  Item tool;
  tool.kind = "remote_tool";
  tool.key = "remote_tool:anydesk";
  tool.name = "AnyDesk";
  tool.signer = Sig("signed", "AnyDesk", "ANYDESK123");
  Item session;
  session.kind = "remote_session";
  session.key = "remote_session:ssh:1";
  session.name = "ssh";
  session.signer.status = "unknown";
  Item root;
  root.kind = "root_process";
  root.key = "root_process:/usr/local/bin/evil";
  root.path = "/usr/local/bin/evil";
  root.signer.status = "unsigned";
  Item signed_root = root;
  signed_root.key = "root_process:/usr/local/bin/ok";
  signed_root.signer = Sig("signed", "Odd Corp", "ODDCORP123");
  Item prot;
  prot.kind = "protection";
  prot.key = "protection:sip";
  prot.signer.status = "unknown";
  prot.meta = {{"state", "on"}};
  Item sud;
  sud.kind = "sudoers";
  sud.key = "sudoers:/etc/sudoers";
  sud.signer.status = "unknown";
  Item kext;
  kext.kind = "kext";
  kext.key = "kext:x";
  kext.signer.status = "unknown";

  Evaluation v =
      e.Verdict({secret, port, tool, session, root, signed_root, prot, sud, kext}, nullptr);
  std::vector<std::string> got;
  for (const auto& o : v.outcomes) {
    got.push_back(o.alert.rule + " " + o.alert.level + " " + o.alert.detail.at("reason"));
    EXPECT_EQ(o.alert.detail.at("verdict"), "true");
    EXPECT_TRUE(o.notify);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "ID8 alarm quelqu'un est connecté à distance en ce moment",
                     "ID3 alarm binaire non signé",
                     "ID21 summary secret ou jeton en clair",
                     "ID9 summary port 8000 ouvert sur toutes les interfaces",
                     "ID7 summary outil de prise de main présent : vérifier qu'il sert encore",
                 }));
  EXPECT_TRUE(v.accepted.empty());

  Options o = TestOptions();
  o.disabled = {"ID21", "ID8", "ID3", "ID9", "ID7"};
  EXPECT_TRUE(TestEngine(o).Verdict({secret, port, tool, session, root}, nullptr).outcomes.empty());

  // With a history, what was reported within a day is left out; a failing history hides nothing.
  FakeHistory h;
  h.SaveAll({v.outcomes[2]});
  EXPECT_EQ(e.Verdict({secret, port}, &h).outcomes.size(), 1u);
  h.fail = Error{ErrorCode::kOther, "boom"};
  EXPECT_EQ(e.Verdict({secret, port}, &h).outcomes.size(), 2u);
}

TEST(Engine, ClockIdsAndTables) {
  Engine e = New(TestOptions());
  e.Now = [] { return Time::Date(2024, 1, 1, 12).In(2 * 3600); };
  EXPECT_EQ(e.now().RFC3339(), "2024-01-01T12:00:00Z");
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewID();
    EXPECT_TRUE(IsHex16(id));
    ids.insert(id);
    EXPECT_TRUE(IsHex16(NewNonce()));
  }
  EXPECT_EQ(ids.size(), 1000u);

  struct {
    const char* in;
    int want;
  } numbers[] = {{"ID1", 1},
                 {"ID22", 22},
                 {"UPDATE", 1000},
                 {"7", 7},
                 {"ID", 1000},
                 {"ID9x", 1000},
                 {"ID99999999999999999999", 1000}};
  for (const auto& n : numbers) EXPECT_EQ(RuleNumber(n.in), n.want) << n.in;
  EXPECT_EQ(Rank("alarm"), 0);
  EXPECT_EQ(Rank("alert"), 1);
  EXPECT_EQ(Rank("summary"), 2);
  EXPECT_EQ(Rank(""), std::nullopt);
  EXPECT_EQ(Rank("Alarm"), std::nullopt);
  for (auto id : kRuleIDs) {
    EXPECT_TRUE(inventory::IsLevel(RuleLevel(id))) << id;
    EXPECT_FALSE(RuleTitle(id).empty()) << id;
    EXPECT_FALSE(RuleShort(id).empty()) << id;
    EXPECT_FALSE(RuleExplain(id).empty()) << id;
  }
  EXPECT_EQ(RuleTitle("ID99"), "");
  EXPECT_EQ(RuleLevel("ID20"), "alarm");
  EXPECT_EQ(RuleTitle("ID19"), "Élément approuvé remplacé par un autre éditeur");
  // The engine's redactor carries the extra prefixes.
  Options withp = TestOptions();
  withp.secret_prefixes = {"corp_"};
  EXPECT_EQ(New(withp).Redactor().Redact("corp_abcdefgh"), "corp_[redacted]");
}

}  // namespace
}  // namespace corvane::rules
