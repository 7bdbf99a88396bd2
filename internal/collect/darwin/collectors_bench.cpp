// The root-process and software collectors at realistic sizes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/collect/darwin/rootprocs.h"
#include "internal/collect/darwin/software.h"
#include "internal/collect/darwin/testutil.h"
#include "internal/signer/signer.h"

namespace corvane::collect::darwin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A throw-away simulated Mac.
class TreeMac {
 public:
  explicit TreeMac(const std::string& tag) {
    dir_ = "/tmp/corvane_bench_" + tag + "_" + std::to_string(::getpid());
    fs::remove_all(dir_);
  }
  ~TreeMac() { fs::remove_all(dir_); }
  const std::string& dir() const { return dir_; }
  void Write(const std::string& mac, const std::string& data) const {
    fs::create_directories(fs::path(dir_ + mac).parent_path());
    std::ofstream(dir_ + mac, std::ios::binary) << data;
  }

 private:
  std::string dir_;
};

std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// 300 programs running as root, each its own file; codesign takes 20 ms a call, so only the
// checker's 8 slots keep the collector near 300 × 20 ms / 8 = 0.75 s.
void BM_RootProcesses300SlowCodesign(benchmark::State& state) {
  TreeMac mac("rootprocs");
  auto run = std::make_shared<testing::FakeRunner>();
  std::string ps;
  for (int i = 0; i < 300; i++) {
    std::string prog = "/usr/libexec/daemon" + std::to_string(i);
    mac.Write(prog, std::string(16 << 10, static_cast<char>('a' + i % 26)));
    ps += fmt::format("{:5} {:5} {:5} Mon Mar  3 08:00:{:02} 2025     {}\n", i + 100, 1, 0, i % 60,
                      prog);
    run->Set("/usr/bin/codesign -dv --verbose=4 " + prog, "", 0,
             "Authority=Software Signing\nAuthority=Apple Code Signing Certification Authority\n"
             "Authority=Apple Root CA\nTeamIdentifier=not set\n");
  }
  run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=", ps);
  std::atomic<int> running{0}, most{0};
  run->on_run = [&](const sysexec::FakeRunner::Call& c) {
    if (c.program != "/usr/bin/codesign") return;
    int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(20ms);
    --running;
  };
  size_t n = 0;
  for (auto _ : state) {
    // A fresh environment and checker: every process is looked at and checked again.
    Settings s;
    s.runner = run;
    s.root = mac.dir();
    s.uid = 0;
    Env env(signer::NewWithRunner(run, collect::Root(mac.dir())), s);
    n = Finalize(RootProcesses(env).Collect(Ctx::Background()).items).size();
  }
  state.counters["items"] = static_cast<double>(n);
  state.counters["codesign_at_once"] = most.load();
}
BENCHMARK(BM_RootProcesses300SlowCodesign)->Unit(benchmark::kMillisecond)->UseRealTime();

// 500 applications and 1,000 receipts, half of them from third parties with a file list.
class SoftwareMac {
 public:
  SoftwareMac() : mac_("software") {
    for (int i = 0; i < 500; i++) {
      std::string app = "/Applications/App" + std::to_string(i) + ".app";
      mac_.Write(app + "/Contents/Info.plist",
                 Plist("<key>CFBundleIdentifier</key><string>com.vendor.app" + std::to_string(i) +
                       "</string><key>CFBundleName</key><string>App " + std::to_string(i) +
                       "</string><key>CFBundleShortVersionString</key><string>1." +
                       std::to_string(i % 10) +
                       "</string><key>CFBundleExecutable</key><string>App</string>"));
    }
    for (int i = 0; i < 1000; i++) {
      bool apple = i % 2 == 0;
      std::string id = (apple ? "com.apple.pkg.Payload" : "com.vendor.pkg") + std::to_string(i);
      mac_.Write("/var/db/receipts/" + id + ".plist",
                 Plist("<key>PackageIdentifier</key><string>" + id +
                       "</string><key>PackageVersion</key><string>2.0</string>"
                       "<key>InstallDate</key><date>2025-03-14T09:26:53Z</date>"
                       "<key>InstallProcessName</key><string>installer</string>"));
      if (!apple) {
        std::string app = "App" + std::to_string(i % 500) + ".app";
        run_->Set("/usr/bin/lsbom -s -f /var/db/receipts/" + id + ".bom",
                  "./Applications/" + app + "\n./Applications/" + app +
                      "/Contents/Info.plist\n./Library/LaunchDaemons/" + id +
                      ".plist\n./usr/local/bin/tool" + std::to_string(i) + "\n");
      }
    }
    run_->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\nroot 0\n");
    run_->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\nroot /var/root\n");
    run_->Set("/usr/bin/dscl . -list /Users IsHidden", "");
  }
  std::unique_ptr<Env> MakeEnv(Clock clock = nullptr) const {
    Settings s;
    s.runner = run_;
    s.root = mac_.dir();
    s.uid = 0;
    s.clock = std::move(clock);
    return std::make_unique<Env>(nullptr, s);
  }

 private:
  TreeMac mac_;
  std::shared_ptr<testing::FakeRunner> run_ = std::make_shared<testing::FakeRunner>();
};

void BM_Software500Apps1000ReceiptsCold(benchmark::State& state) {
  SoftwareMac mac;
  size_t n = 0;
  for (auto _ : state) {
    auto env = mac.MakeEnv();  // empty caches: every bundle and receipt is read
    n = Finalize(Software(*env).Collect(Ctx::Background()).items).size();
  }
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_Software500Apps1000ReceiptsCold)->Unit(benchmark::kMillisecond);

void BM_Software500Apps1000ReceiptsWarm(benchmark::State& state) {
  SoftwareMac mac;
  // Within the indexes' lifetimes (60 s and 300 s): only the items are made again.
  auto env = mac.MakeEnv([] { return std::chrono::steady_clock::time_point(1h); });
  Software sw(*env);
  sw.Collect(Ctx::Background());
  for (auto _ : state) benchmark::DoNotOptimize(sw.Collect(Ctx::Background()));
}
BENCHMARK(BM_Software500Apps1000ReceiptsWarm)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::collect::darwin
