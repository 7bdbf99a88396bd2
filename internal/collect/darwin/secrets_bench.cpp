// The secret scan's speed: the scanner's content throughput on one thread over 256 MiB of mixed
// text (prose, code, logs, a few planted tokens) and over text where no detector prefix occurs,
// each beside ripgrep (`rg -j1 --no-ignore -c`, the same eleven patterns, the same file) in the
// same run; and the whole collector over a home folder of 50,000 files, with the bytes it read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "internal/base/strings.h"
#include "internal/collect/darwin/secrets.h"
#include "internal/collect/darwin/testutil.h"

extern char** environ;

namespace corvane::collect::darwin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kCorpus = 256u << 20;

// Text of the three kinds, line by line, from a fixed seed. With `tokens`, a planted token every
// 2 MiB or so; without, every line holding any detector prefix is dropped, so none occurs.
std::string Corpus(bool tokens) {
  static const char* const words[] = {
      "the",     "of",      "and",     "to",      "in",     "is",       "was",    "that",
      "for",     "on",      "with",    "as",      "by",     "at",       "from",   "this",
      "which",   "report",  "system",  "build",   "change", "between",  "after",  "before",
      "network", "message", "account", "folder",  "window", "question", "answer", "server",
      "morning", "evening", "through", "general", "market", "history",  "public", "small",
      "number",  "people",  "because", "however", "during", "without",  "again",  "light",
      "desk",    "task",    "risk",    "ask",     "whisky", "thought",  "high",   "night",
      "ghost"};
  // Words that hold a detector's prefix without being a secret: their lines cost a pattern run.
  static const char* const near_misses[] = {"task-list", "risk-free", "xoxo", "disk-usage"};
  static const char* const idents[] = {
      "user",  "count", "get",    "set",  "value", "item",  "max", "min",  "next",   "buf",
      "size",  "name",  "path",   "ctx",  "err",   "token", "key", "hash", "config", "index",
      "state", "lock",  "thread", "node", "list",  "map",   "ptr", "len",  "data",   "retry"};
  static const char* const levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  std::mt19937_64 rng(7);
  auto pick = [&rng](const auto& arr) { return arr[rng() % std::size(arr)]; };
  auto ident = [&] {
    std::string s = pick(idents);
    if (rng() % 2) s += std::string("_") + pick(idents);
    return s;
  };
  auto hex = [&rng](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "0123456789abcdef"[rng() % 16];
    return s;
  };
  auto upper_hex = [&rng](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "0123456789ABCDEF"[rng() % 16];
    return s;
  };
  auto alnum = [&rng](int n) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < n; i++) s += a[rng() % 62];
    return s;
  };
  const auto scanner = NewScanner({});
  std::string out;
  out.reserve(kCorpus + 4096);
  size_t next_token = 1u << 20;
  std::string line;
  while (out.size() < kCorpus) {
    line.clear();
    switch (rng() % 3) {
      case 0: {  // prose
        int n = 6 + static_cast<int>(rng() % 14);
        for (int i = 0; i < n; i++) line += (i ? " " : "") + std::string(pick(words));
        line += rng() % 4 ? "." : ", which is to say, again.";
        if (rng() % 500 == 0) line += std::string(" A ") + pick(near_misses) + ".";
        break;
      }
      case 1: {  // code
        std::string a = ident(), b = ident(), c = ident();
        switch (rng() % 4) {
          case 0:
            line = "  if (" + a + " > " + b + ") { return " + c + "(ctx, \"" + a + "\"); }";
            break;
          case 1:
            line =
                "    auto " + a + " = " + b + "->" + c + "(" + std::to_string(rng() % 100) + ");";
            break;
          case 2:
            line = "  for (size_t i = 0; i < " + a + ".size(); ++i) " + b + "[i] += " + c + ";";
            break;
          default:
            line = "// " + std::string(pick(words)) + " " + a + " before " + b + " (see " + c + ")";
            break;
        }
        break;
      }
      default: {  // logs
        line = "2026-03-" + std::to_string(10 + rng() % 18) +
               "T08:" + std::to_string(10 + rng() % 50) + ":" + std::to_string(10 + rng() % 50) +
               "." + std::to_string(100 + rng() % 900) + "Z " + pick(levels) + " [worker-" +
               std::to_string(rng() % 8) + "] request id=" + hex(16) + " path=/api/v1/" +
               pick(idents) + " status=" + std::to_string(200 + rng() % 4 * 100) +
               " dur=" + std::to_string(rng() % 900) + "ms";
        break;
      }
    }
    line += '\n';
    if (tokens) {
      if (out.size() >= next_token) {
        next_token += 2u << 20;
        switch (rng() % 4) {
          case 0:
            line += "export GITHUB_TOKEN=" + std::string("gh") + "p_" + alnum(36) + "\n";
            break;
          case 1:
            line += "aws_access_key_id = " + std::string("AK") + "IA" + upper_hex(16) + "\n";
            break;
          case 2:
            line += "OPENAI_API_KEY=" + std::string("s") + "k-" + alnum(48) + "\n";
            break;
          default:
            line += "-----BEGIN OPENSSH " + std::string("PRIVATE") + " KEY-----\n";
            break;
        }
      }
    } else if (scanner.Prefilter(line)) {
      continue;
    }
    out += line;
  }
  return out;
}

