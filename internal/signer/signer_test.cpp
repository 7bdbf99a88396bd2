#include "internal/signer/signer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "internal/base/tempfolder.h"
#include "internal/sysexec/fake.h"

namespace corvane::signer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Scripted codesign and spctl over the shared fake runner: answers by the first two words and
// the path, and counts how many run at once.
class FakeTools : public sysexec::FakeRunner {
 public:
  FakeTools() {
    script = [this](const Ctx& ctx, const Call& c) { return Reply(ctx, c.program, c.args); };
  }
  struct Answer {
    std::string err;
    int code = 0;
    bool timeout = false;
  };
  std::map<std::string, Answer> display, verify, assess;  // by path
  std::string fallback;  // display output for paths without an answer
  Duration delay{};
  std::function<void()> during;
  std::atomic<int> running{0}, peak{0};
  std::map<std::string, int> runs;  // "verb path" -> count
  std::mutex mu;

  sysexec::Output Reply(const Ctx& ctx, const std::string& program,
                        const std::vector<std::string>& args) {
    int now = ++running;
    for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
    }
    if (delay > Duration::zero()) ctx.Wait(delay);
    if (during) during();
    running--;
    const std::string& path = args.back();
    std::string verb = program == "/usr/sbin/spctl" ? "assess"
                       : args[0] == "-dv"           ? "display"
                                                    : "verify";
    {
      std::lock_guard lock(mu);
      runs[verb + " " + path]++;
    }
    auto& table = verb == "assess" ? assess : verb == "display" ? display : verify;
    sysexec::Output o;
    if (ctx.Done()) {
      o.error = Error(ErrorCode::kTimeout, program + ": timed out after 10s");
      return o;
    }
    auto it = table.find(path);
    if (it == table.end()) {
      if (verb == "display") o.err = fallback;
      return o;  // silent success
    }
    o.err = it->second.err;
    o.code = it->second.code;
    if (it->second.timeout) {
      o.error = Error(ErrorCode::kTimeout, program + ": timed out after 20s");
    } else if (o.code != 0) {
      o.error = Error(ErrorCode::kExit, program + ": exit", o.code);
    }
    return o;
  }
  int Runs(const std::string& key) {
    std::lock_guard lock(mu);
    return runs[key];
  }
};

class SignerTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& data = "x") {
    std::string p = (dir_ / name).string();
    std::ofstream(p) << data;
    return p;
  }
  TempFolder folder_{"corvane-signer"};
  fs::path dir_ = folder_.path();
};

const std::string kDevID =
    "Authority=Developer ID Application: Example Corp (ABCDE12345)\n"
    "Authority=Developer ID Certification Authority\nAuthority=Apple Root CA\n"
    "TeamIdentifier=ABCDE12345\n";

