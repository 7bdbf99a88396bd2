#include <benchmark/benchmark.h>

#include "internal/inventory/inventory.h"

namespace corvane::inventory {
namespace {

Item Sample(int i) {
  Item it;
  it.kind = "launch_daemon";
  it.key = "launch_daemon:/Library/LaunchDaemons/com.example.agent" + std::to_string(i) + ".plist";
  it.name = "com.example.agent" + std::to_string(i);
  it.path = "/Library/LaunchDaemons/com.example.agent" + std::to_string(i) + ".plist";
  it.target = "/Library/Application Support/Example/agent";
  it.signer = {"signed", "Developer ID Application: Example Inc (ABCDE12345)", "ABCDE12345", false,
               true};
  it.sha256 = std::string(64, 'c');
  it.meta = {{"label", it.name},
             {"run_at_load", "true"},
             {"keep_alive", "true"},
             {"program_arguments", "/Library/Application Support/Example/agent,--daemon"}};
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
