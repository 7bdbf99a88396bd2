#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "internal/agent/agent.h"
#include "internal/base/crypto.h"
#include "internal/evidence/evidence.h"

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

// Peak resident memory of this process so far, in bytes.
double PeakRSS() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024;
}

// A store the size of a busy year: 10,000 items, 5,000 alerts, 50,000 journal entries.
struct BigStore {
  std::filesystem::path dir;
  std::unique_ptr<store::Store> st;
  std::shared_ptr<ListCollector> col = std::make_shared<ListCollector>();
  std::unique_ptr<Agent> agent;

  BigStore() {
    dir = std::filesystem::temp_directory_path() / ("corvane-bench-" + RandomHex(4));
    st = std::move(*store::Store::Open(dir.string()));
    for (int i = 0; i < 10000; ++i) col->items.push_back(Sample(i));
    AgentOptions o;
    o.config = config::Default();
    o.config.device_name = "bench";
    o.config.channels.native = false;
    o.store = st.get();
    o.collectors = {col};
    o.data_dir = dir.string();
    o.logf = [](const std::string&) {};
    agent = std::move(*Agent::New(std::move(o)));
    (void)agent->Baseline(Ctx::Background(), false);
    for (int i = 0; i < 5000; ++i) {
      inventory::Alert a;
      a.id = RandomHex(8);
      a.rule = "ID1";
      a.level = "alarm";
      a.title = "Nouveau service système ou aide privilégiée : item" + std::to_string(i);
      a.summary = "Quoi : /Library/Example/item" + std::to_string(i) + "\nPourquoi : test";
      a.items = std::vector<inventory::Item>{col->items[static_cast<size_t>(i)]};
      a.at = Time::Now();
      a.status = "open";
      (void)st->SaveAlert(a);
    }
    for (int i = 0; i < 50000; ++i) {
      (void)st->Journal("alert", Json{{"id", RandomHex(8)},
                                      {"rule", "ID1"},
                                      {"level", "alarm"},
                                      {"items", Json::array({"launch_agent:/Library/x"})},
                                      {"notify", true}});
    }
  }
  ~BigStore() {
    agent.reset();
    st.reset();
    std::filesystem::remove_all(dir);
  }
};

BigStore& Big() {
  static BigStore* b = new BigStore();
  return *b;
}

// The whole export: a fresh collection of the 10,000 items, every table read and encoded,
// the read-me, the checksum list and its signature.
void BM_Export(benchmark::State& state) {
  BigStore& b = Big();
  const double rss_before = PeakRSS();
  size_t bytes = 0;
  for (auto _ : state) {
    auto bundle = b.agent->Export(Ctx::Background());
    bytes = 0;
    for (const auto& [name, data] : bundle->files) bytes += data.size();
    // The reply as it travels: Base64 in one JSON line.
    std::string line = DumpJSON(ipc::ToJSON(*bundle));
    state.counters["reply_MB"] = static_cast<double>(line.size()) / 1e6;
  }
  state.counters["bundle_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_MB"] = PeakRSS() / 1e6;
  state.counters["peak_growth_MB"] = (PeakRSS() - rss_before) / 1e6;
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(3);

// verify-export on the folder of that export.
void BM_VerifyExport(benchmark::State& state) {
  BigStore& b = Big();
  auto bundle = b.agent->Export(Ctx::Background());
  auto out = b.dir / "export";
  (void)evidence::WriteExport(out.string(), bundle->files);
  for (auto _ : state) {
    auto v = evidence::Verify(out.string());
    if (!v) state.SkipWithError(v.error().text.c_str());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_VerifyExport)->Unit(benchmark::kMillisecond);

// Approving an alert of k items at 10,000 items, beside its floor in the same run: the same k
// items added to the reference in one transaction.
void BM_ApproveManyItems(benchmark::State& state) {
  BigStore& b = Big();
  const size_t k = static_cast<size_t>(state.range(0));
  std::vector<inventory::Item> items(b.col->items.begin(),
                                     b.col->items.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<double> approve, floor, ratio;
  for (auto _ : state) {
    inventory::Alert a;
    a.id = RandomHex(8);
    a.rule = "ID22";
    a.level = "alarm";
    a.title = "burst";
    a.items = items;
    a.at = Time::Now();
    a.status = "open";
    if (!b.st->SaveAlert(a)) {
      state.SkipWithError("alert not saved");
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto r = b.agent->Act(Ctx::Background(), a.id, "approve", "local:uid=0");
    auto t1 = std::chrono::steady_clock::now();
    auto f = b.st->AddManyToBaseline(store::kSourceApproved, items);
    auto t2 = std::chrono::steady_clock::now();
    if (!r || !f) {
      state.SkipWithError("approval failed");
      return;
    }
    approve.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    floor.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    ratio.push_back(approve.back() / floor.back());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  auto spread = [&](const std::string& name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    state.counters[name + "_min"] = v.front();
    state.counters[name + "_med"] = v[v.size() / 2];
    state.counters[name + "_max"] = v.back();
  };
  spread("approve_ms", approve);
  spread("add_many_ms", floor);
  spread("ratio", ratio);
}
BENCHMARK(BM_ApproveManyItems)
    ->Arg(1)
    ->Arg(204)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::agent
