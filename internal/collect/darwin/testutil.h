#pragma once

// Test helpers: a scripted runner and a throw-away simulated Mac.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"
#include "internal/sysexec/fake.h"

namespace corvane::collect::darwin::testing {

// Answers by the command line ("program arg arg"); unknown commands exit 127.
using FakeRunner = sysexec::FakeRunner;

// A unique folder that plays the Mac's root; removed at the end.
class TempRoot {
 public:
  std::string dir() const { return folder_.path(); }
  std::string host(const std::string& mac) const { return folder_.path() + mac; }
  void write(const std::string& mac, const std::string& data, mode_t mode = 0644) const {
    std::filesystem::create_directories(std::filesystem::path(host(mac)).parent_path());
    std::ofstream(host(mac), std::ios::binary | std::ios::trunc) << data;
    ::chmod(host(mac).c_str(), mode);
  }
  void mkdir(const std::string& mac) const { std::filesystem::create_directories(host(mac)); }
  void link(const std::string& target, const std::string& mac) const {
    std::filesystem::create_directories(std::filesystem::path(host(mac)).parent_path());
    std::filesystem::create_symlink(target, host(mac));
  }

 private:
  TempFolder folder_{"simmac"};
};

}  // namespace corvane::collect::darwin::testing

namespace corvane::collect::darwin::testing {

// One line of "netstat -anv" with the columns the parser reads and filler for the rest.
inline std::string NetstatLine(const std::string& proto, const std::string& local,
                               const std::string& foreign, const std::string& state,
                               const std::string& process_pid) {
  std::string line = proto + " 0 0 " + local + " " + foreign + " ";
  if (!state.empty()) line += state + " ";
  return line + "0 0 131072 131072 " + process_pid + " 00000 00000006 0 00000000 00000800 1 0 1\n";
}

}  // namespace corvane::collect::darwin::testing
