#include "internal/evidence/evidence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"
#include "internal/inventory/testing.h"
#include "internal/store/store.h"

namespace corvane::evidence {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

mode_t Mode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

inventory::Alert MakeAlert(std::string id, Time at, std::string status, std::string title) {
  inventory::Alert a = inventory::testing::MakeAlert(std::move(id), std::move(title));
  a.at = at;
  a.status = std::move(status);
  a.nonce.clear();
  return a;
}

TEST(FormatTest, SumsMessageAndFingerprint) {
  std::map<std::string, std::string> files = {
      {"b.json", "null\n"},
      {"a.json", ""},
      {"quarantine/q1/x.plist", "<plist/>"},
      {"SHA256SUMS", "ignored"},
      {"SHA256SUMS.sig", "ignored"},
  };
  std::string sums = Sums(files);
  EXPECT_EQ(sums, Sha256Hex("") + "  a.json\n" + Sha256Hex("null\n") + "  b.json\n" +
                      Sha256Hex("<plist/>") + "  quarantine/q1/x.plist\n");
  EXPECT_EQ(SignedMessage(sums), "corvane-export-v1:" + Sha256Hex(sums));
  // SHA-256 of 32 zero bytes begins 66687aadf862bd77.
  EXPECT_EQ(Fingerprint(std::string(64, '0')), "6668-7AAD-F862-BD77");
  EXPECT_EQ(Fingerprint("zz"), "");
  EXPECT_EQ(Fingerprint("abc"), "");
}

TEST(FormatTest, CleanName) {
  struct {
    std::string in, want;
    bool out;
  } cases[] = {
      {"a/./b//c", "a/b/c", false},
      {"a/../b", "b", false},
      {"../x", "../x", true},
      {"a/../../x", "../x", true},
      {"/etc/passwd", "/etc/passwd", true},
      {"", ".", false},
      {"quarantine/q1/x", "quarantine/q1/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
    EXPECT_EQ(ClimbsOut(CleanPath(c.in)), c.out);
  }
}

TEST(ReadmeTest, AlertListIsCutAtTwentyAndProblemsAreIndented) {
  std::vector<inventory::Alert> alerts;
  Time base = Time::Date(2026, 3, 1, 8, 0, 0);
  for (int i = 0; i < 25; ++i) {
    // Given oldest first: the read-me lists the newest first.
    alerts.push_back(MakeAlert(fmt::format("a{:02d}", i), base.Add(std::chrono::minutes(i)),
                               i % 2 ? "open" : "watch", fmt::format("Titre {}", i)));
  }
  std::string text = Readme("Mac 100%", "0.2.5", Time::Date(2026, 3, 1, 9, 5, 7), "zz", alerts, 3,
                            {"  secrets: boom\nline two  "}, 0);
  EXPECT_NE(text.find("Ordinateur : Mac 100%\n"), std::string::npos);
  EXPECT_NE(text.find("Créé le    : 01/03/2026 à 09:05:07 (heure UTC)\n"), std::string::npos);
  EXPECT_NE(text.find("Empreinte de la clé de cet ordinateur : \n"), std::string::npos);
  EXPECT_NE(text.find("- 25 alerte(s) au total, dont 12 encore à traiter.\n"
                      "- 01/03 08:24  [alarm] Titre 24\n"),
            std::string::npos);
  EXPECT_NE(text.find("- 01/03 08:05  [alarm] Titre 5\n- … et 5 autre(s), voir alerts.json.\n\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Titre 4\n"), std::string::npos);
  EXPECT_EQ(text.find("mis à l'écart"), std::string::npos);
  EXPECT_NE(text.find("(3 éléments :"), std::string::npos);
  EXPECT_NE(text.find("\n\nRELEVÉS INCOMPLETS\n- secrets: boom\n  line two\n\nVÉRIFIER"),
            std::string::npos);

  std::string none = Readme("m", "v", Time(), "", {}, 0, {}, 2);
  EXPECT_NE(none.find("CE QUE CORVANE A VU\n- Aucune alerte enregistrée.\n"
                      "- 2 élément(s) mis à l'écart, copiés dans le dossier quarantine/.\n\n"),
            std::string::npos);
  EXPECT_EQ(none.find("RELEVÉS INCOMPLETS"), std::string::npos);
}

// A bundle signed with a store's key, as the daemon builds it.
class SignedBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = store::Store::Open((Dir() / "data").string());
    ASSERT_TRUE(st) << st.error().text;
    store_ = std::move(*st);
    files_ = {
        {"alerts.json", "null\n"},
        {"integrity.json", "{\n  \"exported\": \"2026-03-01T08:15:00Z\",\n  \"public_key\": \"" +
                               HexEncode(store_->PublicKey()) + "\"\n}\n"},
        {"LISEZMOI.txt", "lis-moi\n"},
        {"quarantine/q1/x.plist", std::string("bin\0ary", 7)},
    };
    Sign(files_);
  }
  void Sign(std::map<std::string, std::string>& files) {
    files.erase("SHA256SUMS");
    std::string sums = Sums(files);
    files["SHA256SUMS"] = sums;
    files["SHA256SUMS.sig"] = HexEncode(*store_->Sign(SignedMessage(sums))) + "\n";
  }
  fs::path Out() const { return Dir() / "out"; }

