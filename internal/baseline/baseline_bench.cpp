#include <benchmark/benchmark.h>

#include "internal/baseline/baseline.h"
#include "internal/inventory/testing.h"

namespace {

using corvane::inventory::Item;

Item MakeItem(int i) {
  std::string n = std::to_string(i);
  Item it = corvane::inventory::testing::MakeItem(
      "launch_agent", "/Library/LaunchAgents/com.example." + n + ".plist",
      "TEAM" + std::to_string(i % 50));
  it.name = "com.example." + n;
  it.path = "/Library/LaunchAgents/com.example." + n + ".plist";
  it.target = "/usr/local/bin/example" + n;
  it.sha256 = std::string(64, 'a');
  it.meta = {{"label", it.name}, {"run_at_load", "true"}, {"pid", n}, {"arguments", "--flag"}};
  return it;
}

// 10,000 reference items against 10,000 current ones, 5 % of them changed.
void BM_Diff10k(benchmark::State& state) {
  std::vector<Item> ref, cur;
  for (int i = 0; i < 10000; ++i) {
    ref.push_back(MakeItem(i));
    Item c = MakeItem(i);
    c.meta["pid"] = "9";  // volatile: no change
    if (i % 20 == 0) {
      c.sha256 = std::string(64, 'b');
      c.meta["arguments"] = "--other";
    }
    cur.push_back(std::move(c));
  }
  auto reference = corvane::baseline::Index(ref);
  size_t changes = 0;
  for (auto _ : state) {
    auto cs = corvane::baseline::Diff(reference, cur);
    changes = cs.size();
    benchmark::DoNotOptimize(cs);
  }
  state.counters["changes"] = static_cast<double>(changes);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Diff10k)->Unit(benchmark::kMillisecond);

}  // namespace
