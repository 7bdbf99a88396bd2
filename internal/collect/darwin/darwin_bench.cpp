// Hashing, the table parsers and the persistence collector at realistic sizes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "internal/collect/darwin/persistence.h"
#include "internal/collect/darwin/plist.h"
#include "internal/collect/darwin/testutil.h"
#include "internal/signer/signer.h"

namespace corvane::collect::darwin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string& BigFile() {
  static const std::string path = [] {
    std::string p = "/tmp/corvane_bench_256mib_" + std::to_string(::getpid());
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (int i = 0; i < 256; i++)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    std::atexit(
        [] { std::remove(("/tmp/corvane_bench_256mib_" + std::to_string(::getpid())).c_str()); });
    return p;
  }();
  return path;
}

std::unique_ptr<Env> RealEnv() {
  Settings s;
  s.runner = std::make_shared<testing::FakeRunner>();
  s.uid = 0;
  return std::make_unique<Env>(nullptr, s);
}

void BM_Sha256File256MiB(benchmark::State& state) {
  const std::string& p = BigFile();
  for (auto _ : state) {
    auto e = RealEnv();  // a fresh cache each time
    benchmark::DoNotOptimize(e->hashes.Sha256File(p));
  }
  state.SetBytesProcessed(state.iterations() * (256ll << 20));
}
BENCHMARK(BM_Sha256File256MiB)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_OpensslDgst256MiB(benchmark::State& state) {
  const std::string cmd = "openssl dgst -sha256 " + BigFile() + " > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("openssl failed");
  }
  state.SetBytesProcessed(state.iterations() * (256ll << 20));
}
BENCHMARK(BM_OpensslDgst256MiB)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_HashCacheHit(benchmark::State& state) {
  std::string p = "/tmp/corvane_bench_small_" + std::to_string(::getpid());
  std::ofstream(p) << "small file";
  auto e = RealEnv();
  e->hashes.Sha256File(p);
  for (auto _ : state) benchmark::DoNotOptimize(e->hashes.Sha256File(p));
  std::remove(p.c_str());
}
BENCHMARK(BM_HashCacheHit);

void BM_ParsePS2000(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 2000; i++) {
    text += fmt::format(
        "{:5} {:5} {:5} Mon Mar  3 08:{:02}:01 2025     /Applications/App "
        "{}.app/Contents/MacOS/App {}\n",
        i + 100, 1, i % 3 == 0 ? 0 : 501, i % 60, i, i);
  }
  for (auto _ : state) benchmark::DoNotOptimize(ParsePS(text));
}
BENCHMARK(BM_ParsePS2000)->Unit(benchmark::kMicrosecond);

