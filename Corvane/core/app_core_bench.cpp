// Decoding the daemon's biggest replies, and the round trip of "status" through the socket
// link against the real daemon.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <memory>

#include "Corvane/core/mock_data.h"
#include "Corvane/core/real_daemon_test.h"
#include "Corvane/core/socket_daemon.h"

namespace corvane::app {
namespace {

// A reply as the daemon writes it: n copies of the scenario's pending alarm (three items).
std::string alertsReply(int n) {
  MockData d{QDateTime::currentDateTimeUtc(), "mac"};
  std::vector<Alert> list(static_cast<size_t>(n), d.pendingAlert());
  for (int i = 0; i < n; ++i) list[static_cast<size_t>(i)].id = std::to_string(i);
  return encodeRecord(list);
}

std::string inventoryReply(int n) {
  MockData d{QDateTime::currentDateTimeUtc(), "mac"};
  std::vector<InventoryEntry> all;
  for (const auto& [cat, list] : d.inventory()) all.insert(all.end(), list.begin(), list.end());
  std::vector<InventoryEntry> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(all[static_cast<size_t>(i) % all.size()]);
    out.back().item.key += std::to_string(i);
  }
  return encodeRecord(out);
}

void BM_DecodeAlerts500(benchmark::State& state) {
  std::string reply = alertsReply(500);
  for (auto _ : state) {
    auto r = decodeRecord<std::vector<Alert>>(reply);
    if (!r || r->size() != 500) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_DecodeAlerts500)->Unit(benchmark::kMillisecond);

void BM_DecodeInventory2000(benchmark::State& state) {
  std::string reply = inventoryReply(2000);
  for (auto _ : state) {
    auto r = decodeRecord<std::vector<InventoryEntry>>(reply);
    if (!r || r->size() != 2000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_DecodeInventory2000)->Unit(benchmark::kMillisecond);

// The reply line through the framing as well: what one receive-to-record costs. Each iteration
// also decodes the bare result once, so x_parse, framed over bare (medians), sees the machine's
// swings on both alike.
void BM_FrameAndDecodeInventory2000(benchmark::State& state) {
  const std::string reply = inventoryReply(2000);
  const std::string line = "{\"id\":7,\"result\":" + reply + "}\n";
  auto ms = [](std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
  };
  std::vector<double> framed, bare;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    NDJSON::LineBuffer b;
    std::vector<std::string> lines;
    for (size_t at = 0; at < line.size(); at += 65536) {
      auto got = b.append(std::string_view(line).substr(at, 65536));
      lines.insert(lines.end(), got.begin(), got.end());
    }
    auto in = NDJSON::decode(lines.at(0));
    auto r = decodeRecord<std::vector<InventoryEntry>>(*std::get<NDJSON::Response>(*in).result);
    framed.push_back(ms(t0));
    if (!r || r->size() != 2000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
    t0 = std::chrono::steady_clock::now();
    auto alone = decodeRecord<std::vector<InventoryEntry>>(reply);
    bare.push_back(ms(t0));
    benchmark::DoNotOptimize(alone);
  }
  std::sort(framed.begin(), framed.end());
  std::sort(bare.begin(), bare.end());
  state.counters["framed_ms"] = framed[framed.size() / 2];
  state.counters["parse_ms"] = bare[bare.size() / 2];
  state.counters["x_parse"] = framed[framed.size() / 2] / bare[bare.size() / 2];
}
BENCHMARK(BM_FrameAndDecodeInventory2000)->Unit(benchmark::kMillisecond);

void BM_StatusRoundTripRealDaemon(benchmark::State& state) {
  testing::RealDaemon daemon;
  if (!daemon.start()) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  SocketDaemon link(daemon.socketPath());
  QEventLoop loop;
  link.onLink = [&](const LinkState& s) {
    if (s.isConnected()) loop.quit();
  };
  link.start();
  loop.exec();
  for (auto _ : state) {
    bool ok = false;
    link.request<DaemonStatus>("status", std::nullopt, 20, [&](Result<DaemonStatus> r) {
      ok = r.has_value();
      loop.quit();
    });
    loop.exec();
    if (!ok) state.SkipWithError("status failed");
  }
  link.stop();
}
BENCHMARK(BM_StatusRoundTripRealDaemon)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace corvane::app

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