  TempFolder dir_{"corvane-evidence"};
  fs::path Dir() const { return dir_.path(); }
  std::unique_ptr<store::Store> store_;
  std::map<std::string, std::string> files_;
};

TEST_F(SignedBundle, WritesWithModesAndVerifies) {
  ASSERT_TRUE(WriteExport(Out().string(), files_));
  EXPECT_EQ(Mode(Out()), 0700u);
  EXPECT_EQ(Mode(Out() / "quarantine"), 0700u);
  EXPECT_EQ(Mode(Out() / "quarantine/q1"), 0700u);
  EXPECT_EQ(Mode(Out() / "quarantine/q1/x.plist"), 0600u);
  EXPECT_EQ(ReadText(Out() / "quarantine/q1/x.plist"), std::string("bin\0ary", 7));
  EXPECT_EQ(ReadText(Out() / "SHA256SUMS"), files_["SHA256SUMS"]);

  auto v = Verify(Out().string());
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->files, 4);
  EXPECT_EQ(v->exported, "2026-03-01T08:15:00Z");
  EXPECT_EQ(v->public_key, HexEncode(store_->PublicKey()));

  // Writing again over it: existing files are truncated and keep their mode.
  fs::permissions(Out() / "alerts.json", fs::perms(0640));
  WriteText(Out() / "alerts.json", std::string(1000, 'x'));
  ASSERT_TRUE(WriteExport(Out().string(), files_));
  EXPECT_EQ(ReadText(Out() / "alerts.json"), "null\n");
  EXPECT_EQ(Mode(Out() / "alerts.json"), 0640u);
  // An extra file changes nothing.
  WriteText(Out() / "extra.txt", "x");
  EXPECT_TRUE(Verify(Out().string()));
}

TEST_F(SignedBundle, KeepsTheChecksTheDaemonRecordedAsFailed) {
  files_["integrity.json"] =
      "{\n  \"baseline\": \"store: baseline signature does not match\",\n"
      "  \"exported\": \"2026-03-01T08:15:00Z\",\n  \"journal\": \"\",\n  \"note\": 3,\n"
      "  \"public_key\": \"" +
      HexEncode(store_->PublicKey()) + "\"\n}\n";
  Sign(files_);
  ASSERT_TRUE(WriteExport(Out().string(), files_));
  auto v = Verify(Out().string());
  ASSERT_TRUE(v) << v.error().text;
  using Failures = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(v->recorded_failures,
            (Failures{{"baseline", "store: baseline signature does not match"}}));
}

TEST_F(SignedBundle, WritesItsOwnChecksumListWhenTheBundleHasNone) {
  std::map<std::string, std::string> files = {{"./a.txt", "A"}, {"d//b.txt", "B"}};
  ASSERT_TRUE(WriteExport(Out().string(), files));
  EXPECT_EQ(ReadText(Out() / "SHA256SUMS"),
            Sha256Hex("A") + "  a.txt\n" + Sha256Hex("B") + "  d/b.txt\n");
  EXPECT_FALSE(fs::exists(Out() / "SHA256SUMS.sig"));
}

