// The real corvaned in development mode on a copy of the simulated Mac grown to 2,000 extra
// launch daemons, measured from outside as the tools see it: status latency beside a bare
// ping-pong of the same reply, the daemon's CPU per warm forced scan beside the file-system floor
// of the same tree, and its resident memory over many scans.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/tempfolder.h"
#include "internal/evidence/evidence.h"
#include "internal/ipc/client.h"
#include "internal/ipc/fake_backend_test.h"
#include "internal/ipc/server.h"
#include "internal/platform/bench_mac.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kExtraDaemons = 2000;

std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One daemon on its own copy of the Mac, killed at the end.
class Daemon {
 public:
  // bin: another build of corvaned to run instead of this tree's.
  // jobs: launch daemons added to the sample Mac.
  explicit Daemon(int jobs, std::string bin = "") {
    root_ = tmp_ / "mac";
    platform::MakeBenchMac(CORVANE_SOURCE_DIR, root_, jobs);
    fs::create_directories(tmp_ / "data");
    // No scheduled scan may fall inside a measurement.
    std::ofstream(tmp_ / "data/config.yaml") << "interval: 24h\n";
    socket_ = tmp_ / "d.sock";
    if (bin.empty()) bin = std::string(CORVANE_BINARY_DIR) + "/cmd/corvaned/corvaned";
    std::string data = tmp_ / "data";
    std::vector<std::string> args = {bin, "--dev", "--data", data, "--socket", socket_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) env_s.emplace_back(*e);
    env_s.push_back("CORVANE_SIMROOT=" + root_);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string log = tmp_ / "daemon.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&fa);
    // Up once the first reference is signed and the status says so.
    auto until = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < until) {
      if (auto c = ipc::Client::Dial(socket_)) {
        Json st;
        if ((*c)->Call(Ctx::Background(), "status", nullptr, &st) && st.is_object() &&
            st.value("baseline_at", "") != "") {
          client_ = std::move(*c);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "daemon did not come up:\n%s\n", ReadAll(log).c_str());
    std::abort();
  }
  ~Daemon() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  ipc::Client& client() { return *client_; }
  const std::string& root() const { return root_; }

  // User plus system CPU of the whole process (every thread, also those that ended), in ms.
  double CpuMs() const {
    std::string stat = ReadAll(fmt::format("/proc/{}/stat", pid_));
    auto close = stat.rfind(')');
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
      in >> field;
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) * 1000.0 /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // Waits until a fifth of a second goes by without the daemon using any CPU: the scan it runs
  // right after taking its reference is over.
  void WaitIdle() const {
    auto until = Clock::now() + std::chrono::seconds(120);
    double last = CpuMs();
    while (Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      double now = CpuMs();
      if (now == last) return;
      last = now;
    }
  }
  // Resident memory, in MB.
  double RssMB() const { return StatusMB("VmRSS:"); }
  // The most resident memory so far, in MB.
  double PeakMB() const { return StatusMB("VmHWM:"); }

 private:
  double StatusMB(std::string_view field) const {
    std::string st = ReadAll(fmt::format("/proc/{}/status", pid_));
    auto at = st.find(field);
    return at == std::string::npos ? 0 : std::stod(st.substr(at + field.size())) / 1024.0;
  }

  TempFolder tmp_{"dbench"};
  std::string root_, socket_;
  pid_t pid_ = -1;
  std::unique_ptr<ipc::Client> client_;
};

// Stopped when the run ends.
Daemon& Big() {
  static Daemon d(kExtraDaemons);
  return d;
}

// The socket layer alone: a server whose status costs nothing.
class TrivialBackend : public ipc::testing::FakeBackend {
 public:
  Result<ipc::DaemonStatus> CurrentStatus(const Ctx&) override {
    ipc::DaemonStatus s;
    s.device = "mac";
    s.version = "0.2.5";
    s.hub = "off";
    s.permissions = {{"full_disk", true}};
    return s;
  }
};

std::vector<double> Percentiles(std::vector<double> us, benchmark::State& state) {
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  return us;
}

double StatusP50(benchmark::State& state, ipc::Client& c, Json* reply = nullptr) {
  std::vector<double> us;
  Json result;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!c.Call(Ctx::Background(), "status", nullptr, &result)) {
      state.SkipWithError("status failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (us.empty()) return 0;
  if (reply != nullptr) *reply = result;
  const size_t mid = us.size() / 2;
  return Percentiles(std::move(us), state)[mid];
}

// The least a status round trip costs: the same request line and the same reply line over a
// bare Unix socket pair, one thread answering each line it reads with the reply. The median
// of n trips, in microseconds.
double BarePingPongP50(const Json& result, int n) {
  const std::string reply = Json{{"id", 1}, {"result", result}}.dump() + "\n";
  const std::string request = "{\"id\":1,\"method\":\"status\"}\n";
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  auto writeAll = [](int fd, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
      ssize_t k = ::write(fd, s.data() + at, s.size() - at);
      if (k <= 0) return false;
      at += static_cast<size_t>(k);
    }
    return true;
  };
  std::jthread server([&] {
    char buf[65536];
    while (true) {
      ssize_t k = ::read(sv[1], buf, sizeof(buf));
      if (k <= 0) return;
      for (ssize_t i = 0; i < k; ++i) {
        if (buf[i] == '\n' && !writeAll(sv[1], reply)) return;
      }
    }
  });
  std::vector<double> us;
  std::vector<char> buf(reply.size() + 65536);
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    if (!writeAll(sv[0], request)) std::abort();
    size_t got = 0;
    while (got == 0 || buf[got - 1] != '\n') {
      ssize_t k = ::read(sv[0], buf.data() + got, buf.size() - got);
      if (k <= 0) std::abort();
      got += static_cast<size_t>(k);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::shutdown(sv[0], SHUT_WR);
  server.join();
  ::close(sv[0]);
  ::close(sv[1]);
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

// The project's socket server over a backend whose status costs nothing, beside the bare
// ping-pong of the same reply measured right after it.
void BM_SocketStatus(benchmark::State& state) {
  TempFolder dir("sbench");
  TrivialBackend backend;
  ipc::ServerOptions o;
  o.path = dir / "b.sock";
  o.backend = &backend;
  o.dev = true;
  ipc::Server server(o);
  if (!server.Listen()) std::abort();
  std::jthread serve([&server] { (void)server.Serve(Ctx::Background()); });
  {
    auto c = ipc::Client::Dial(o.path);
    if (!c) std::abort();
    Json reply;
    double p50 = StatusP50(state, **c, &reply);
    if (p50 > 0) {
      double bare = BarePingPongP50(reply, static_cast<int>(state.iterations()));
      state.counters["bare_p50_us"] = bare;
      state.counters["x_bare"] = p50 / bare;
    }
  }
  server.Close();
}
BENCHMARK(BM_SocketStatus)->Iterations(5000);

// The daemon's status beside the bare ping-pong of its own reply, measured right after it.
void BM_DaemonStatus2000(benchmark::State& state) {
  // Status alone, not beside the first scan.
  Big().WaitIdle();
  Json reply;
  double p50 = StatusP50(state, Big().client(), &reply);
  if (p50 > 0) {
    double bare = BarePingPongP50(reply, static_cast<int>(state.iterations()));
    state.counters["bare_p50_us"] = bare;
    state.counters["x_bare"] = p50 / bare;
  }
}
BENCHMARK(BM_DaemonStatus2000)->Iterations(2000);

double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The file-system floor of the launch daemons: list the folder, stat and read each plist, stat
// its program. Returns the CPU of the pass, in ms.
double FloorPass(const std::string& root) {
  const std::string dir = root + "/Library/LaunchDaemons";
  const std::string programs = root + platform::kBenchJobsFolder;
  double t0 = ThreadCpuMs();
  DIR* d = ::opendir(dir.c_str());
  size_t bytes = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string p = dir + "/" + e->d_name;
    struct stat st {};
    ::stat(p.c_str(), &st);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    std::string body(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = ::read(fd, body.data(), body.size());
    bytes += n > 0 ? static_cast<size_t>(n) : 0;
    ::close(fd);
    std::string_view name(e->d_name);
    if (name.starts_with("com.bench.job")) {
      std::string prog = programs + "/" + std::string(name.substr(10, 7));
      ::stat(prog.c_str(), &st);
    }
  }
  ::closedir(d);
  benchmark::DoNotOptimize(bytes);
  return ThreadCpuMs() - t0;
}

double FloorMedian(const std::string& root) {
  std::vector<double> v;
  for (int i = 0; i < 21; ++i) v.push_back(FloorPass(root));
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_FileSystemFloor(benchmark::State& state) {
  for (auto _ : state) FloorPass(Big().root());
}
BENCHMARK(BM_FileSystemFloor)->Unit(benchmark::kMillisecond);

// A warm forced scan, as `corvane scan` asks for it: the daemon's own CPU per scan, and per
// item.
double WarmForcedScan(benchmark::State& state, Daemon& d) {
  Json result;
  (void)d.client().Call(Ctx::Background(), "scan", nullptr, &result);  // warm
  double cpu0 = d.CpuMs();
  for (auto _ : state) {
    if (!d.client().Call(Ctx::Background(), "scan", nullptr, &result)) {
      state.SkipWithError("scan failed");
      return 0;
    }
  }
  double per = (d.CpuMs() - cpu0) / static_cast<double>(state.iterations());
  double items = result.value("items", 0);
  state.counters["daemon_cpu_ms"] = per;
  state.counters["items"] = items;
  state.counters["us_per_item"] = per * 1000 / items;
  return per * 1000 / items;
}

double g_us_per_item_2000 = 0;

void BM_WarmForcedScan2000(benchmark::State& state) {
  Daemon& d = Big();
  g_us_per_item_2000 = WarmForcedScan(state, d);
  double floor = FloorMedian(d.root());
  state.counters["floor_cpu_ms"] = floor;
  state.counters["x_floor"] = state.counters["daemon_cpu_ms"] / floor;
}
BENCHMARK(BM_WarmForcedScan2000)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five times the launch daemons: x_per_item is the cost of an item here over its cost in the
// 2,000 run just before, 1 when the scan is linear.
void BM_WarmForcedScan10000(benchmark::State& state) {
  Daemon d(10000);
  d.WaitIdle();
  double per_item = WarmForcedScan(state, d);
  if (g_us_per_item_2000 > 0) state.counters["x_per_item"] = per_item / g_us_per_item_2000;
}
BENCHMARK(BM_WarmForcedScan10000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two builds side by side, for comparing a change: CORVANE_BENCH_OTHER names the other corvaned.
// Their scans alternate, so the machine's own swings fall on both alike.
void WarmForcedScanVersus(benchmark::State& state, const std::string& other) {
  Daemon& ours = Big();
  Daemon theirs(kExtraDaemons, other);
  Daemon* both[] = {&ours, &theirs};
  Json result;
  for (Daemon* d : both) {
    d->WaitIdle();
    (void)d->client().Call(Ctx::Background(), "scan", nullptr, &result);
  }
  double cpu[2] = {ours.CpuMs(), theirs.CpuMs()};
  int64_t scans = 0;
  for (auto _ : state) {
    for (Daemon* d : both) {
      if (!d->client().Call(Ctx::Background(), "scan", nullptr, &result)) {
        state.SkipWithError("scan failed");
        return;
      }
    }
    ++scans;
  }
  double per_ours = (ours.CpuMs() - cpu[0]) / static_cast<double>(scans);
  double per_theirs = (theirs.CpuMs() - cpu[1]) / static_cast<double>(scans);
  state.counters["ours_cpu_ms"] = per_ours;
  state.counters["other_cpu_ms"] = per_theirs;
  state.counters["ours_x_other"] = per_ours / per_theirs;
}
[[maybe_unused]] const bool kVersusOther = [] {
  const char* other = std::getenv("CORVANE_BENCH_OTHER");
  if (other != nullptr && *other != '\0') {
    benchmark::RegisterBenchmark("BM_WarmForcedScanVersusOther", WarmForcedScanVersus,
                                 std::string(other))
        ->Iterations(150)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

// Resident memory over many scans: after 50 and after 500 must be the same line.
void BM_MemoryOverScans2000(benchmark::State& state) {
  Daemon& d = Big();
  Json result;
  for (auto _ : state) {
    double at50 = 0;
    for (int i = 1; i <= 500; ++i) {
      if (!d.client().Call(Ctx::Background(), "scan", nullptr, &result)) {
        state.SkipWithError("scan failed");
        return;
      }
      if (i == 50) at50 = d.RssMB();
    }
    double at500 = d.RssMB();
    state.counters["rss50_MB"] = at50;
    state.counters["rss500_MB"] = at500;
    state.counters["growth_pct"] = (at500 - at50) * 100.0 / at50;
  }
}
BENCHMARK(BM_MemoryOverScans2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The sample Mac as shipped, idle after its first reference.
void BM_IdleRssSample(benchmark::State& state) {
  for (auto _ : state) {
    Daemon d(0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["idle_rss_MB"] = d.RssMB();
  }
}
BENCHMARK(BM_IdleRssSample)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The sample Mac alone (94 items) and grown to 10,094 items.
Daemon& Sample() {
  static Daemon d(0);
  return d;
}
Daemon& Huge() {
  static Daemon d(10000);
  return d;
}

// Counters name_min, name_med and name_max of the values.
void PutSpread(benchmark::State& state, const std::string& name, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  state.counters[name + "_min"] = v.front();
  state.counters[name + "_med"] = v[v.size() / 2];
  state.counters[name + "_max"] = v.back();
}

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Resident memory over scans at 10,094 items, beside the inventory's size as JSON.
void BM_MemoryOverScans10000(benchmark::State& state) {
  Daemon& d = Huge();
  Json result;
  for (auto _ : state) {
    double at30 = 0;
    for (int i = 1; i <= 300; ++i) {
      if (!d.client().Call(Ctx::Background(), "scan", nullptr, &result)) {
        state.SkipWithError("scan failed");
        return;
      }
      if (i == 30) at30 = d.RssMB();
    }
    const double at300 = d.RssMB();
    if (!d.client().Call(Ctx::Background(), "inventory", nullptr, &result)) {
      state.SkipWithError("inventory failed");
      return;
    }
    const double json_mb = static_cast<double>(DumpJSON(result).size()) / (1024.0 * 1024.0);
    state.counters["inventory_json_MB"] = json_mb;
    state.counters["rss30_MB"] = at30;
    state.counters["rss300_MB"] = at300;
    state.counters["rss_x_json"] = at300 / json_mb;
    state.counters["growth_pct"] = (at300 - at30) * 100.0 / at30;
  }
}
BENCHMARK(BM_MemoryOverScans10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Adds launch daemon n to the daemon's Mac and scans: the open alert of that one item.
std::string RaiseOne(Daemon& d, int n) {
  const std::string name = fmt::format("com.bench.job{:04d}.plist", n);
  std::ofstream(d.root() + "/Library/LaunchDaemons/" + name) << platform::BenchJobPlist(n);
  std::ofstream(d.root() + fmt::format("{}/job{:04d}", platform::kBenchJobsFolder, n))
      << "#!/bin/sh\n";
  Json result;
  // The collectors keep the launch list for three seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  if (!d.client().Call(Ctx::Background(), "scan", nullptr, &result)) return "";
  Json params = {{"status", "open"}};
  if (!d.client().Call(Ctx::Background(), "alerts", &params, &result)) return "";
  for (const Json& a : result) {
    const Json& items = a["items"];
    if (items.is_array() && items.size() == 1 && items[0].value("key", "").ends_with("/" + name)) {
      return a.value("id", "");
    }
  }
  return "";
}

// One decision on a one-item alert, on 94 and on 10,094 items: the time of the socket call.
void BM_DecisionOneItem(benchmark::State& state) {
  Daemon* sizes[] = {&Sample(), &Huge()};
  // Items written before the first reference is taken would be part of it.
  for (Daemon* d : sizes) d->WaitIdle();
  const char* names[] = {"items94", "items10094"};
  std::vector<double> approve[2], watch[2], ratio;
  int n = 20000;
  for (auto _ : state) {
    double approve_ms[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
      Daemon& d = *sizes[s];
      // Each alert is decided before the next item comes, which would otherwise join it.
      struct Step {
        const char* action;
        std::vector<double>* times;
      } steps[] = {{"approve", &approve[s]}, {"watch", &watch[s]}};
      for (const Step& step : steps) {
        const std::string id = RaiseOne(d, n++);
        if (id.empty()) {
          state.SkipWithError("no alert raised");
          return;
        }
        Json params = {{"alert_id", id}}, result;
        auto t0 = Clock::now();
        if (!d.client().Call(Ctx::Background(), step.action, &params, &result)) {
          state.SkipWithError("decision failed");
          return;
        }
        step.times->push_back(MsSince(t0));
      }
      approve_ms[s] = approve[s].back();
    }
    ratio.push_back(approve_ms[1] / approve_ms[0]);
  }
  for (int s = 0; s < 2; ++s) {
    PutSpread(state, std::string("approve_") + names[s] + "_ms", approve[s]);
    PutSpread(state, std::string("watch_") + names[s] + "_ms", watch[s]);
  }
  PutSpread(state, "approve_ratio", ratio);
}
BENCHMARK(BM_DecisionOneItem)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export at 10,094 items as `corvane export` does it (the call, then the folder written),
// beside its floor in the same run: tar and sha256sum over the folder's files.
void BM_Export10000(benchmark::State& state) {
  Daemon& d = Huge();
  d.WaitIdle();
  TempFolder out{"dbench-export"};
  std::vector<double> ours, floor, ratio;
  int n = 0;
  for (auto _ : state) {
    const std::string dir = out / fmt::format("e{}", n++);
    auto t0 = Clock::now();
    Json result;
    if (!d.client().Call(Ctx::Background(), "export", nullptr, &result)) {
      state.SkipWithError("export failed");
      return;
    }
    auto bundle = ipc::ExportBundleFromJSON(result);
    if (!bundle || !evidence::WriteExport(dir, bundle->files)) {
      state.SkipWithError("export not written");
      return;
    }
    ours.push_back(MsSince(t0));
    t0 = Clock::now();
    const std::string cmd = fmt::format(
        "tar -cf {0}.tar -C {0} . && cd {0} && find . -type f -print0 | xargs -0 sha256sum "
        ">/dev/null",
        dir);
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("floor failed");
      return;
    }
    floor.push_back(MsSince(t0));
    ratio.push_back(ours.back() / floor.back());
    fs::remove_all(dir);
    fs::remove(dir + ".tar");
  }
  PutSpread(state, "export_ms", ours);
  PutSpread(state, "tar_sha256sum_ms", floor);
  PutSpread(state, "ratio", ratio);
}
BENCHMARK(BM_Export10000)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// The daemon's resident memory before and after 20 exports at 10,094 items, and its peak.
void BM_MemoryOverExports10000(benchmark::State& state) {
  Daemon& d = Huge();
  d.WaitIdle();
  for (auto _ : state) {
    const double before = d.RssMB();
    Json result;
    for (int i = 0; i < 20; ++i) {
      if (!d.client().Call(Ctx::Background(), "export", nullptr, &result)) {
        state.SkipWithError("export failed");
        return;
      }
    }
    const double after = d.RssMB();
    state.counters["rss_before_MB"] = before;
    state.counters["rss_after_MB"] = after;
    state.counters["growth_pct"] = (after - before) * 100.0 / before;
    state.counters["peak_MB"] = d.PeakMB();
  }
}
BENCHMARK(BM_MemoryOverExports10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace corvane
