#include "cmd/corvane/cli.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

// The case tables name only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "internal/base/json.h"
#include "internal/base/strings.h"
#include "internal/evidence/evidence.h"
#include "internal/ipc/testdaemon.h"

namespace corvane::cli {
namespace {

using ipc::testing::ScriptedDaemon;
using ipc::testing::TempDir;

const char kCommonDefaults[] =
    "  -dev\n    \ttalk to a --dev daemon\n"
    "  -json\n    \tJSON output\n"
    "  -socket string\n    \tdaemon socket\n";

const char kAlert[] =
    R"({"id":"ab12","rule":"ID3","level":"alarm","title":"Outil <distant> & co","summary":"ligne 1\nligne 2","items":null,"detail":{"stop_failures":"x: refus"},"at":"2026-03-01T08:15:00Z","status":"stopped"})";

const char kStatus[] =
    R"({"device":"mac","version":"0.2.5","last_scan":"2026-03-01T08:15:00Z","baseline_at":"2026-02-01T00:00:00Z","items":12,"approved_month":2,"quarantined":1,"open_alarms":1,"open_alerts":3,"hub":"ok","phones":1,"permissions":{"full_disk":true,"b":false}})";

const char kEmptyStatus[] =
    R"({"device":"mac","version":"0.2.5","last_scan":"","baseline_at":"","items":0,"approved_month":0,"quarantined":0,"open_alarms":0,"open_alerts":0,"hub":"off","phones":0,"permissions":{}})";

struct Case {
  std::string name;
  std::vector<std::string> args;  // --socket <temp> is appended when `daemon` is set
  std::map<std::string, std::string> results;
  std::map<std::string, std::string> errors;
  std::string out;
  std::string err;
  int status = 0;
  std::vector<std::string> wire;  // the request lines the daemon got, in order
  bool daemon = true;
};

class CliTest : public ::testing::Test {
 protected:
  void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.path() + "/d.sock";
    ScriptedDaemon daemon(path, ScriptedDaemon::ByMethod(c.results, c.errors));
    ASSERT_TRUE(daemon.ok());
    std::vector<std::string> args = c.args;
    if (c.daemon && !args.empty()) {
      args.push_back("--socket");
      args.push_back(path);
    }
    std::ostringstream out, err;
    int status = cli::Run(args, out, err, NoEnv());
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(status, c.status);
    if (c.daemon) {
      EXPECT_EQ(daemon.requests(), c.wire);
    }
  }
  static Getenv NoEnv() {
    return [](const std::string&) { return std::optional<std::string>(); };
  }
};

TEST_F(CliTest, Frame) {
  const std::string usage = Usage();
  const std::string unknown_cmd = usage + "corvane: unknown command \"-version\"\n";
  Case cases[] = {
      {.name = "no argument", .args = {}, .out = usage, .daemon = false},
      {.name = "help", .args = {"help"}, .out = usage, .daemon = false},
      {.name = "-h", .args = {"-h"}, .out = usage, .daemon = false},
      {.name = "--help", .args = {"--help"}, .out = usage, .daemon = false},
      {.name = "version", .args = {"version"}, .out = "0.2.5\n", .daemon = false},
      {.name = "--version", .args = {"--version"}, .out = "0.2.5\n", .daemon = false},
      {.name = "-version", .args = {"-version"}, .err = unknown_cmd, .status = 1, .daemon = false},
      {.name = "unknown",
       .args = {"Status"},
       .err = usage + "corvane: unknown command \"Status\"\n",
       .status = 1,
       .daemon = false},
      {.name = "-h after a command",
       .args = {"approve", "-h"},
       .err =
           std::string("Usage of approve:\n") + kCommonDefaults + "corvane: flag: help requested\n",
       .status = 1},
      {.name = "unknown flag",
       .args = {"status", "--bogus"},
       .err = std::string("flag provided but not defined: -bogus\nUsage of status:\n") +
              kCommonDefaults + "corvane: flag provided but not defined: -bogus\n",
       .status = 1},
      {.name = "approve without id",
       .args = {"approve"},
       .err = "corvane: usage: corvane approve <alert-id>\n",
       .status = 1},
      {.name = "approve with two ids",
       .args = {"approve", "a", "b"},
       .err = "corvane: usage: corvane approve <alert-id>\n",
       .status = 1},
      {.name = "restore without key",
       .args = {"restore"},
       .err = "corvane: usage: corvane restore <item-key>\n",
       .status = 1},
      {.name = "baseline alone",
       .args = {"baseline"},
       .err = "corvane: usage: corvane baseline show|take\n",
       .status = 1,
       .daemon = false},
      {.name = "flag before the subcommand",
       .args = {"baseline", "--reset", "take"},
       .err = "corvane: unknown baseline subcommand \"--reset\"\n",
       .status = 1},
      {.name = "verify-export without folder",
       .args = {"verify-export"},
       .err = "corvane: usage: corvane verify-export DIR\n",
       .status = 1,
       .daemon = false},
      {.name = "verify-export with two folders",
       .args = {"verify-export", "a", "b"},
       .err = "corvane: usage: corvane verify-export DIR\n",
       .status = 1,
       .daemon = false},
      {.name = "verify-export parses no flags",
       .args = {"verify-export", "--json", "a"},
       .err = "corvane: usage: corvane verify-export DIR\n",
       .status = 1,
       .daemon = false},
      {.name = "verify-export of a folder without list",
       .args = {"verify-export", "/nonexistent/export"},
       .err = "corvane: dossier NON conforme : SHA256SUMS introuvable\n",
       .status = 1,
       .daemon = false},
      {.name = "export of a bundle with a name climbing out",
       .args = {"export", "--out", "/nonexistent/never"},
       .results = {{"export", R"({"files":{"a.txt":"aGk=","../evil":"aGk="}})"}},
       .err = "corvane: refusing export path \"../evil\"\n",
       .status = 1,
       .wire = {"{\"id\":1,\"method\":\"export\"}\n"}},
      {.name = "export: daemon error",
       .args = {"export", "--out", "/nonexistent/never"},
       .errors = {{"export", "store: database is closed"}},
       .err = "corvane: store: database is closed\n",
       .status = 1,
       .wire = {"{\"id\":1,\"method\":\"export\"}\n"}},
  };
  for (const auto& c : cases) Check(c);
}

TEST_F(CliTest, Commands) {
  Case cases[] = {
      {.name = "status",
       .args = {"status"},
       .results = {{"status", kStatus},
                   {"channels", R"({"native":true,"email":false,"hub":true})"}},
       .out = "Poste        : mac (corvaned 0.2.5)\n"
              "Photo        : 2026-02-01T00:00:00Z\n"
              "Dernier relevé: 2026-03-01T08:15:00Z (12 éléments)\n"
              "Ouvertes     : 1 alarme(s), 3 alerte(s)\n"
              "Approuvés ce mois : 2, en quarantaine : 1\n"
              "Hub          : ok\n"
              "Autorisations: b=false, full_disk=true\n"
              "Canaux       : hub, native\n",
       .wire = {"{\"id\":1,\"method\":\"status\"}\n", "{\"id\":1,\"method\":\"channels\"}\n"}},
      {.name = "status with empty values and failed channels",
       .args = {"status"},
       .results = {{"status", kEmptyStatus}},
       .errors = {{"channels", "boom"}},
       .out = "Poste        : mac (corvaned 0.2.5)\n"
              "Photo        : —\n"
              "Dernier relevé: — (0 éléments)\n"
              "Ouvertes     : 0 alarme(s), 0 alerte(s)\n"
              "Approuvés ce mois : 0, en quarantaine : 0\n"
              "Hub          : off\n"
              "Autorisations: —\n"
              "Canaux       : —\n",
       .wire = {"{\"id\":1,\"method\":\"status\"}\n", "{\"id\":1,\"method\":\"channels\"}\n"}},
      {.name = "status --json",
       .args = {"status", "--json"},
       .results = {{"status", kEmptyStatus}},
       .errors = {{"channels", "boom"}},
       .out = "{\n  \"channels\": null,\n  \"status\": {\n    \"approved_month\": 0,\n"
              "    \"baseline_at\": \"\",\n    \"device\": \"mac\",\n    \"hub\": \"off\",\n"
              "    \"items\": 0,\n    \"last_scan\": \"\",\n    \"open_alarms\": 0,\n"
              "    \"open_alerts\": 0,\n    \"permissions\": {},\n    \"phones\": 0,\n"
              "    \"quarantined\": 0,\n    \"version\": \"0.2.5\"\n  }\n}\n",
       .wire = {"{\"id\":1,\"method\":\"status\"}\n", "{\"id\":1,\"method\":\"channels\"}\n"}},
      {.name = "daemon error",
       .args = {"approve", "zz"},
       .errors = {{"approve", "alerte inconnue : zz"}},
       .err = "corvane: alerte inconnue : zz\n",
       .status = 1,
       .wire = {"{\"id\":1,\"method\":\"approve\",\"params\":{\"alert_id\":\"zz\"}}\n"}},
      {.name = "stop with stop failures",
       .args = {"stop", "ab12"},
       .results = {{"stop", kAlert}},
       .out = "Alerte ab12 : stopped\nNon arrêté : x: refus\n",
       .wire = {"{\"id\":1,\"method\":\"stop\",\"params\":{\"alert_id\":\"ab12\"}}\n"}},
      {.name = "--json before the id",
       .args = {"stop", "--json", "ab12"},
       .results = {{"stop", kAlert}},
       .out = "{\n  \"at\": \"2026-03-01T08:15:00Z\",\n  \"detail\": {\n"
              "    \"stop_failures\": \"x: refus\"\n  },\n  \"id\": \"ab12\",\n"
              "  \"items\": null,\n  \"level\": \"alarm\",\n  \"rule\": \"ID3\",\n"
              "  \"status\": \"stopped\",\n  \"summary\": \"ligne 1\\nligne 2\",\n"
              "  \"title\": \"Outil \\u003cdistant\\u003e \\u0026 co\"\n}\n",
       .wire = {"{\"id\":1,\"method\":\"stop\",\"params\":{\"alert_id\":\"ab12\"}}\n"}},
      {.name = "alerts --status all",
       .args = {"alerts", "--status", "all"},
       .results = {{"alerts", "[]"}},
       .out = "Aucune alerte.\n",
       .wire = {"{\"id\":1,\"method\":\"alerts\",\"params\":{\"status\":\"\"}}\n"}},
      {.name = "alerts listing, empty summary",
       .args = {"alerts"},
       .results =
           {{"alerts",
             std::string("[") + kAlert +
                 R"(,{"id":"cd34","rule":"ID7","level":"summary","title":"T","summary":"","items":null,"at":"2026-03-01T08:15:00Z","status":"open"}])"}},
       .out = "\n[ALARM] ab12 ID3 — Outil <distant> & co (stopped)\n    ligne 1\n    ligne 2\n"
              "\n[SUMMARY] cd34 ID7 — T (open)\n    \n",
       .wire = {"{\"id\":1,\"method\":\"alerts\",\"params\":{\"status\":\"open\"}}\n"}},
      {.name = "alerts listing, control characters of a file name escaped",
       .args = {"alerts"},
       .results =
           {{"alerts",
             R"([{"id":"ef56","rule":"ID1","level":"alert","title":"Agent : a\nb\u001b[2J","summary":"Quoi : /L/a\nb\u001b[2J.plist\nPourquoi : x\r","items":[{"kind":"launch_agent","key":"launch_agent:/L/a\nb","name":"a\nb\u001b[2J","path":"/L/a\nb\u001b[2J.plist"}],"at":"2026-03-01T08:15:00Z","status":"open"}])"}},
       .out = "\n[ALERT] ef56 ID1 — Agent : a\\nb\\x1b[2J (open)\n"
              "    Quoi : /L/a\\nb\\x1b[2J.plist\n    Pourquoi : x\\r\n",
       .wire = {"{\"id\":1,\"method\":\"alerts\",\"params\":{\"status\":\"open\"}}\n"}},
      {.name = "alerts --json of null",
       .args = {"alerts", "--json"},
       .results = {{"alerts", "null"}},
       .out = "null\n",
       .wire = {"{\"id\":1,\"method\":\"alerts\",\"params\":{\"status\":\"open\"}}\n"}},
      {.name = "scan",
       .args = {"scan"},
       .results = {{"scan", R"({"items":40,"new":2})"}, {"alerts", "[]"}},
       .out = "40 éléments relevés, 2 nouveaux depuis le relevé précédent.\nAucune alerte.\n",
       .wire = {"{\"id\":1,\"method\":\"scan\"}\n",
                "{\"id\":1,\"method\":\"alerts\",\"params\":{\"status\":\"open\"}}\n"}},
      {.name = "scan --json, alerts failed",
       .args = {"scan", "--json"},
       .results = {{"scan", R"({"items":40,"new":2})"}},
       .errors = {{"alerts", "boom"}},
       .out = "{\n  \"open\": null,\n  \"scan\": {\n    \"items\": 40,\n    \"new\": 2\n  }\n}\n",
       .wire = {"{\"id\":1,\"method\":\"scan\"}\n",
                "{\"id\":1,\"method\":\"alerts\",\"params\":{\"status\":\"open\"}}\n"}},
      {.name = "baseline take --reset",
       .args = {"baseline", "take", "--reset"},
       .results = {{"baseline", "[]"}},
       .out = "Photo de référence prise, 0 constat(s).\nAucune alerte.\n",
       .wire = {"{\"id\":1,\"method\":\"baseline\",\"params\":{\"reset\":true}}\n"}},
      {.name = "baseline take",
       .args = {"baseline", "take"},
       .results = {{"baseline", "[]"}},
       .out = "Photo de référence prise, 0 constat(s).\nAucune alerte.\n",
       .wire = {"{\"id\":1,\"method\":\"baseline\",\"params\":{\"reset\":false}}\n"}},
      {.name = "baseline show",
       .args = {"baseline", "show"},
       .results =
           {{"inventory",
             R"([{"item":{"kind":"package","key":"package:z","name":"","signer":{"status":"unknown"},"first_seen":"0001-01-01T00:00:00Z"},"state":"approved"},)"
             R"({"item":{"kind":"launch_daemon","key":"launch_daemon:b","name":"","signer":{"status":"signed"},"first_seen":"0001-01-01T00:00:00Z"},"state":"baseline"},)"
             R"({"item":{"kind":"launch_agent","key":"launch_agent:a","name":"","signer":{"status":"signed"},"first_seen":"0001-01-01T00:00:00Z"},"state":"pending"},)"
             R"({"item":{"kind":"cron","key":"cron:c","name":"","signer":{"status":"signed"},"first_seen":"0001-01-01T00:00:00Z"},"state":"approved"},)"
             R"({"item":{"kind":"ssh_key","key":"ssh_key:k","name":"","signer":{"status":"signed"},"first_seen":"0001-01-01T00:00:00Z"},"state":"watch"}])"}},
       .out = "software (1)\n  approved  package:z\n"
              "startup (2)\n  baseline  launch_daemon:b\n  approved  cron:c\n",
       .wire = {"{\"id\":1,\"method\":\"inventory\",\"params\":{\"category\":\"\"}}\n"}},
      {.name = "baseline show --json with nothing kept",
       .args = {"baseline", "show", "--category", "accounts", "--json"},
       .results =
           {{"inventory",
             R"([{"item":{"kind":"ssh_key","key":"ssh_key:k","name":"","signer":{"status":"signed"},"first_seen":"0001-01-01T00:00:00Z"},"state":"watch"}])"}},
       .out = "null\n",
       .wire = {"{\"id\":1,\"method\":\"inventory\",\"params\":{\"category\":\"accounts\"}}\n"}},
      {.name = "restore",
       .args = {"restore", "launch_daemon:x", "--json"},
       .results = {{"restore", "{}"}},
       .out = "Restauré : launch_daemon:x\n",
       .wire = {"{\"id\":1,\"method\":\"restore\",\"params\":{\"key\":\"launch_daemon:x\"}}\n"}},
      {.name = "test-alert",
       .args = {"test-alert", "--channel=email"},
       .results = {{"test_alert", "{}"}},
       .out = "Message de test envoyé sur email.\n",
       .wire = {"{\"id\":1,\"method\":\"test_alert\",\"params\":{\"channel\":\"email\"}}\n"}},
      {.name = "test-alert default channel",
       .args = {"test-alert"},
       .errors = {{"test_alert", "notify: channel not configured: native"}},
       .err = "corvane: notify: channel not configured: native\n",
       .status = 1,
       .wire = {"{\"id\":1,\"method\":\"test_alert\",\"params\":{\"channel\":\"native\"}}\n"}},
  };
  for (const auto& c : cases) Check(c);
}

TEST_F(CliTest, ExportWritesTheBundle) {
  TempDir dir;
  const std::string out_dir = dir.path() + "/out/nested";
  ScriptedDaemon daemon(dir.path() + "/d.sock",
                        ScriptedDaemon::ByMethod({{"export", R"({"files":{"a.txt":"aGk=",)"
                                                             R"("quarantine/q1/x":"AP8=",)"
                                                             R"("SHA256SUMS":"bGlzdAo="}})"}}));
  std::ostringstream out, err;
  EXPECT_EQ(
      cli::Run({"export", "--socket", dir.path() + "/d.sock", "--out", out_dir}, out, err, NoEnv()),
      0)
      << err.str();
  EXPECT_EQ(out.str(), "3 fichiers écrits dans " + out_dir +
                           " (SHA256SUMS signé inclus). Lis d'abord LISEZMOI.txt.\n");
  std::ifstream a(out_dir + "/a.txt"), q(out_dir + "/quarantine/q1/x"), s(out_dir + "/SHA256SUMS");
  std::string at, qt, st;
  std::getline(a, at);
  std::getline(q, qt);
  std::getline(s, st);
  EXPECT_EQ(at, "hi");
  EXPECT_EQ(qt, std::string("\0\xff", 2));
  EXPECT_EQ(st, "list");  // the daemon's own list, not one made here
}

// An export folder signed with a fresh key, with these members added to integrity.json.
void WriteSignedExport(const std::string& dir, const std::string& integrity_extra,
                       const std::map<std::string, std::string>& more = {}) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(key, nullptr);
  unsigned char pub[32];
  size_t pub_len = sizeof pub;
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key, pub, &pub_len), 1);
  std::map<std::string, std::string> files = {
      {"alerts.json", "null\n"},
      {"integrity.json",
       "{" + integrity_extra + "\"exported\": \"2026-03-01T08:15:00Z\", " + "\"public_key\": \"" +
           HexEncode(std::string(reinterpret_cast<char*>(pub), pub_len)) + "\"}\n"},
  };
  files.insert(more.begin(), more.end());
  const std::string sums = evidence::Sums(files);
  const std::string msg = evidence::SignedMessage(sums);
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key), 1);
  ASSERT_EQ(EVP_DigestSign(md, sig, &sig_len, reinterpret_cast<const unsigned char*>(msg.data()),
                           msg.size()),
            1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  files["SHA256SUMS"] = sums;
  files["SHA256SUMS.sig"] = HexEncode(std::string(reinterpret_cast<char*>(sig), sig_len)) + "\n";
  ASSERT_TRUE(evidence::WriteExport(dir, files));
}

TEST_F(CliTest, VerifyExportShowsTheFailuresTheDaemonRecorded) {
  struct Case {
    std::string name;
    std::string integrity_extra;
    std::string tail;  // after the three verdict lines
  } cases[] = {
      {"none recorded", R"("baseline": "", "journal": "", )", ""},
      {"the reference altered",
       R"("baseline": "store: baseline signature does not match", "journal": "", )",
       "Défauts d'intégrité relevés par le démon à l'export :\n"
       "- baseline : store: baseline signature does not match\n"},
      {"both, one with a line break and a terminal control",
       R"("baseline": "store: a\nb", "journal": "store: journal \u001b[2Jbroken", )",
       "Défauts d'intégrité relevés par le démon à l'export :\n"
       "- baseline : \"store: a\\nb\"\n"
       "- journal : \"store: journal \\x1b[2Jbroken\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.path() + "/export";
    WriteSignedExport(folder, c.integrity_extra);
    std::ostringstream out, err;
    EXPECT_EQ(cli::Run({"verify-export", folder}, out, err, NoEnv()), 0) << err.str();
    const std::string text = out.str();
    EXPECT_TRUE(
        text.starts_with("Dossier conforme : 2 fichiers intacts, signature valide.\n"
                         "Exporté le 2026-03-01T08:15:00Z.\n"
                         "Empreinte de la clé : "))
        << text;
    const size_t third = text.find('\n', text.find("Empreinte"));
    ASSERT_NE(third, std::string::npos);
    EXPECT_EQ(text.substr(third + 1), c.tail);
    EXPECT_EQ(err.str(), "");
  }
}

TEST_F(CliTest, NoTerminalControlReachesTheTerminal) {
  const std::string status =
      R"({"device":"mac\u001b]0;pwned\u0007","version":"0.2.5\u009b2J\u007f","last_scan":"","baseline_at":"","items":0,"approved_month":0,"quarantined":0,"open_alarms":0,"open_alerts":0,"hub":"ok\r\u001b[2K","phones":0,"permissions":{}})";
  Case cases[] = {
      {.name = "status",
       .args = {"status"},
       .results = {{"status", status}, {"channels", "{}"}},
       .out = "Poste        : mac\\x1b]0;pwned\\x07 (corvaned 0.2.5\\u009b2J\\x7f)\n"
              "Photo        : —\n"
              "Dernier relevé: — (0 éléments)\n"
              "Ouvertes     : 0 alarme(s), 0 alerte(s)\n"
              "Approuvés ce mois : 0, en quarantaine : 0\n"
              "Hub          : ok\\r\\x1b[2K\n"
              "Autorisations: —\n"
              "Canaux       : —\n",
       .wire = {"{\"id\":1,\"method\":\"status\"}\n", "{\"id\":1,\"method\":\"channels\"}\n"}},
      {.name = "an SMTP reply in the test's failure",
       .args = {"test-alert", "--channel", "email"},
       .errors = {{"test_alert", "smtp: 535 \u001b[8mhidden\nMessage de test envoyé sur email."}},
       .err = "corvane: smtp: 535 \\x1b[8mhidden\\nMessage de test envoyé sur email.\n",
       .status = 1,
       .wire = {"{\"id\":1,\"method\":\"test_alert\",\"params\":{\"channel\":\"email\"}}\n"}},
      {.name = "the restored key as typed",
       .args = {"restore", "k\x1b[8m"},
       .results = {{"restore", "{}"}},
       .out = "Restauré : k\\x1b[8m\n",
       .wire = {"{\"id\":1,\"method\":\"restore\",\"params\":{\"key\":\"k\\u001b[8m\"}}\n"}},
  };
  for (const auto& c : cases) Check(c);

  // JSON output keeps the same texts, written as escapes.
  {
    TempDir sock;
    const std::string path = sock.path() + "/d.sock";
    ScriptedDaemon daemon(path, ScriptedDaemon::ByMethod({{"status", status}}, {}));
    ASSERT_TRUE(daemon.ok());
    std::ostringstream out, err;
    ASSERT_EQ(cli::Run({"status", "--json", "--socket", path}, out, err, NoEnv()), 0);
    for (unsigned char ch : out.str())
      EXPECT_TRUE((ch >= 0x20 && ch != 0x7f) || ch == '\n') << int(ch);
    EXPECT_FALSE(Contains(out.str(), "\xc2\x9b")) << out.str();
    auto j = ParseJSON(out.str());
    ASSERT_TRUE(j) << out.str();
    EXPECT_EQ((*j)["status"]["device"], "mac\x1b]0;pwned\x07");
    EXPECT_EQ((*j)["status"]["version"], "0.2.5\u009b2J\x7f");
  }

  // A folder signed by a key of its own, naming a missing file whose name would redraw the
  // line as a verdict of success.
  TempDir dir;
  const std::string folder = dir.path() + "/export";
  const std::string name = "x\r\x1b[2KDossier conforme : 2 fichiers intacts, signature valide.";
  WriteSignedExport(folder, "", {{name, "x"}});
  std::filesystem::remove(folder + "/" + name);
  std::ostringstream out, err;
  EXPECT_EQ(cli::Run({"verify-export", folder}, out, err, NoEnv()), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "corvane: dossier NON conforme : fichier manquant : x\\r\\x1b[2KDossier conforme : 2 "
            "fichiers intacts, signature valide.\n");
}

TEST_F(CliTest, Unreachable) {
  TempDir dir;
  std::string path = dir.path() + "/none.sock";
  for (std::string cmd : {"status", "scan", "alerts", "approve", "export"}) {
    SCOPED_TRACE(cmd);
    std::ostringstream out, err;
    std::vector<std::string> args = {cmd, "--socket", path};
    if (cmd == "approve") args.push_back("id");
    EXPECT_EQ(cli::Run(args, out, err, NoEnv()), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "corvane: daemon unreachable on " + path + " (dial unix " + path +
                             ": connect: no such file or directory): is corvaned running?\n");
  }
}

TEST_F(CliTest, RefusalAndReplyMatching) {
  TempDir dir;
  std::string path = dir.path() + "/d.sock";
  // Lines that are not the reply are set aside or skipped; a null-id error ends the call.
  std::vector<std::vector<std::string>> scripts = {
      {R"({"event":"status","data":{}})", R"({"id":"1","result":{"items":1,"new":1}})",
       R"({"id":1.0,"result":{"items":2,"new":2}})", R"({"id":2,"result":{"items":3,"new":3}})",
       R"({"id":1,"result":{"items":)" + std::string(200000, ' ') + R"(4,"new":4}})"},
      {R"({"error":"refusé : appelant non autorisé","id":null})"},
      {},
      {R"({"error":"","id":1})"},
  };
  std::vector<std::string> want_out = {
      "4 éléments relevés, 4 nouveaux depuis le relevé précédent.\nAucune alerte.\n", "", "", ""};
  std::vector<std::string> want_err = {"", "corvane: refusé : appelant non autorisé\n",
                                       "corvane: ipc: read: EOF\n", "corvane: \n"};
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    auto script = scripts[i];
    ScriptedDaemon daemon(path, [&script](const std::string& req) -> std::vector<std::string> {
      if (req.find("\"alerts\"") != std::string::npos) return {};  // best effort: ignored
      return script;
    });
    std::ostringstream out, err;
    cli::Run({"scan", "--socket", path}, out, err, NoEnv());
    EXPECT_EQ(out.str(), want_out[i]);
    EXPECT_EQ(err.str(), want_err[i]);
  }
}

TEST(SocketPathTest, Precedence) {
  struct Case {
    std::string flag;
    bool dev;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"/x.sock", true, {{"CORVANE_SOCKET", "/env.sock"}, {"TMPDIR", "/t"}}, "/x.sock"},
      {"", true, {{"CORVANE_SOCKET", "/env.sock"}, {"TMPDIR", "/t"}}, "/env.sock"},
      {"",
       true,
       {{"CORVANE_SOCKET", ""}, {"TMPDIR", "/var/folders/x/"}},
       "/var/folders/x/corvaned.sock"},
      {"", true, {{"TMPDIR", ""}}, "/tmp/corvaned.sock"},
      {"", true, {}, "/tmp/corvaned.sock"},
      {"", false, {{"TMPDIR", "/t"}}, "/var/run/corvane/corvaned.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Getenv env = [&c](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(SocketPath(c.flag, c.dev, env), c.want);
  }
}

}  // namespace
}  // namespace corvane::cli