TEST_F(SignerTest, OutcomeRows) {
  struct Case {
    std::string name, display;
    FakeTools::Answer verify;
    std::string assess;
    inventory::Signer want;
    int commands;
    bool cached;
  } cases[] = {
      {"unsigned",
       "/x: code object is not signed at all\n",
       {},
       "",
       {"unsigned", "", "", false, false},
       1,
       true},
      {"adhoc",
       "CodeDirectory v=20400 flags=0x2(adhoc) hashes=1\n",
       {},
       "",
       {"unsigned", "adhoc", "", false, false},
       1,
       true},
      {"apple",
       "Identifier=com.apple.smbd\nAuthority=Software Signing\nAuthority=Apple Code Signing "
       "Certification Authority\nAuthority=Apple Root CA\nTeamIdentifier=not set\n",
       {},
       "",
       {"signed", "Apple", "", true, true},
       1,
       true},
      {"app store",
       "Authority=Apple Mac OS Application Signing\nAuthority=Apple Worldwide Developer Relations "
       "Certification Authority\nAuthority=Apple Root CA\nTeamIdentifier=QWERT12345\n",
       {},
       "",
       {"signed", "Mac App Store", "QWERT12345", false, true},
       2,
       true},
      {"developer id stapled",
       kDevID + "Notarization Ticket=stapled\n",
       {},
       "",
       {"signed", "Example Corp", "ABCDE12345", false, true},
       2,
       true},
      {"developer id assessed",
       kDevID,
       {},
       "/x: accepted\nsource=Notarized Developer ID\n",
       {"signed", "Example Corp", "ABCDE12345", false, true},
       3,
       true},
      {"developer id revoked",
       kDevID,
       {},
       "/x: rejected\nCSSMERR_TP_CERT_REVOKED\nsource=Developer ID\n",
       {"invalid", "Example Corp", "ABCDE12345", false, false},
       3,
       true},
      {"other certificate",
       "Authority=Apple Development: ann@example.com (XYZ987)\nTeamIdentifier=T1\n",
       {},
       "",
       {"signed", "ann@example.com", "T1", false, false},
       2,
       true},
      {"broken",
       kDevID + "Notarization Ticket=stapled\n",
       {"x: invalid signature", 1, false},
       "",
       {"invalid", "Example Corp", "ABCDE12345", false, true},
       2,
       true},
      {"unreadable",
       "/x: No such file or directory\n",
       {},
       "",
       {"unknown", "", "", false, false},
       1,
       true},
      {"nothing usable", "", {}, "", {"unknown", "", "", false, false}, 1, false},
      {"verify timed out",
       kDevID + "Notarization Ticket=stapled\n",
       {"", 0, true},
       "",
       {"signed", "Example Corp", "ABCDE12345", false, true},
       2,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tools = std::make_shared<FakeTools>();
    std::string path = File("f");
    tools->display[path] = {c.display, c.display.find("not signed") != std::string::npos ? 1 : 0,
                            false};
    tools->verify[path] = c.verify;
    tools->assess[path] = {c.assess, 0, false};
    Darwin d(tools);
    EXPECT_EQ(d.Check(Ctx::Background(), path), c.want);
    EXPECT_EQ(static_cast<int>(tools->Calls().size()), c.commands);
    EXPECT_EQ(d.Check(Ctx::Background(), path), c.want);
    EXPECT_EQ(static_cast<int>(tools->Calls().size()), c.cached ? c.commands : 2 * c.commands);
    EXPECT_EQ(d.CacheSize(), c.cached ? 1u : 0u);
  }
}

TEST_F(SignerTest, PathsWithoutCommands) {
  auto tools = std::make_shared<FakeTools>();
  Darwin d(tools);
  EXPECT_EQ(d.Check(Ctx::Background(), "bin/tool").status, "unknown");
  EXPECT_EQ(d.Check(Ctx::Background(), "").status, "unknown");
  EXPECT_EQ(d.Check(Ctx::Background(), (dir_ / "missing").string()).status, "unknown");
  EXPECT_EQ(static_cast<int>(tools->Calls().size()), 0);
}

TEST_F(SignerTest, ReplacedFileIsCheckedAgain) {
  auto tools = std::make_shared<FakeTools>();
  std::string path = File("tool", "aaaa");
  tools->display[path] = {kDevID + "Notarization Ticket=stapled\n", 0, false};
  Darwin d(tools);
  d.Check(Ctx::Background(), path);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string other = File("other", "bbbb");
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);  // touch -r
  d.Check(Ctx::Background(), path);
  EXPECT_EQ(tools->Runs("display " + path), 2);
}

TEST_F(SignerTest, CacheResetsPastTheLimit) {
  auto tools = std::make_shared<FakeTools>();
  std::string path = File("f");
  tools->display[path] = {"/x: code object is not signed at all\n", 1, false};
  tools->fallback = "/x: code object is not signed at all\n";
  Darwin d(tools);
  for (size_t i = 0; i <= kMaxCache; i++) {
    std::string p = (dir_ / ("c" + std::to_string(i))).string();
    std::ofstream(p) << "x";
    d.Check(Ctx::Background(), p);
  }
  EXPECT_EQ(d.CacheSize(), kMaxCache + 1);
  d.Check(Ctx::Background(), path);  // the 20,002nd key
  EXPECT_EQ(d.CacheSize(), 1u);
}

