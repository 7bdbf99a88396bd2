// Every collector of the daemon, as the agent runs them one after another, on the daemon
// benchmark's Mac: the sample simulated Mac with 2,000 extra launch daemons. Warm: the first run
// fills the hash and signature caches and the lists' snapshots. cpu_ms counts every thread.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/context.h"
#include "internal/platform/platform.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kBenchFolder[] = "/Library/Application Support/Bench";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The same tree as the daemon's benchmark builds.
class JobsMac {
 public:
  JobsMac() {
    root_ = fs::temp_directory_path() / ("corvane_bench_platform_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::copy(fs::path(CORVANE_SOURCE_DIR) / "examples/simmac", root_, fs::copy_options::recursive);
    fs::create_directories(root_.string() + kBenchFolder);
    for (int i = 0; i < 2000; ++i) {
      std::ofstream(root_ / fmt::format("Library/LaunchDaemons/com.bench.job{:04d}.plist", i))
          << fmt::format(
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                 "<key>Label</key>\n<string>com.bench.job{0:04d}</string>\n"
                 "<key>ProgramArguments</key>\n<array>\n\t<string>{1}/job{0:04d}</string>\n"
                 "\t<string>--serve</string>\n</array>\n<key>RunAtLoad</key>\n<true/>\n"
                 "<key>KeepAlive</key>\n<true/>\n</dict>\n</plist>\n",
                 i, kBenchFolder);
      std::ofstream(root_.string() + fmt::format("{}/job{:04d}", kBenchFolder, i))
          << "#!/bin/sh\necho " << i << "\n";
    }
    std::string yaml = ReadAll(root_ / ".sim/commands.yaml");
    std::string first = fmt::format(
        "- argv: [/usr/bin/codesign, -dv, --verbose=4, \"{}/*\"]\n"
        "  stderr_file: out/codesign-vpnd.txt\n",
        kBenchFolder);
    auto at = yaml.find("\n- argv:");
    yaml.insert(at == std::string::npos ? yaml.size() : at + 1, first);
    std::ofstream(root_ / ".sim/commands.yaml") << yaml;
  }
  ~JobsMac() { fs::remove_all(root_); }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

double ProcessCpuMs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_Collectors2000Warm(benchmark::State& state) {
  static JobsMac mac;
  auto options = SimRootOptions(mac.root());
  if (!options) {
    state.SkipWithError(options.error().text.c_str());
    return;
  }
  // A still clock: the launch lists come from their 3-second snapshot, as in back-to-back forced
  // scans, however slowly the run goes (under a profiler too).
  options->push_back(collect::darwin::WithClock(
      [] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); }));
  auto list = Collectors(std::vector<std::string>{}, *options);
  for (auto& c : list) (void)c->Collect(Ctx::Background());
  std::vector<double> each(list.size());
  double total = 0;
  size_t items = 0;
  for (auto _ : state) {
    items = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      double t0 = ProcessCpuMs();
      items += list[i]->Collect(Ctx::Background()).items.size();
      double spent = ProcessCpuMs() - t0;
      each[i] += spent;
      total += spent;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = total / n;
  for (size_t i = 0; i < list.size(); ++i) state.counters[list[i]->Name()] = each[i] / n;
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_Collectors2000Warm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::platform
