#include <benchmark/benchmark.h>

#include "internal/rules/fake_history.h"
#include "internal/rules/rules.h"

namespace {

using corvane::inventory::Item;
using namespace corvane::rules;

Item Agent(int i) {
  Item it;
  it.kind = i % 3 == 0 ? "launch_daemon" : (i % 3 == 1 ? "launch_agent" : "listen_port");
  it.key = it.kind + ":/Library/X/com.example." + std::to_string(i);
  it.name = "com.example." + std::to_string(i);
  it.path = "/Library/X/com.example." + std::to_string(i) + ".plist";
  it.target = "/usr/local/bin/example" + std::to_string(i);
  it.signer.status = "signed";
  it.signer.team_id = "TEAM" + std::to_string(i % 7);
  it.sha256 = std::string(64, 'c');
  it.source = "pkg:com.example." + std::to_string(i % 10);
  it.meta = {{"label", it.name},
             {"run_at_load", "true"},
             {"address", "*"},
             {"port", std::to_string(8000 + i)},
             {"proto", "tcp"}};
  return it;
}

// Evaluate of 200 added items against a history of 2,000 stored alerts; time per change.
void BM_EvaluatePerChange(benchmark::State& state) {
  const int n = 200;
  std::vector<Item> items;
  for (int i = 0; i < n; ++i) items.push_back(Agent(i));
  auto changes = corvane::baseline::Diff({}, items);
  Engine e = New(Options{"mac", {}, {}, {"Apple"}, {"/opt/homebrew/"}, {}});
  const corvane::Time now = corvane::Time::Date(2024, 5, 2, 9);
  e.Now = [now] { return now; };
  FakeHistory h;
  for (int i = 0; i < 2000; ++i) {
    Outcome o;
    o.alert.id = std::to_string(i);
    o.alert.rule = "ID2";
    o.alert.level = "summary";
    o.alert.at = now.Add(-std::chrono::hours(i % 48));
    o.alert.items = std::vector<Item>{Agent(10000 + i)};
    h.Save(o);
  }
  for (auto _ : state) {
    auto r = e.Evaluate(changes, {}, &h);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EvaluatePerChange)->Unit(benchmark::kMillisecond);

}  // namespace
