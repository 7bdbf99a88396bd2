#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "internal/inventory/testing.h"
#include "internal/store/store.h"
#include "internal/store/vfs.h"

namespace corvane::store {
namespace {

namespace fs = std::filesystem;
using inventory::Item;

Item Sample(int i, int version = 0) {
  Item it = inventory::testing::MakeLaunchDaemon(i);
  it.sha256 = std::string(64, static_cast<char>('a' + version % 6));
  return it;
}

std::vector<Item> Samples(int n) {
  std::vector<Item> v;
  v.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v.push_back(Sample(i));
  return v;
}

Json AlertPayload(int i) {
  return Json{{"id", fmt::format("{:016x}", i)},
              {"rule", "ID3"},
              {"level", "alert"},
              {"items", {Sample(i).key}},
              {"notify", true}};
}

// A fresh data folder, removed at the end of the benchmark.
class Folder {
 public:
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "store_bench.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string db() const { return path_ + "/corvane.db"; }

 private:
  std::string path_;
};

std::unique_ptr<Store> OpenOrDie(const std::string& dir) {
  auto s = Store::Open(dir);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().text.c_str());
    std::abort();
  }
  return std::move(*s);
}

// Fills tables with one transaction on a connection of its own, much faster than one commit
// per row; the rows are those the store itself would write.
void Bulk(const std::string& db_path, const std::function<void(sqlite3*)>& fill) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  fill(db);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BindText(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// The floor for ReplaceItems: the store's own statement over the previous scan's rows, each row
// already encoded, in one transaction on a connection of the store's settings and file layer.
// Emptying the table and inserting every row again costs more than the store's rewrite in place,
// so it was no floor. The rows go in key order, the table's.
class BareFloor {
 public:
  explicit BareFloor(int n) {
    OpenOrDie(f_.path()).reset();
    const Time first = Time::Date(2026, 3, 1, 8, 0, 0);
    first_ = ts(first);
    for (const Item& it : Samples(n)) {
      Item stored = it;
      stored.first_seen = first;
      rows_.push_back({it.key, it.kind, std::string(inventory::CategoryOf(it.kind)),
                       inventory::EncodeItem(stored)});
    }
    // In key order, the table's: each page of it is met once.
    std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    sqlite3_open_v2(f_.db().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                    sql::GatheringVfs());
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA mmap_size=0",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO items (key, kind, category, data, first_seen, last_seen) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (key) DO UPDATE SET "
                       "kind = excluded.kind, category = excluded.category, "
                       "data = excluded.data, first_seen = excluded.first_seen, "
                       "last_seen = excluded.last_seen",
                       -1, &upsert_, nullptr);
    Run();  // the previous scan's rows
  }
  ~BareFloor() {
    sqlite3_finalize(upsert_);
    sqlite3_close(db_);
  }

  // One scan's rows written; the wall time, in ms.
  double Run() {
    auto t0 = std::chrono::steady_clock::now();
    const std::string seen =
        ts(Time::Date(2026, 3, 1, 8, 0, 0).Add(std::chrono::seconds(++scans_)));
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const Row& r : rows_) {
      BindText(upsert_, 1, r.key);
      BindText(upsert_, 2, r.kind);
      BindText(upsert_, 3, r.category);
      BindText(upsert_, 4, r.data);
      BindText(upsert_, 5, first_);
      BindText(upsert_, 6, seen);
      sqlite3_step(upsert_);
      sqlite3_reset(upsert_);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  struct Row {
    std::string key, kind, category, data;
  };
  Folder f_;
  std::string first_;
  std::vector<Row> rows_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  int scans_ = 0;
};

void BM_BareUpsert(benchmark::State& state) {
  BareFloor bare(static_cast<int>(state.range(0)));
  for (auto _ : state) bare.Run();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareUpsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A scan's store of every item over the previous scan's rows. Each iteration also writes the
// bare floor once, so the machine's swings fall on both alike; x_bare is the median of the
// store's times over the floor's (wall clock, both).
void BM_ReplaceItems(benchmark::State& state) {
  Folder f;
  auto store = OpenOrDie(f.path());
  const int n = static_cast<int>(state.range(0));
  auto items = Samples(n);
  (void)store->ReplaceItems(items);
  BareFloor bare(n);
  std::vector<double> ours, floor;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Item> batch = items;  // the scan hands its own list over
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    auto r = store->ReplaceItems(std::move(batch));
    ours.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().text.c_str());
    state.PauseTiming();
    r = {};
    floor.push_back(bare.Run());
    state.ResumeTiming();
  }
  state.counters["store_ms"] = Median(ours);
  state.counters["bare_ms"] = Median(floor);
  state.counters["x_bare"] = Median(ours) / Median(floor);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplaceItems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A warm scan's store of 2,000 items that all came back unchanged, as the agent tells it: only
// last_seen moves, in every row.
void BM_ReplaceUnchanged(benchmark::State& state) {
  Folder f;
  auto store = OpenOrDie(f.path());
  const int n = static_cast<int>(state.range(0));
  auto items = Samples(n);
  if (!store->SetBaseline(items)) state.SkipWithError("SetBaseline failed");
  auto r = store->ReplaceItems(items, {});
  if (!r) state.SkipWithError(r.error().text.c_str());
  Store::ItemHints hints{r->generation, std::vector<bool>(items.size(), true)};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Item> batch = std::move(r->items);
    state.ResumeTiming();
    r = store->ReplaceItems(std::move(batch), hints);
    if (!r) {
      state.SkipWithError(r.error().text.c_str());
      break;
    }
    hints.generation = r->generation;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplaceUnchanged)->Arg(2000)->Unit(benchmark::kMillisecond);

// Each change hashes the reference's digest text again from its row on and signs again, so the
// cost still grows with the reference's size.
void BM_AddToBaseline(benchmark::State& state) {
  Folder f;
  auto store = OpenOrDie(f.path());
  const int n = static_cast<int>(state.range(0));
  if (!store->SetBaseline(Samples(n))) state.SkipWithError("SetBaseline failed");
  int i = 0;
  for (auto _ : state) {
    auto r = store->AddToBaseline("approved", Sample(i % n, i + 1));
    if (!r) state.SkipWithError(r.error().text.c_str());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddToBaseline)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// K accepted updates of one scan on a 10k reference: one transaction, one digest, one signature.
void BM_AddManyToBaseline(benchmark::State& state) {
  Folder f;
  auto store = OpenOrDie(f.path());
  const int n = 10000;
  const int k = static_cast<int>(state.range(0));
  if (!store->SetBaseline(Samples(n))) state.SkipWithError("SetBaseline failed");
  int round = 0;
  for (auto _ : state) {
    ++round;
    std::vector<Item> batch;
    for (int i = 0; i < k; ++i) batch.push_back(Sample((i * 97) % n, round));
    auto r = store->AddManyToBaseline("update", batch);
    if (!r) state.SkipWithError(r.error().text.c_str());
  }
  state.SetItemsProcessed(state.iterations() * k);
}
BENCHMARK(BM_AddManyToBaseline)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_VerifyBaseline(benchmark::State& state) {
  Folder f;
  auto store = OpenOrDie(f.path());
  if (!store->SetBaseline(Samples(static_cast<int>(state.range(0))))) {
    state.SkipWithError("SetBaseline failed");
  }
  for (auto _ : state) {
    auto r = store->VerifyBaseline();
    if (!r) state.SkipWithError(r.error().text.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VerifyBaseline)->Arg(10000)->Unit(benchmark::kMillisecond);

// One transaction and one commit (with the write-ahead log synced) per entry.
void BM_JournalAppend(benchmark::State& state) {
  Folder f;
  auto store = OpenOrDie(f.path());
  int i = 0;
  for (auto _ : state) {
    auto r = store->Journal("alert", AlertPayload(i++));
    if (!r) state.SkipWithError(r.error().text.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalAppend)->Unit(benchmark::kMicrosecond);

void BM_VerifyJournal(benchmark::State& state) {
  Folder f;
  OpenOrDie(f.path()).reset();
  const int n = static_cast<int>(state.range(0));
  Bulk(f.db(), [&](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO journal VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &st, nullptr);
    std::string prev(kGenesisHash);
    Time t = Time::Date(2026, 3, 1, 8, 0, 0);
    for (int i = 1; i <= n; ++i) {
      std::string at = ts(t.Add(std::chrono::milliseconds(i * 137)));
      std::string data = DumpJSON(AlertPayload(i));
      std::string hash = journalHash(prev, i, at, "alert", data);
      sqlite3_bind_int64(st, 1, i);
      BindText(st, 2, at);
      BindText(st, 3, "alert");
      BindText(st, 4, data);
      BindText(st, 5, prev);
      BindText(st, 6, hash);
      sqlite3_step(st);
      sqlite3_reset(st);
      prev = hash;
    }
    sqlite3_finalize(st);
  });
  auto store = OpenOrDie(f.path());
  for (auto _ : state) {
    auto r = store->VerifyJournal();
    if (!r) state.SkipWithError(r.error().text.c_str());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VerifyJournal)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Alerts500(benchmark::State& state) {
  Folder f;
  OpenOrDie(f.path()).reset();
  const int n = static_cast<int>(state.range(0));
  Bulk(f.db(), [&](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO alerts (id, rule, level, status, at, nonce, data) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       -1, &st, nullptr);
    Time t = Time::Date(2026, 3, 1, 8, 0, 0);
    for (int i = 0; i < n; ++i) {
      inventory::Alert a;
      a.id = fmt::format("{:016x}", i * 7919);
      a.rule = "ID3";
      a.level = i % 10 ? "alert" : "alarm";
      a.title = "Nouvel élément de démarrage";
      a.summary = "Un programme se lance désormais au démarrage du Mac.";
      a.items = std::vector<Item>{Sample(i)};
      a.at = t.Add(std::chrono::milliseconds(i * 250));
      a.status = i % 3 ? "approved" : "open";
      a.nonce = fmt::format("{:016x}", i);
      BindText(st, 1, a.id);
      BindText(st, 2, a.rule);
      BindText(st, 3, a.level);
      BindText(st, 4, a.status);
      BindText(st, 5, ts(a.at));
      BindText(st, 6, a.nonce);
      BindText(st, 7, inventory::EncodeAlert(a));
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  });
  auto store = OpenOrDie(f.path());
  const std::string status = state.range(1) ? "open" : "";
  for (auto _ : state) {
    auto r = store->Alerts(status, 500);
    if (!r || r->size() != 500) state.SkipWithError("Alerts failed");
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_Alerts500)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::store
