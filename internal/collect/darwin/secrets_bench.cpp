// Content throughput of the secret scanner on one thread over 256 MiB of mixed text (prose,
// code, logs, a few planted tokens) and over the same text where no detector prefix occurs.
#include <benchmark/benchmark.h>

#include <random>

#include "internal/collect/darwin/secrets.h"

namespace corvane::collect::darwin {
namespace {

constexpr size_t kCorpus = 256u << 20;

std::string Mixed(bool tokens) {
  const char* lines[] = {
      "The quick brown fox jumps over the lazy dog while the build runs again.\n",
      "  for (int i = 0; i < n; i++) { total += values[i] * weight; }\n",
      "2026-03-01T08:15:00Z INFO scan: 42 items, 0 alerts, took 1.2s\n",
      "export PATH=/usr/local/bin:$PATH && make -j8 install\n",
      "{\"id\": 17, \"name\": \"report\", \"tags\": [\"a\", \"b\"]}\n",
  };
  std::string s;
  s.reserve(kCorpus + 256);
  std::mt19937 rng(7);
  size_t n = 0;
  while (s.size() < kCorpus) {
    s += lines[rng() % 5];
    if (tokens && ++n % 200000 == 0)
      s += "T=" + std::string("gh") + "p_" + std::string(36, 'Z') + "\n";
  }
  return s;
}

void BM_ScanMixed(benchmark::State& state) {
  static const std::string data = Mixed(true);
  auto s = NewScanner({});
  for (auto _ : state) benchmark::DoNotOptimize(s.Scan(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ScanMixed)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanNoPrefix(benchmark::State& state) {
  static const std::string data = Mixed(false);
  auto s = NewScanner({});
  for (auto _ : state) benchmark::DoNotOptimize(s.Scan(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ScanNoPrefix)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvane::collect::darwin
