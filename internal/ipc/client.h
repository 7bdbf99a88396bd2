#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ipc/protocol.h"

namespace corvane::ipc {

// One connection to the daemon's control socket. Calls on one client run one at a time.
class Client {
 public:
  static constexpr Duration kDialTimeout = std::chrono::seconds(3);
  // Used when the call's context has no deadline of its own.
  static constexpr Duration kCallTimeout = std::chrono::seconds(300);

  // Connects within timeout; nothing is exchanged yet.
  static Result<std::unique_ptr<Client>> Dial(const std::string& path,
                                              Duration timeout = kDialTimeout);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends {"id":n,"method":…,"params":…} (params left out when null) and waits for the reply
  // with id n, setting aside events met on the way. The daemon's error reply (or any reply
  // that carries an error) fails the call with exactly its text. result, when given, receives
  // the reply's result.
  Status Call(const Ctx& ctx, std::string_view method, const Json* params, Json* result);
  Status Close();

  // Events that arrived while a reply was awaited, in arrival order.
  std::vector<Event> Pending() const;

 private:
  explicit Client(int fd) : fd_(fd) {}
  Result<std::string> ReadLine(std::chrono::steady_clock::time_point deadline);
  Status WriteAll(std::string_view data, std::chrono::steady_clock::time_point deadline);

  mutable std::mutex mu_;
  int fd_;                      // Guarded by mu_. -1 once closed.
  int64_t next_id_ = 0;         // Guarded by mu_. The last request number used.
  std::string buf_;             // Guarded by mu_. Bytes read past the last line.
  std::vector<Event> pending_;  // Guarded by mu_.
};

}  // namespace corvane::ipc
