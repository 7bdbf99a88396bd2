// Catalog detection as every scan runs it: 500 applications, 1,000 processes, 2,000 sockets.
#include <benchmark/benchmark.h>

#include "internal/base/strings.h"
#include "internal/collect/darwin/management.h"
#include "internal/collect/darwin/remote.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

// A Mac whose caches never expire, so that each iteration measures a warm scan.
struct BusyMac {
  testing::TempRoot root;
  std::shared_ptr<testing::FakeRunner> run = std::make_shared<testing::FakeRunner>();
  std::vector<std::shared_ptr<Collector>> collectors;

  BusyMac() {
    run->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\n");
    run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann /Users/ann\n");
    run->Set("/usr/bin/dscl . -list /Users IsHidden", "");
    run->Set("/usr/bin/profiles status -type enrollment", "MDM enrollment: No\n");
    run->Set("/usr/bin/profiles list -all", "");
    for (int i = 0; i < 500; i++) {
      // A few of them are catalog products; the rest only look alike.
      std::string id = i % 100 == 0   ? "com.teamviewer.TeamViewer"
                       : i % 100 == 1 ? "com.philandro.anydesk"
                                      : fmt::format("com.vendor{}.teamviewer.app", i);
      std::string app = fmt::format("/Applications/App {:03}.app", i);
      root.write(app + "/Contents/Info.plist",
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                 "<key>CFBundleIdentifier</key><string>" +
                     id +
                     "</string><key>CFBundleExecutable</key><string>x</string></dict></plist>");
    }
    for (int i = 0; i < 100; i++) {
      root.write(fmt::format("/Library/LaunchDaemons/com.vendor{}.agent.plist", i),
                 fmt::format("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key>"
                             "<string>com.vendor{}.agent</string></dict></plist>",
                             i));
    }
    std::string ps;
    for (int i = 0; i < 1000; i++) {
      std::string cmd =
          i % 250 == 0 ? "/Applications/App 000.app/Contents/MacOS/TeamViewer"
          : i % 3 == 0 ? fmt::format("/usr/libexec/daemon{}", i)
                       : fmt::format("/Applications/App {:03}.app/Contents/MacOS/x{}", i % 500, i);
      ps += fmt::format("{:5} 1 501 Mon Mar  3 08:00:01 2025 {}\n", 1000 + i, cmd);
    }
    run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=", ps);
    std::string netstat = "Active Internet connections (including servers)\n";
    for (int i = 0; i < 2000; i++) {
      int pid = 1000 + i % 1000;
      if (i % 10 == 0) {
        netstat += testing::NetstatLine("tcp4", fmt::format("*.{}", 20000 + i), "*.*", "LISTEN",
                                        fmt::format("proc:{}", pid));
      } else {
        netstat += testing::NetstatLine("tcp4", fmt::format("192.168.1.20.{}", 40000 + i),
                                        fmt::format("203.0.113.{}.443", i % 250), "ESTABLISHED",
                                        fmt::format("proc:{}", pid));
      }
    }
    run->Set("/usr/sbin/netstat -anv", netstat);
    const auto start = std::chrono::steady_clock::now();
    collectors = Collectors(nullptr, {WithRunner(run), WithRoot(root.dir()), WithUID(0),
                                      WithClock([start] { return start; })});
  }

  size_t Scan() {
    size_t n = 0;
    for (const auto& c : collectors) {
      if (c->Name() == "management" || c->Name() == "remote") {
        n += c->Collect(Ctx::Background()).items.size();
      }
    }
    return n;
  }
};

void BM_CatalogDetectionWarm(benchmark::State& state) {
  BusyMac mac;
  mac.Scan();  // loads the caches
  for (auto _ : state) benchmark::DoNotOptimize(mac.Scan());
}
BENCHMARK(BM_CatalogDetectionWarm)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::collect::darwin
