#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "internal/ipc/client.h"
#include "internal/ipc/fake_backend_test.h"
#include "internal/ipc/server.h"
#include "internal/ipc/sock.h"
#include "internal/ipc/testdaemon.h"

namespace corvane::ipc {
namespace {

class TrivialBackend : public testing::FakeBackend {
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

// One server for the whole run, in development mode so that this process may connect.
struct Fixture {
  Fixture() {
    ServerOptions o;
    o.path = dir.path() + "/b.sock";
    o.backend = &backend;
    o.dev = true;
    server = std::make_unique<Server>(o);
    if (!server->Listen()) std::abort();
    serve = std::jthread([this] { (void)server->Serve(Ctx::Background()); });
  }
  ~Fixture() { server->Close(); }
  testing::TempDir dir;
  TrivialBackend backend;
  std::unique_ptr<Server> server;
  std::jthread serve;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_HandleStatus(benchmark::State& state) {
  TrivialBackend b;
  for (auto _ : state) {
    Reply r = HandleRequest(Ctx::Background(), b, "local:uid=0", R"({"id":1,"method":"status"})",
                            nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HandleStatus);

void BM_StatusRoundTrip(benchmark::State& state) {
  auto client = Client::Dial(F().server->path());
  if (!client) {
    state.SkipWithError(client.error().text.c_str());
    return;
  }
  std::vector<double> us;
  us.reserve(1 << 20);
  Json result;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!(*client)->Call(Ctx::Background(), "status", nullptr, &result)) {
      state.SkipWithError("call failed");
      break;
    }
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_StatusRoundTrip);

void BM_Throughput(benchmark::State& state) {
  // Each benchmark thread is one connection.
  auto client = Client::Dial(F().server->path());
  if (!client) {
    state.SkipWithError(client.error().text.c_str());
    return;
  }
  Json result;
  for (auto _ : state) {
    if (!(*client)->Call(Ctx::Background(), "status", nullptr, &result)) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Throughput)->Threads(16)->UseRealTime();

void BM_PublishFanout(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  std::vector<int> fds;
  auto cleanup = [&] {
    for (int fd : fds) ::close(fd);
  };
  for (int i = 0; i < subscribers; ++i) {
    auto fd = sock::Dial(F().server->path(), std::chrono::seconds(3));
    if (!fd) {
      cleanup();
      state.SkipWithError(fd.error().text.c_str());
      return;
    }
    fds.push_back(*fd);
    std::string req = "{\"id\":1,\"method\":\"subscribe\"}\n";
    (void)!::send(*fd, req.data(), req.size(), 0);
    char reply[64];
    (void)!::recv(*fd, reply, sizeof(reply), 0);  // {"id":1,"result":{}}
  }
  while (F().server->Subscribers() < subscribers)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // One reader drains every subscriber, as the apps would.
  std::atomic<bool> stop{false};
  std::jthread reader([&] {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    std::vector<char> buf(1 << 16);
    while (!stop) {
      if (::poll(p.data(), p.size(), 10) <= 0) continue;
      for (auto& e : p) {
        if (e.revents & POLLIN) (void)!::recv(e.fd, buf.data(), buf.size(), MSG_DONTWAIT);
      }
    }
  });
  inventory::Alert a;
  a.id = "0123456789abcdef";
  a.rule = "ID1";
  a.level = "alert";
  a.title = "Nouvel élément au démarrage";
  a.summary = "Un programme a été ajouté.";
  a.at = Time::Now();
  a.status = "open";
  Json data = inventory::ToJSON(a);
  for (auto _ : state) F().server->Publish("alert", data);
  state.SetItemsProcessed(state.iterations() * subscribers);
  stop = true;
  reader.join();
  cleanup();
  while (F().server->Subscribers() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
BENCHMARK(BM_PublishFanout)->Arg(100)->UseRealTime();

}  // namespace
}  // namespace corvane::ipc
