#pragma once

// For tests: the real corvaned in development mode on a copy of the simulated Mac, as the
// daemon's end-to-end tests and the app's tests against the real daemon both run it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::testing {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Copies the sample Mac to root and plants its test secrets there; answers name → value.
inline std::map<std::string, std::string> CopySampleMac(const std::filesystem::path& root) {
  std::filesystem::copy(
      std::filesystem::path(CORVANE_SOURCE_DIR) / "examples/simmac", root,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  std::map<std::string, std::string> out;
  const std::string cmd = "bash '" + std::string(CORVANE_SOURCE_DIR) +
                          "/examples/simmac/.sim/plant-secrets.sh' '" + root.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ')) l.pop_back();
    if (auto sp = l.find(' '); sp != std::string::npos) out[l.substr(0, sp)] = l.substr(sp + 1);
  }
  ::pclose(f);
  return out;
}

// A new launch daemon's property list, which the daemon raises an alarm for.
inline std::string LaunchDaemonPlist(const std::string& label) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n  <key>Label</key><string>" +
         label +
         "</string>\n"
         "  <key>ProgramArguments</key><array><string>/usr/local/bin/intruder</string></array>\n"
         "  <key>RunAtLoad</key><true/>\n</dict>\n</plist>\n";
}

inline bool CanConnect(const std::string& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Where one daemon run keeps its things.
struct DaemonPaths {
  std::string root;    // the simulated Mac
  std::string socket;  // its control socket
  std::string data;    // its data folder
  std::string log;     // its standard error
};

// Starts the daemon (its id in *pid, still the caller's to stop) and waits, a minute at most,
// until it has begun watching and serves its socket. False with *why on failure.
inline bool StartDaemon(const DaemonPaths& p, const std::vector<std::string>& extra, bool fresh_log,
                        pid_t* pid, std::string* why) {
  const std::string bin = std::string(CORVANE_BINARY_DIR) + "/cmd/corvaned/corvaned";
  std::vector<std::string> args = {bin, "--dev", "--data", p.data, "--socket", p.socket};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
  envs.push_back("CORVANE_SIMROOT=" + p.root);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const size_t seen = fresh_log ? 0 : ReadAll(p.log).size();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Not the test's own output: a test that dies would leave the daemon holding it open, and
  // the test runner waiting on it.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, p.log.c_str(),
                                   O_WRONLY | O_CREAT | (fresh_log ? O_TRUNC : O_APPEND), 0600);
  int rc = ::posix_spawn(pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    *pid = -1;
    if (why) *why = "cannot start " + bin;
    return false;
  }
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    std::string l = ReadAll(p.log);
    if (l.size() >= seen && l.find("watch: ", seen) != std::string::npos && CanConnect(p.socket)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (why) *why = "daemon did not come up:\n" + ReadAll(p.log);
  return false;
}

// SIGTERM, then waits; the exit status, or -1. The id is cleared.
inline int StopDaemon(pid_t& pid) {
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void KillDaemon(pid_t& pid, int sig = SIGKILL) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace corvane::testing
