#include <benchmark/benchmark.h>

#include "internal/inventory/inventory.h"
#include "internal/inventory/testing.h"

namespace corvane::inventory {
namespace {

Item Sample(int i) {
  Item it = testing::MakeLaunchDaemon(i);
  it.sha256 = std::string(64, 'c');
  it.first_seen = Time::Date(2026, 1, 2, 3, 4, 5);
  return it;
}

void BM_ItemEncode(benchmark::State& state) {
  Item it = Sample(1);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = EncodeItem(it);
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ItemEncode);

void BM_ItemDecode(benchmark::State& state) {
  std::string text = EncodeItem(Sample(1));
  for (auto _ : state) {
    auto it = ParseItem(text);
    benchmark::DoNotOptimize(it);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ItemDecode);

}  // namespace
}  // namespace corvane::inventory
