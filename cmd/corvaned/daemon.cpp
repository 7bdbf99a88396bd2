#include "cmd/corvaned/daemon.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "cmd/corvaned/deps.h"
#include "cmd/corvaned/startup.h"
#include "internal/agent/agent.h"
#include "internal/base/fileutil.h"
#include "internal/base/log.h"
#include "internal/base/memory.h"
#include "internal/base/path.h"
#include "internal/base/version.h"
#include "internal/config/config.h"
#include "internal/ipc/server.h"
#include "internal/store/store.h"
#include "internal/sysexec/sysexec.h"

namespace corvane::daemon {

namespace {

// SIGTERM and SIGINT end the run context; while installed, later ones are absorbed. main()
// blocks both before any thread starts, so no other thread ever takes them.
class SignalHandling {
 public:
  explicit SignalHandling(Ctx ctx) : ctx_(std::move(ctx)) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::jthread([this](std::stop_token stop) {
      struct timespec tick {
        0, 200'000'000
      };
      while (!stop.stop_requested()) {
        int sig = sigtimedwait(&set_, nullptr, &tick);
        if (sig == SIGTERM || sig == SIGINT) ctx_.Cancel();
      }
    });
  }
  ~SignalHandling() {
    thread_.request_stop();
    thread_.join();
    // From here the system's default action applies again.
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
  }

 private:
  Ctx ctx_;
  sigset_t set_{};
  std::jthread thread_;
};

}  // namespace

Status Run(const std::vector<std::string>& args) {
  std::string usage;
  auto parsed = ParseFlags(args, &usage);
  if (!parsed) {
    std::fputs(usage.c_str(), stderr);
    return std::unexpected(parsed.error());
  }
  Flags f = *parsed;
  LimitAllocatorArenas();
  if (f.version) {
    std::printf("%s\n", kVersion);
    return Ok();
  }
  if (!f.dev && ::geteuid() != 0) return Fail("must run as root (use --dev for development)");
  // Collectors and clients share the descriptors; launchd's default leaves too few of them.
  if (auto limit = RaiseDescriptorLimit(); !limit) {
    Logf("corvaned: raising the open-file limit: %s", limit.error().text);
  }
  if (!f.dev) TRY(CheckRootOnly(f.config_path));

  std::string config_dir = ".";
  if (auto slash = f.config_path.rfind('/'); slash != std::string::npos) {
    config_dir = slash == 0 ? "/" : f.config_path.substr(0, slash);
  }
  TRY_ASSIGN(std::vector<std::string> secret_names,
             LoadSecretsFile(JoinPath(config_dir, "secrets.env"), !f.dev));
  // The daemon's secrets never reach the programs it runs.
  sysexec::HideFromChildren(secret_names);

  TRY_ASSIGN(config::Config cfg, config::LoadOrDefault(f.config_path, true));
  sysexec::HideFromChildren(config::SecretEnvNames(cfg));

  TRY_ASSIGN(std::unique_ptr<store::Store> st, store::Store::Open(f.data));
  struct CloseStore {
    store::Store* s;
    ~CloseStore() { (void)s->Close(); }
  } close_store{st.get()};

  TRY_ASSIGN(Deps deps, Deps::Create(f, cfg));
  TRY_ASSIGN(std::unique_ptr<agent::Agent> ag, agent::Agent::New(deps.ForAgent(f, cfg, st.get())));

  ipc::ServerOptions so;
  so.path = f.socket;
  so.backend = ag.get();
  so.dev = f.dev;
  so.admin_gids = ipc::AdminGroupIDs();
  so.logf = DefaultLog();
  ipc::Server server(std::move(so));
  TRY(server.Listen());
  ag->SetPublisher(&server);

  Ctx run_ctx = Ctx::Background().WithCancel();
  Status result = Ok();
  {
    SignalHandling signals(run_ctx);
    std::jthread serve([&server, run_ctx] {
      if (auto s = server.Serve(run_ctx); !s) Logf("ipc: %s", s.error().text);
    });
    Logf("corvaned %s: socket %s, data %s, config %s, dev=%s, actions=%s", kVersion, f.socket,
         f.data, f.config_path, f.dev ? "true" : "false", deps.actor ? "true" : "false");
    result = ag->Run(run_ctx);
    run_ctx.Cancel();
    server.Close();
    serve.join();
    ag->SetPublisher(nullptr);
  }
  return result;
}

}  // namespace corvane::daemon
