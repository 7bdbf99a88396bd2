// Every collector of the daemon, as the agent runs them one after another, on the daemon
// benchmark's Mac: the sample simulated Mac with 2,000 extra launch daemons. Warm: the first run
// fills the hash and signature caches and the lists' snapshots. cpu_ms counts every thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "internal/base/context.h"
#include "internal/platform/bench_mac.h"
#include "internal/platform/platform.h"
#include "internal/signer/signer.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// The daemon benchmark's tree.
class JobsMac {
 public:
  JobsMac() {
    root_ = fs::temp_directory_path() / ("corvane_bench_platform_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    MakeBenchMac(CORVANE_SOURCE_DIR, root_, 2000);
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
  Mac m = MacOf(*options);
  auto list = Collectors(m, signer::NewWithRunner(m.runner, m.root), {}, *options);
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
