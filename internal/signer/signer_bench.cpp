// The checker's throughput against a slow codesign: 8 checks at a time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/signer/signer.h"

namespace corvane::signer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SlowCodesign : public sysexec::Runner {
 public:
  sysexec::Output Run(const Ctx& ctx, Duration, const std::string&,
                      const std::vector<std::string>& args) override {
    ctx.Wait(50ms);
    sysexec::Output o;
    o.err = args.back() + ": code object is not signed at all\n";
    o.code = 1;
    o.error = Error(ErrorCode::kExit, "/usr/bin/codesign: exit 1", 1);
    return o;
  }
};

void BM_Signer200Targets(benchmark::State& state) {
  fs::path dir = "/tmp/corvane_signer_bench_" + std::to_string(::getpid());
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < 200; i++) {
    paths.push_back((dir / ("t" + std::to_string(i))).string());
    std::ofstream(paths.back()) << i;
  }
  for (auto _ : state) {
    Darwin d(std::make_shared<SlowCodesign>());  // an empty cache each time
    std::vector<std::jthread> callers;
    for (const auto& p : paths) callers.emplace_back([&d, &p] { d.Check(Ctx::Background(), p); });
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_Signer200Targets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace corvane::signer
