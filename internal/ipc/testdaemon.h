#pragma once

// Test helper: a scripted stand-in for the daemon on a temporary Unix socket. Each connection
// gets one request line read and recorded, then the lines the script gives for it, then is
// closed. Header-only; used by the tests of the socket's clients.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/tempfolder.h"

namespace corvane::ipc::testing {

// A unique folder under /tmp (short, for the socket path limit), removed at the end.
using TempDir = TempFolder;

class ScriptedDaemon {
 public:
  // request line → the lines to send back (each without its line feed).
  using Script = std::function<std::vector<std::string>(const std::string& request)>;

  ScriptedDaemon(std::string path, Script script)
      : path_(std::move(path)), script_(std::move(script)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::pipe(stop_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~ScriptedDaemon() {
    if (fd_ >= 0) {
      char c = 1;
      (void)!::write(stop_[1], &c, 1);
      thread_.join();
      ::close(fd_);
      ::close(stop_[0]);
      ::close(stop_[1]);
      ::unlink(path_.c_str());
    }
  }

  // A script that answers by method: result[method] is the result's JSON, or error[method]
  // the error text; the id is echoed.
  static Script ByMethod(std::map<std::string, std::string> results,
                         std::map<std::string, std::string> errors = {}) {
    return [results, errors](const std::string& req) -> std::vector<std::string> {
      auto j = nlohmann::json::parse(req, nullptr, false);
      std::string id = j.is_object() && j.contains("id") ? j["id"].dump() : "null";
      std::string method = j.is_object() ? j.value("method", "") : "";
      if (auto e = errors.find(method); e != errors.end()) {
        return {"{\"error\":" + nlohmann::json(e->second).dump() + ",\"id\":" + id + "}"};
      }
      if (auto r = results.find(method); r != results.end()) {
        return {"{\"id\":" + id + ",\"result\":" + r->second + "}"};
      }
      return {"{\"error\":\"méthode inconnue : " + method + "\",\"id\":" + id + "}"};
    };
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  bool ok() const { return fd_ >= 0; }

 private:
  void Loop() {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string buf;
      char chunk[4096];
      while (buf.find('\n') == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
      }
      std::string line = buf.substr(0, buf.find('\n'));
      {
        std::lock_guard lock(mu_);
        requests_.push_back(buf);
      }
      std::string out;
      for (const auto& l : script_(line)) out += l + "\n";
      size_t off = 0;
      while (off < out.size()) {
        ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  std::string path_;
  Script script_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;  // Guarded by mu_. Raw bytes received, per connection.
};

}  // namespace corvane::ipc::testing
