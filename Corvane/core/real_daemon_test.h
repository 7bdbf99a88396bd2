#pragma once

// For tests: the real corvaned in development mode on a fresh copy of the simulated Mac.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::app::testing {

class RealDaemon {
 public:
  RealDaemon() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-app-" + std::to_string(rd()) + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    root_ = dir_ / "mac";
    std::filesystem::copy(std::filesystem::path(CORVANE_SOURCE_DIR) / "examples/simmac", root_,
                          std::filesystem::copy_options::recursive);
    // With the sample's test secrets, as the daemon's developers run it.
    const std::string plant = "bash '" + std::string(CORVANE_SOURCE_DIR) +
                              "/examples/simmac/.sim/plant-secrets.sh' '" + root_.string() +
                              "' >/dev/null";
    (void)std::system(plant.c_str());
    socket_ = (dir_ / "corvaned.sock").string();
    data_ = (dir_ / "data").string();
    log_ = (dir_ / "daemon.log").string();
  }
  ~RealDaemon() {
    kill(SIGKILL);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& socketPath() const { return socket_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string log() const { return read(log_); }

  // Starts the daemon and waits until it serves its socket (false after a minute).
  bool start(std::vector<std::string> extra = {}) {
    std::string bin = std::string(CORVANE_BINARY_DIR) + "/cmd/corvaned/corvaned";
    std::vector<std::string> args = {bin, "--dev", "--data", data_, "--socket", socket_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
    envs.push_back("CORVANE_SIMROOT=" + root_.string());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    size_t seen = read(log_).size();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      std::string l = read(log_);
      if (l.size() >= seen && l.find("watch: ", seen) != std::string::npos && canConnect()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // SIGTERM and wait; the exit status, or -1.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // A new launch daemon on the simulated Mac, which the daemon raises an alarm for.
  void dropLaunchDaemon(const std::string& label) {
    std::ofstream(root_ / "Library/LaunchDaemons" / (label + ".plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>Label</key><string>"
        << label
        << "</string>\n"
           "<key>ProgramArguments</key><array><string>/usr/local/bin/intruder</string></array>\n"
           "<key>RunAtLoad</key><true/>\n"
           "</dict></plist>\n";
  }

 private:
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool canConnect() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_, root_;
  std::string socket_, data_, log_;
  pid_t pid_ = -1;
};

}  // namespace corvane::app::testing
