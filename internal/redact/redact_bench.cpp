#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// The yardstick: ripgrep rewriting the same tokens (a prefix, then six or more token
// characters) over the same text, the least work that gives the redacted text. It runs as a
// process on a file, so the text is large enough for start-up not to count, and its start-up,
// measured on an empty file in the same run, is taken off. Skipped when rg is not installed.
// Token-dense text is slow for ripgrep's rewrite, so a smaller one is already far past start-up.
constexpr size_t kProseBytes = 64 << 20;
constexpr size_t kDenseBytes = 4 << 20;

std::string TokenPattern(const corvane::redact::TextRedactor& r) {
  std::string alt;
  for (const auto& p : r.Prefixes()) {
    if (!alt.empty()) alt += '|';
    for (char c : p) {
      if (std::string_view("\\.+*?()|[]{}^$-/").find(c) != std::string_view::npos) alt += '\\';
      alt += c;
    }
  }
  return "(" + alt + ")[A-Za-z0-9_.+/=-]{6,}";
}

// The wall time of one rg run over path, in ms; negative when it could not run.
double RipgrepMs(const std::string& pattern, const std::string& path,
                 const char* out = "/dev/null") {
  std::vector<std::string> args = {"/usr/bin/rg", "--passthru", "--no-line-number", "--no-filename",
                                   "--no-config", "-r",         "${1}[redacted]",   "-e",
                                   pattern,       path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string WriteCorpus(const std::string& text) {
  char tmpl[] = "/tmp/redact_bench.XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return "";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) ::unlink(tmpl);
  return ok ? tmpl : "";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each iteration redacts the text and has ripgrep rewrite it once; the counters give both
// medians and their ratio.
void RedactVersusRipgrep(benchmark::State& state, const std::string& text) {
  if (::access("/usr/bin/rg", X_OK) != 0) {
    state.SkipWithError("ripgrep (Debian package ripgrep) is not installed");
    return;
  }
  const corvane::redact::TextRedactor r = corvane::redact::NewText({"corp_", "acme-"});
  const std::string pattern = TokenPattern(r);
  std::string corpus = WriteCorpus(text), empty = WriteCorpus("");
  if (corpus.empty() || empty.empty()) {
    state.SkipWithError("cannot write the corpus");
    return;
  }
  // Whether ripgrep's text is the redactor's, byte for byte: a floor only where it is.
  std::string written = corpus + ".out";
  RipgrepMs(pattern, corpus, written.c_str());
  std::ifstream in(written, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(written.c_str());
  state.counters["same_text"] = got == r.Redact(text) ? 1 : 0;
  std::vector<double> startup, rg, ours;
  for (int i = 0; i < 5; ++i) startup.push_back(RipgrepMs(pattern, empty));
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r.Redact(text));
    ours.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    double ms = RipgrepMs(pattern, corpus);
    if (ms < 0) {
      state.SkipWithError("rg failed");
      break;
    }
    rg.push_back(ms);
  }
  ::unlink(corpus.c_str());
  ::unlink(empty.c_str());
  if (rg.empty()) return;
  double floor = Median(rg) - Median(startup);
  state.counters["redact_ms"] = Median(ours);
  state.counters["rg_ms"] = floor;
  state.counters["rg_startup_ms"] = Median(startup);
  state.counters["x_rg"] = Median(ours) / floor;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Ripgrep ends every line it prints: the texts end with a whole line.
std::string WholeLines(std::string s) {
  s.resize(s.rfind('\n') + 1);
  return s;
}

void BM_RedactVersusRipgrepProse(benchmark::State& state) {
  RedactVersusRipgrep(state, WholeLines(Prose(kProseBytes)));
}
BENCHMARK(BM_RedactVersusRipgrepProse)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedactVersusRipgrepTokenDense(benchmark::State& state) {
  RedactVersusRipgrep(state, WholeLines(Dense(kDenseBytes)));
}
BENCHMARK(BM_RedactVersusRipgrepTokenDense)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RedactShortField(benchmark::State& state) {
  corvane::redact::TextRedactor r;
  std::string text = "launch_agent:/Users/alice/Library/LaunchAgents/com.example.helper.plist";
  for (auto _ : state) benchmark::DoNotOptimize(r.Redact(text));
}
BENCHMARK(BM_RedactShortField);

}  // namespace
