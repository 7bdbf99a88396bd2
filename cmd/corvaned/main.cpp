#include <pthread.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cmd/corvaned/daemon.h"
#include "internal/base/log.h"

int main(int argc, char** argv) {
  // Every thread inherits this mask; the daemon's signal handling waits for them itself.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto st = corvane::daemon::Run(args); !st) {
    corvane::Logf("corvaned: %s", st.error().text);
    return 1;
  }
  return 0;
}
