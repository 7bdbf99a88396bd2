#include <benchmark/benchmark.h>

#include <filesystem>

#include "internal/agent/agent.h"
#include "internal/base/crypto.h"

namespace corvane::agent {
namespace {

class ListCollector : public collect::Collector {
 public:
  collect::Collection Collect(const Ctx&) override { return {items, std::nullopt}; }
  std::string Name() const override { return "persistence"; }
  std::vector<inventory::Item> items;
};

inventory::Item Sample(int i) {
  inventory::Item it;
  it.kind = i % 2 ? "launch_agent" : "package";
  it.key = it.kind + ":/Library/Example/item" + std::to_string(i);
  it.name = "item" + std::to_string(i);
  it.path = "/Library/Example/item" + std::to_string(i);
  it.signer = {"signed", "Developer ID Application: Example (ABCDE12345)", "ABCDE12345", false,
               true};
  it.sha256 = Sha256Hex(it.key);
  it.meta = {{"label", it.name}, {"version", "1.0"}};
  return it;
}

// One scan of N unchanged items (collect, redact, store, diff, evaluate, emit); the last
// argument is the number of items that change on each pass, raising alerts.
void BM_ScanPipeline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int changed = static_cast<int>(state.range(1));
  auto dir = std::filesystem::temp_directory_path() / ("corvane-bench-" + RandomHex(4));
  auto st = store::Store::Open(dir.string());
  auto col = std::make_shared<ListCollector>();
  for (int i = 0; i < n; ++i) col->items.push_back(Sample(i));
  AgentOptions o;
  o.config = config::Default();
  o.config.device_name = "bench";
  o.config.channels.native = false;
  o.store = st->get();
  o.collectors = {col};
  o.data_dir = dir.string();
  o.logf = [](const std::string&) {};
  auto a = std::move(*Agent::New(std::move(o)));
  (void)a->Baseline(Ctx::Background(), false);
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < changed; ++i) {
      col->items[static_cast<size_t>(i)].signer.team_id = "OTHER" + std::to_string(round);
    }
    auto r = a->Scan(Ctx::Background());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
  a.reset();
  st->reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ScanPipeline)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({50000, 0})
    ->Args({10000, 50})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::agent