void BM_ParseNetstat5000(benchmark::State& state) {
  std::string text = "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)\n";
  for (int i = 0; i < 5000; i++) {
    if (i % 4 == 0) {
      text += fmt::format(
          "udp4  0  0  *.{}  *.*  0 0 786896 9216  mDNSResponder:{}  00000 00000000 "
          "0000000000000a01 00000000 00000800 1 0 000001\n",
          1000 + i, i);
    } else {
      text += fmt::format(
          "tcp4  0  0  192.168.1.20.{}  17.253.1.{}.443  ESTABLISHED  5120 20480 131072 131768  "
          "Safari Web:{}  00102 00000004 0000000000001a2b 00000080 00000800 1 0 000001\n",
          40000 + i, i % 250, i);
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(ParseNetstat(text));
}
BENCHMARK(BM_ParseNetstat5000)->Unit(benchmark::kMicrosecond);

// A simulated Mac with 500 launch items (half daemons, half agents), each with its program.
class BigMac {
 public:
  BigMac() {
    dir_ = "/tmp/corvane_bench_mac_" + std::to_string(::getpid());
    fs::remove_all(dir_);
    for (int i = 0; i < 500; i++) {
      bool daemon = i % 2 == 0;
      std::string folder = daemon ? "/Library/LaunchDaemons" : "/Users/ann/Library/LaunchAgents";
      std::string prog = "/Library/Application Support/Vendor" + std::to_string(i) + "/tool";
      Write(
          folder + "/com.vendor" + std::to_string(i) + ".plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key><string>com.vendor" +
              std::to_string(i) + "</string><key>ProgramArguments</key><array><string>" + prog +
              "</string><string>--run</string></array><key>RunAtLoad</key><true/>"
              "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict></dict></plist>");
      Write(prog, std::string(64 << 10, static_cast<char>('a' + i % 26)));
    }
    Write("/System/Library/LaunchDaemons/com.apple.x.plist", "{}");
  }
  ~BigMac() { fs::remove_all(dir_); }
  const std::string& dir() const { return dir_; }

 private:
  void Write(const std::string& mac, const std::string& data) {
    fs::create_directories(fs::path(dir_ + mac).parent_path());
    std::ofstream(dir_ + mac, std::ios::binary) << data;
  }
  std::string dir_;
};

std::shared_ptr<testing::FakeRunner> BigRunner() {
  auto run = std::make_shared<testing::FakeRunner>();
  run->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\nroot 0\n");
  run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\nroot /var/root\n");
  run->Set("/usr/bin/dscl . -list /Users IsHidden", "");
  run->Set("/usr/bin/sfltool dumpbtm", "");
  for (int i = 0; i < 500; i++) {
    run->Set("/usr/bin/codesign -dv --verbose=4 /Library/Application Support/Vendor" +
                 std::to_string(i) + "/tool",
             "", 0,
             "Authority=Developer ID Application: Vendor (T" + std::to_string(i) +
                 ")\nAuthority=Developer ID Certification Authority\nAuthority=Apple Root CA\n"
                 "Notarization Ticket=stapled\nTeamIdentifier=T" +
                 std::to_string(i) + "\n");
    run->Set("/usr/bin/codesign --verify --strict /Library/Application Support/Vendor" +
                 std::to_string(i) + "/tool",
             "");
  }
  return run;
}

std::unique_ptr<Env> BigEnv(const BigMac& mac, std::shared_ptr<testing::FakeRunner> run,
                            Clock clock) {
  Settings s;
  s.runner = run;
  s.root = mac.dir();
  s.uid = 0;
  s.clock = std::move(clock);
  return std::make_unique<Env>(signer::NewWithRunner(run, collect::Root(mac.dir())), s);
}

void BM_Persistence500Cold(benchmark::State& state) {
  BigMac mac;
  auto run = BigRunner();
  size_t n = 0;
  for (auto _ : state) {
    auto e = BigEnv(mac, run, nullptr);
    n = Finalize(Persistence(*e).Collect(Ctx::Background()).items).size();
  }
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_Persistence500Cold)->Unit(benchmark::kMillisecond);

void BM_Persistence500Warm(benchmark::State& state) {
  BigMac mac;
  auto run = BigRunner();
  // Each run is the next scheduled scan: the 3-second lists are read afresh, the hashes and
  // signatures come from their caches.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
  auto e = BigEnv(mac, run, [now] { return *now; });
  Persistence p(*e);
  p.Collect(Ctx::Background());
  for (auto _ : state) {
    *now += 60s;
    benchmark::DoNotOptimize(p.Collect(Ctx::Background()));
  }
}
BENCHMARK(BM_Persistence500Warm)->Unit(benchmark::kMillisecond);

// The launch daemons of the daemon's benchmark Mac: 2,000 of them, each with its own program in
// one folder, all signed by a Developer ID.
class BenchMac {
 public:
  static constexpr int kJobs = 2000;
  BenchMac() {
    dir_ = "/tmp/corvane_bench_jobs_" + std::to_string(::getpid());
    fs::remove_all(dir_);
    for (int i = 0; i < kJobs; i++) {
      std::string prog = fmt::format("/Library/Application Support/Bench/job{:04d}", i);
      Write(fmt::format("/Library/LaunchDaemons/com.bench.job{:04d}.plist", i),
            fmt::format("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key>"
                        "<string>com.bench.job{:04d}</string><key>ProgramArguments</key><array>"
                        "<string>{}</string><string>--serve</string></array><key>RunAtLoad</key>"
                        "<true/><key>KeepAlive</key><true/></dict></plist>",
                        i, prog));
      Write(prog, fmt::format("#!/bin/sh\necho {}\n", i));
      run_->Set("/usr/bin/codesign -dv --verbose=4 " + prog, "", 0,
                "Authority=Developer ID Application: Vendor (T1)\nAuthority=Developer ID "
                "Certification Authority\nAuthority=Apple Root CA\nNotarization Ticket=stapled\n"
                "TeamIdentifier=T1\n");
      run_->Set("/usr/bin/codesign --verify --strict " + prog, "");
    }
    run_->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\nroot 0\n");
    run_->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\nroot /var/root\n");
    run_->Set("/usr/bin/dscl . -list /Users IsHidden", "");
    run_->Set("/usr/bin/sfltool dumpbtm", "");
  }
  ~BenchMac() { fs::remove_all(dir_); }
  const std::string& dir() const { return dir_; }
  std::shared_ptr<testing::FakeRunner> runner() const { return run_; }

 private:
  void Write(const std::string& mac, const std::string& data) {
    fs::create_directories(fs::path(dir_ + mac).parent_path());
    std::ofstream(dir_ + mac, std::ios::binary) << data;
  }
  std::string dir_;
  std::shared_ptr<testing::FakeRunner> run_ = std::make_shared<testing::FakeRunner>();
};

double ProcessCpuMs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The persistence collector as the agent runs it (one pass over the files per run) on the
// 2,000 launch daemons, warm: hashes and signatures from their caches. With the clock still, the
// launch lists come from their 3-second snapshot as in back-to-back forced scans; moved on, they
// are read afresh as in a scheduled scan. cpu_ms counts every thread of the process.
void BM_Persistence2000Warm(benchmark::State& state) {
  static BenchMac mac;
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
  auto run = mac.runner();
  collect::Root root(mac.dir());
  auto list =
      Collectors(signer::NewWithRunner(run, root),
                 {WithRunner(run), WithRoot(root), WithUID(0), WithClock([now] { return *now; })});
  auto& persistence = *list.front();
  size_t n = persistence.Collect(Ctx::Background()).items.size();
  const bool fresh = state.range(0) != 0;
  double cpu = 0;
  for (auto _ : state) {
    if (fresh) *now += 60s;
    double t0 = ProcessCpuMs();
    n = persistence.Collect(Ctx::Background()).items.size();
    cpu += ProcessCpuMs() - t0;
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_Persistence2000Warm)
    ->ArgName("fresh_lists")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
double StatusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// One 3 MB text referenced 100 times by a launch agent's arguments: the memory a decode takes
// above what was resident before it, as a multiple of the file's size. The peak is reset first
// (clear_refs), so earlier benchmarks do not hide it.
void BM_DecodeSharedText(benchmark::State& state) {
  const std::string file = testing::SharedText(3'000'000, 100);
  double growth = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = StatusBytes("VmRSS");
    benchmark::DoNotOptimize(DecodePlist(file));
    growth = std::max(growth, StatusBytes("VmHWM") - before);
  }
  state.counters["peak_growth_MB"] = growth / 1e6;
  state.counters["growth_per_file_byte"] = growth / static_cast<double>(file.size());
}
BENCHMARK(BM_DecodeSharedText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::collect::darwin