TEST_F(SignedBundle, RefusesNamesThatClimbOutBeforeWritingAnything) {
  for (std::string bad : {"../evil", "a/../../evil", "/tmp/evil", ""}) {
    SCOPED_TRACE(bad);
    auto files = files_;
    files[bad] = "x";
    auto st = WriteExport(Out().string(), files);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "refusing export path " + Quote(bad));
    EXPECT_FALSE(fs::exists(Out()));
  }
  EXPECT_FALSE(fs::exists(Dir() / "evil"));
}

TEST_F(SignedBundle, NeverWritesThroughPlantedLinks) {
  const fs::path victim_dir = Dir() / "etc";
  const fs::path victim = Dir() / "passwd";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"folder link", [&] { fs::create_directory_symlink(victim_dir, Out() / "quarantine"); },
       "refusing symbolic link \"quarantine\""},
      {"file link", [&] { fs::create_symlink(victim, Out() / "alerts.json"); },
       "refusing symbolic link \"alerts.json\""},
      {"dangling link", [&] { fs::create_symlink(Dir() / "new", Out() / "LISEZMOI.txt"); },
       "refusing symbolic link \"LISEZMOI.txt\""},
      {"hard link", [&] { fs::create_hard_link(victim, Out() / "alerts.json"); },
       "refusing hard-linked file \"alerts.json\""},
      {"fifo", [&] { ::mkfifo((Out() / "alerts.json").c_str(), 0600); },
       "\"alerts.json\" is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Out());
    fs::remove_all(victim_dir);
    fs::create_directories(Out());
    fs::create_directories(victim_dir);
    WriteText(victim, "root:x:0:0\n");
    c.plant();
    auto st = WriteExport(Out().string(), files_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, c.error);
    EXPECT_EQ(ReadText(victim), "root:x:0:0\n");
    EXPECT_TRUE(fs::is_empty(victim_dir));
    EXPECT_FALSE(fs::exists(Dir() / "new"));
  }
  // The export folder itself a link.
  fs::remove_all(Out());
  fs::create_directory_symlink(victim_dir, Out());
  auto st = WriteExport(Out().string(), files_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "refusing symbolic link " + Quote(Out().string()));
  EXPECT_TRUE(fs::is_empty(victim_dir));
}

TEST_F(SignedBundle, EachListedFileCountsOnce) {
  ASSERT_TRUE(WriteExport(Out().string(), files_));
  fs::create_hard_link(Out() / "alerts.json", Out() / "same.json");
  // The same file under the same name twice, then under a second name of its own.
  const std::string sums = files_["SHA256SUMS"] + Sha256Hex("null\n") + "  ./alerts.json\n" +
                           Sha256Hex("null\n") + "  same.json\n";
  WriteText(Out() / "SHA256SUMS", sums);
  WriteText(Out() / "SHA256SUMS.sig", HexEncode(*store_->Sign(SignedMessage(sums))) + "\n");
  auto v = Verify(Out().string());
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->files, 5);
}