const std::string& Text(bool tokens) {
  static const std::string mixed = Corpus(true), plain = Corpus(false);
  return tokens ? mixed : plain;
}

// The corpus as a file for ripgrep; written once per kind, removed at exit.
struct Files {
  std::string path[2];
  ~Files() {
    for (const auto& p : path) {
      if (!p.empty()) ::unlink(p.c_str());
    }
  }
};

const std::string& TextFile(bool tokens) {
  static Files files;
  std::string& f = files.path[tokens];
  if (f.empty()) {
    f = (fs::temp_directory_path() /
         ("corvane_secrets_bench_" + std::to_string(::getpid()) + (tokens ? "_mixed" : "_plain")))
            .string();
    std::ofstream(f, std::ios::binary) << Text(tokens);
  }
  return f;
}

// One run of ripgrep over the files with the scanner's built-in patterns, on one thread; the
// number of matching lines, or -1 when rg cannot run.
int64_t Ripgrep(const std::vector<std::string>& files) {
  std::vector<std::string> args = {"rg",          "-j1", "--no-ignore",
                                   "--no-config", "-c",  "--no-filename"};
  const auto scanner = NewScanner({});
  for (const auto& d : scanner.Detectors()) {
    args.push_back("-e");
    args.push_back(d.re->pattern());
  }
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "rg", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  int st = 0;
  if (rc != 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  // rg exits with 1 and prints nothing when no line matches.
  if (WEXITSTATUS(st) == 1) return 0;
  if (WEXITSTATUS(st) != 0) return -1;
  int64_t lines = 0;
  for (const auto& count : Split(text, "\n")) lines += std::strtoll(count.c_str(), nullptr, 10);
  return lines;
}
int64_t Ripgrep(const std::string& file) { return Ripgrep(std::vector<std::string>{file}); }

// Each iteration scans the corpus once and runs ripgrep once over the same bytes; the counters
// give both throughputs and their ratio (above 1: the scanner is faster).
void BM_ScanVsRipgrep(benchmark::State& state) {
  const bool tokens = state.range(0) == 1;
  const std::string& data = Text(tokens);
  const std::string& file = TextFile(tokens);
  const auto s = NewScanner({});
  if (Ripgrep(file) < 0) {
    state.SkipWithError("rg (Debian package ripgrep) is not installed");
    return;
  }
  double scan_s = 0, rg_s = 0;
  size_t findings = 0;
  int64_t rg_lines = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto got = s.Scan(data);
    auto t1 = Clock::now();
    rg_lines = Ripgrep(file);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(got);
    findings = got.size();
    scan_s += std::chrono::duration<double>(t1 - t0).count();
    rg_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double mb =
      static_cast<double>(data.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["scanner_MBps"] = mb / scan_s;
  state.counters["rg_MBps"] = mb / rg_s;
  state.counters["ratio"] = rg_s / scan_s;
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["rg_lines"] = static_cast<double>(rg_lines);
  size_t prefix_lines = 0;
  for (size_t at = 0; at < data.size();) {
    size_t end = std::min(data.find('\n', at), data.size());
    prefix_lines += s.Prefilter(std::string_view(data).substr(at, end - at));
    at = end + 1;
  }
  state.counters["prefix_lines"] = static_cast<double>(prefix_lines);
  state.SetLabel(tokens ? "mixed" : "no prefix");
}
BENCHMARK(BM_ScanVsRipgrep)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The scanner alone, for its own bytes per second.
void BM_Scan(benchmark::State& state) {
  const std::string& data = Text(state.range(0) == 1);
  const auto s = NewScanner({});
  for (auto _ : state) benchmark::DoNotOptimize(s.Scan(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(state.range(0) == 1 ? "mixed" : "no prefix");
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// Bytes this process has read through read(2) and its kin so far (Linux; 0 elsewhere).
int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string k;
  int64_t v = 0;
  while (io >> k >> v) {
    if (k == "rchar:") return v;
  }
  return 0;
}

// One account's home of 50,000 files: source trees with environment files among them, a
// node_modules folder and a cache the home walk skips, Downloads, an AI-tool folder and a
// shell history; a few tokens here and there.
void BM_SecretsCollector50000Files(benchmark::State& state) {
  testing::TempRoot root;
  std::mt19937 rng(3);
  auto text = [&rng](size_t n) {
    std::string s;
    while (s.size() < n) s += "line " + std::to_string(rng()) + " of ordinary text\n";
    return s;
  };
  int files = 0;
  // The files the collector reads, for ripgrep to read the same.
  std::vector<std::string> read;
  auto put = [&](const std::string& mac, const std::string& data) {
    fs::create_directories(fs::path(root.host(mac)).parent_path());
    std::ofstream(root.host(mac), std::ios::binary) << data;
    files++;
    if (mac.find("/node_modules/") == std::string::npos &&
        mac.find("/.cache/") == std::string::npos &&
        (mac.find("/.claude/") != std::string::npos || mac.ends_with("history") ||
         mac.ends_with("/.env") ||
         (mac.find("/Downloads/") != std::string::npos && mac.ends_with(".txt")))) {
      read.push_back(root.host(mac));
    }
  };
  const std::string home = "/Users/ann";
  const std::string token = std::string("gh") + "p_" + std::string(36, 'Q');
  put(home + "/.zsh_history", text(1 << 20) + "export T=" + token + "\n");
  for (int i = 0; i < 2000; i++) {
    put(home + "/.claude/projects/p" + std::to_string(i % 40) + "/s" + std::to_string(i) + ".jsonl",
        text(4096));
  }
  for (int i = 0; i < 3000; i++) {
    put(home + "/Downloads/d" + std::to_string(i % 30) + "/f" + std::to_string(i) +
            (i % 3 ? ".txt" : ".pdf"),
        text(2048));
  }
  for (int i = 0; i < 10000; i++) {
    put(home + "/code/app/node_modules/m" + std::to_string(i % 500) + "/f" + std::to_string(i) +
            ".js",
        "x");
  }
  for (int i = 0; i < 5000; i++) {
    put(home + "/.cache/c" + std::to_string(i % 100) + "/f" + std::to_string(i), "x");
  }
  while (files < 50000) {
    int i = files;
    std::string dir = home + "/code/p" + std::to_string(i % 50) + "/src/m" +
                      std::to_string(i % 17) + "/d" + std::to_string(i % 7);
    put(dir + "/f" + std::to_string(i) + ".ts", "export const v = 1;\n");
    if (i % 500 == 0) put(dir + "/.env", "T=" + token + "\n");
  }
  auto run = std::make_shared<testing::FakeRunner>();
  run->Set("/usr/bin/dscl . -list /Users UniqueID", "ann 501\n");
  run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory", "ann " + home + "\n");
  run->Set("/usr/bin/dscl . -list /Users IsHidden", "");
  int64_t read_bytes = 0;
  for (const auto& f : read) read_bytes += static_cast<int64_t>(fs::file_size(f));
  auto ms = [](Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // Ripgrep's own start-up, on an empty file, is no part of reading.
  const std::string empty = root.host("/empty");
  std::ofstream(empty).flush();
  std::vector<double> startup, ours, rg;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    if (Ripgrep(empty) < 0) {
      state.SkipWithError("rg (Debian package ripgrep) is not installed");
      return;
    }
    startup.push_back(ms(t0));
  }
  int64_t bytes = 0;
  size_t items = 0;
  for (auto _ : state) {
    Settings s;
    s.runner = run;
    s.root = root.dir();
    s.uid = 501;
    Env env(nullptr, s);
    Secrets sec(env);
    int64_t before = BytesRead();
    auto t0 = Clock::now();
    auto c = sec.Collect(Ctx::Background());
    ours.push_back(ms(t0));
    bytes = BytesRead() - before;
    items = c.items.size();
    t0 = Clock::now();
    if (Ripgrep(read) < 0) {
      state.SkipWithError("rg failed");
      return;
    }
    rg.push_back(ms(t0) - median(startup));
  }
  state.counters["collector_ms"] = median(ours);
  state.counters["rg_ms"] = median(rg);
  state.counters["x_rg"] = median(ours) / median(rg);
  state.counters["rg_MiB"] = static_cast<double>(read_bytes) / (1 << 20);
  state.counters["files"] = files;
  state.counters["items"] = static_cast<double>(items);
  state.counters["MiB_read"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_SecretsCollector50000Files)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
}  // namespace corvane::collect::darwin