TEST_F(SignerTest, EightAtATimeAndCancelledWaiters) {
  auto tools = std::make_shared<FakeTools>();
  tools->delay = 20ms;
  std::vector<std::string> paths;
  for (int i = 0; i < 24; i++) {
    paths.push_back(File("t" + std::to_string(i)));
    tools->display[paths.back()] = {"/x: code object is not signed at all\n", 1, false};
  }
  Darwin d(tools);
  std::vector<std::thread> ts;
  for (const auto& p : paths) ts.emplace_back([&, p] { d.Check(Ctx::Background(), p); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(tools->peak.load(), kSlots);
  EXPECT_EQ(d.CacheSize(), paths.size());

  // A scan that ends while 8 checks run: the waiters give up at once with "unknown".
  auto slow = std::make_shared<FakeTools>();
  slow->delay = 10s;
  Darwin s(slow);
  Ctx scan = Ctx::Background().WithCancel();
  std::vector<std::string> more;
  for (int i = 0; i < 12; i++) more.push_back(File("s" + std::to_string(i)));
  std::vector<inventory::Signer> got(more.size());
  ts.clear();
  for (size_t i = 0; i < more.size(); i++) {
    ts.emplace_back([&, i] { got[i] = s.Check(scan, more[i]); });
  }
  while (slow->running.load() < kSlots) std::this_thread::sleep_for(1ms);
  auto start = std::chrono::steady_clock::now();
  scan.Cancel();
  for (auto& t : ts) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (const auto& g : got) EXPECT_EQ(g.status, "unknown");
  EXPECT_EQ(s.CacheSize(), 0u);
  EXPECT_EQ(static_cast<int>(slow->Calls().size()), kSlots);
}

TEST(ParseTest, DeveloperNameAndOutputs) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Developer ID Application: Example Corp (ABCDE12345)", "Example Corp"},
      {"Developer ID Application: Example Corp", "Example Corp"},
      {"Apple Distribution: Example (Corp) Ltd", "Example (Corp) Ltd"},
      {"Mac Developer: Ann (X) extra", "Ann (X) extra"},
      {" (X)", " (X)"},
      {"3rd Party Mac Developer Application: Shop Inc (T1)", "Shop Inc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DeveloperName(c.in), c.want);
  }
  auto info = ParseCodesign(
      "/Applications/A.app: resource fork, Finder information, or similar detritus not allowed\n"
      "Identifier=a\nAuthority=X\nTeamIdentifier=T\nTeamIdentifier=U\n");
  EXPECT_EQ(info.error, "resource fork, Finder information, or similar detritus not allowed");
  EXPECT_EQ(info.team_id, "U");
  auto leafTeam = FromCodesign(ParseCodesign(
      "Authority=Software Signing\nAuthority=Apple Root CA\nTeamIdentifier=APPLETEAM\n"));
  EXPECT_FALSE(leafTeam.apple);
  EXPECT_EQ(leafTeam.name, "Software Signing");
  auto sp = ParseSpctl(
      "x: rejected\nsource=Unnotarized Developer ID\nsealed resource is missing or invalid\n");
  EXPECT_FALSE(sp.accepted);
  EXPECT_FALSE(sp.notarized);
  EXPECT_TRUE(sp.invalid);
  EXPECT_TRUE(IsDeveloperID("Developer ID Installer: X"));
}

// Genuine outputs of codesign, each file naming its source on its first line.
TEST(ParseTest, RealCodesignOutputs) {
  auto sample = [](const std::string& name) {
    auto r = ReadFileBounded(std::string(CORVANE_TESTDATA) + "/" + name);
    EXPECT_TRUE(r.has_value()) << name;
    std::string text = r.value_or("");
    return text.substr(text.find('\n') + 1);  // the source line
  };
  struct Case {
    std::string file;
    std::vector<std::string> authorities;
    std::string team, identifier;
    bool stapled;
    inventory::Signer signer;
  } cases[] = {
      {"codesign-chrome.txt",
       {"Developer ID Application: Google LLC (EQHXZ8M8AV)", "Developer ID Certification Authority",
        "Apple Root CA"},
       "EQHXZ8M8AV",
       "com.google.Chrome",
       true,
       {"signed", "Google LLC", "EQHXZ8M8AV", false, true}},
      // -v alone prints no authorities: the team is read, but who signed is not known.
      {"codesign-kaleidoscope.txt",
       {},
       "432ZXYXDNY",
       "com.blackpixel.kaleidoscope",
       false,
       {"unknown", "", "", false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto info = ParseCodesign(sample(c.file));
    EXPECT_EQ(info.authorities, c.authorities);
    EXPECT_EQ(info.team_id, c.team);
    EXPECT_EQ(info.identifier, c.identifier);
    EXPECT_EQ(info.stapled, c.stapled);
    EXPECT_FALSE(info.adhoc);
    EXPECT_FALSE(info.not_signed);
    EXPECT_EQ(info.error, "");
    EXPECT_EQ(FromCodesign(info), c.signer);
  }
}

}  // namespace
}  // namespace corvane::signer
