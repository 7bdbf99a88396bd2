#include <benchmark/benchmark.h>

#include <string>

#include "internal/redact/redact.h"

namespace {

std::string Prose(size_t n) {
  const std::string para =
      "Le programme a été installé pour démarrer avec le Mac. The daemon scans every minute, "
      "compares the inventory with the approved reference and reports each change; sk et gh "
      "ne sont pas des jetons, ni AKIA seul, ni ghp_ court. /Library/LaunchAgents/com.x.plist\n";
  std::string s;
  while (s.size() < n) s += para;
  s.resize(n);
  return s;
}

std::string Dense(size_t n) {
  const std::string chunk =
      "key=ghp_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA, sk-ant-api03-BBBBBBBBBBBBBBBBBBBB "
      "AKIAABCDEFGHIJKLMNOP xoxb-1234567890-abcdef\n";
  std::string s;
  while (s.size() < n) s += chunk;
  s.resize(n);
  return s;
}

void BM_RedactProse(benchmark::State& state) {
  corvane::redact::TextRedactor r = corvane::redact::NewText({"corp_", "acme-"});
  std::string text = Prose(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(r.Redact(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RedactProse);

void BM_RedactTokenDense(benchmark::State& state) {
  corvane::redact::TextRedactor r = corvane::redact::NewText({"corp_", "acme-"});
  std::string text = Dense(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(r.Redact(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RedactTokenDense);

void BM_RedactShortField(benchmark::State& state) {
  corvane::redact::TextRedactor r;
  std::string text = "launch_agent:/Users/alice/Library/LaunchAgents/com.example.helper.plist";
  for (auto _ : state) benchmark::DoNotOptimize(r.Redact(text));
}
BENCHMARK(BM_RedactShortField);

}  // namespace