TEST_F(SignedBundle, VerifyFailures) {
  const std::string sums = files_["SHA256SUMS"];
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string error;
  } cases[] = {
      {"crlf lines and a last line without line feed are read",
       [&](const fs::path& d) {
         std::string s = sums;
         std::string crlf;
         for (char c : s) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         crlf.resize(crlf.size() - 2);
         WriteText(d / "SHA256SUMS", crlf);
         WriteText(d / "SHA256SUMS.sig", HexEncode(*store_->Sign(SignedMessage(crlf))));
       },
       ""},
      {"listed file is a link to an identical file outside",
       [&](const fs::path& d) {
         WriteText(d.parent_path() / "outside", "lis-moi\n");
         fs::remove(d / "LISEZMOI.txt");
         fs::create_symlink(d.parent_path() / "outside", d / "LISEZMOI.txt");
       },
       "fichier manquant : LISEZMOI.txt"},
      {"listed folder is a link",
       [&](const fs::path& d) {
         fs::rename(d / "quarantine", d.parent_path() / "q");
         fs::create_directory_symlink(d.parent_path() / "q", d / "quarantine");
       },
       "fichier manquant : quarantine/q1/x.plist"},
      {"list is a link",
       [&](const fs::path& d) {
         fs::rename(d / "SHA256SUMS", d.parent_path() / "sums");
         fs::create_symlink(d.parent_path() / "sums", d / "SHA256SUMS");
       },
       "SHA256SUMS introuvable"},
      {"absurd list size",
       [&](const fs::path& d) { fs::resize_file(d / "SHA256SUMS", (16 << 20) + 1); },
       "SHA256SUMS introuvable"},
      {"absurd line count",
       [&](const fs::path& d) {
         std::string many;
         for (int i = 0; i < 100001; ++i) many += Sha256Hex("A") + "  a\n";
         WriteText(d / "a", "A");
         WriteText(d / "SHA256SUMS", many);
       },
       "ligne illisible dans SHA256SUMS"},
      {"line count past ten thousand",
       [&](const fs::path& d) {
         std::string many;
         for (int i = 0; i < 10001; ++i) many += Sha256Hex("A") + "  a\n";
         WriteText(d / "a", "A");
         WriteText(d / "SHA256SUMS", many);
       },
       "ligne illisible dans SHA256SUMS"},
      {"a forged list is refused before the files it names are looked for",
       [&](const fs::path& d) { WriteText(d / "SHA256SUMS", sums + Sha256Hex("A") + "  nope\n"); },
       "signature invalide : la liste des empreintes a été modifiée"},
      {"long line",
       [&](const fs::path& d) { WriteText(d / "SHA256SUMS", std::string(70000, 'a') + "  x\n"); },
       "ligne illisible dans SHA256SUMS"},
      {"line without two blanks",
       [&](const fs::path& d) { WriteText(d / "SHA256SUMS", sums + "abc x\n"); },
       "ligne illisible dans SHA256SUMS"},
      {"integrity not an object",
       [&](const fs::path& d) { WriteText(d / "integrity.json", "[]\n"); },
       "fichier modifié : integrity.json"},
      {"integrity key not hexadecimal",
       [&](const fs::path& d) {
         auto f = files_;
         f["integrity.json"] = "{\"public_key\": \"xyz\", \"exported\": \"t\"}";
         Sign(f);
         ASSERT_TRUE(WriteExport(d.string(), f));
       },
       "signature ou clé illisible"},
      {"integrity key of another length",
       [&](const fs::path& d) {
         auto f = files_;
         f["integrity.json"] = "{\"public_key\": \"abcd\", \"exported\": \"t\"}";
         Sign(f);
         ASSERT_TRUE(WriteExport(d.string(), f));
       },
       "signature ou clé illisible"},
      {"integrity unreadable",
       [&](const fs::path& d) {
         auto f = files_;
         f["integrity.json"] = "{\"public_key\": 5}";
         Sign(f);
         ASSERT_TRUE(WriteExport(d.string(), f));
       },
       "integrity.json illisible"},
      {"signature not hexadecimal",
       [&](const fs::path& d) { WriteText(d / "SHA256SUMS.sig", "zz\n"); },
       "signature ou clé illisible"},
      {"signature too short", [&](const fs::path& d) { WriteText(d / "SHA256SUMS.sig", "abcd\n"); },
       "signature invalide : la liste des empreintes a été modifiée"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir() / "outside");
    fs::remove_all(Dir() / "sums");
    fs::remove_all(Dir() / "q");
    fs::remove_all(Out());
    ASSERT_TRUE(WriteExport(Out().string(), files_));
    c.change(Out());
    auto v = Verify(Out().string());
    if (c.error.empty()) {
      EXPECT_TRUE(v) << v.error().text;
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().text, c.error);
    }
  }
  EXPECT_EQ(Verify((Dir() / "none").string()).error().text, "SHA256SUMS introuvable");
}

}  // namespace
}  // namespace corvane::evidence
