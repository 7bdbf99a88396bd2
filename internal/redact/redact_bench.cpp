#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "internal/redact/redact.h"

extern "C" char** environ;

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
BENCHMARK(BM_RedactProse)->UseRealTime();

void BM_RedactTokenDense(benchmark::State& state) {
  corvane::redact::TextRedactor r = corvane::redact::NewText({"corp_", "acme-"});
  std::string text = Dense(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(r.Redact(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RedactTokenDense)->UseRealTime();

// The yardstick: ripgrep counting the same prefixes (built-in and extra) over the same text,
// as a separate process on a file, wall clock. Skipped when rg is not installed.
void Ripgrep(benchmark::State& state, const std::string& text) {
  const char* rg = "/usr/bin/rg";
  if (::access(rg, X_OK) != 0) {
    state.SkipWithError("ripgrep (Debian package ripgrep) is not installed");
    return;
  }
  char tmpl[] = "/tmp/redact_bench.XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the corpus");
    return;
  }
  ::close(fd);
  std::vector<std::string> args = {rg, "-c", "-F"};
  const corvane::redact::TextRedactor r = corvane::redact::NewText({"corp_", "acme-"});
  for (const auto& p : r.Prefixes()) {
    args.push_back("-e");
    args.push_back(p);
  }
  args.push_back(tmpl);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, rg, &fa, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot run rg");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
  ::unlink(tmpl);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_RipgrepProse(benchmark::State& state) { Ripgrep(state, Prose(1 << 20)); }
BENCHMARK(BM_RipgrepProse)->UseRealTime();

void BM_RipgrepTokenDense(benchmark::State& state) { Ripgrep(state, Dense(1 << 20)); }
BENCHMARK(BM_RipgrepTokenDense)->UseRealTime();

void BM_RedactShortField(benchmark::State& state) {
  corvane::redact::TextRedactor r;
  std::string text = "launch_agent:/Users/alice/Library/LaunchAgents/com.example.helper.plist";
  for (auto _ : state) benchmark::DoNotOptimize(r.Redact(text));
}
BENCHMARK(BM_RedactShortField);

}  // namespace
