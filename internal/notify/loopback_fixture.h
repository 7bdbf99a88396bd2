// For tests: a cpp-httplib server answering on a free loopback port from a thread of its own.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace corvane::notify::testing {

// Starts serving the server, whose routes are already set, and stops it at the latest when it
// goes. The server must outlive it.
template <typename Server = httplib::Server>
class Loopback {
 public:
  explicit Loopback(Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Loopback() { Stop(); }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // Stops serving and waits for the thread; safe to call more than once.
  void Stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string Base(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  Server& server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::notify::testing
