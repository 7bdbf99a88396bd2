#pragma once

// For tests: the real corvaned in development mode on a fresh copy of the simulated Mac.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/testutil/sim_daemon.h"

namespace corvane::app::testing {

class RealDaemon {
 public:
  RealDaemon() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-app-" + std::to_string(rd()) + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    root_ = dir_ / "mac";
    // With the sample's test secrets, as the daemon's developers run it.
    corvane::testing::CopySampleMac(root_);
    paths_ = {root_.string(), (dir_ / "corvaned.sock").string(), (dir_ / "data").string(),
              (dir_ / "daemon.log").string()};
  }
  ~RealDaemon() {
    kill(SIGKILL);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& socketPath() const { return paths_.socket; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string log() const { return corvane::testing::ReadAll(paths_.log); }

  // Starts the daemon and waits until it serves its socket (false after a minute).
  bool start(std::vector<std::string> extra = {}) {
    return corvane::testing::StartDaemon(paths_, extra, false, &pid_, nullptr);
  }

  // SIGTERM and wait; the exit status, or -1.
  int stop() { return corvane::testing::StopDaemon(pid_); }

  void kill(int sig) { corvane::testing::KillDaemon(pid_, sig); }

  // A new launch daemon on the simulated Mac, which the daemon raises an alarm for.
  void dropLaunchDaemon(const std::string& label) {
    std::ofstream(root_ / "Library/LaunchDaemons" / (label + ".plist"))
        << corvane::testing::LaunchDaemonPlist(label);
  }

 private:
  std::filesystem::path dir_, root_;
  corvane::testing::DaemonPaths paths_;
  pid_t pid_ = -1;
};

}  // namespace corvane::app::testing
