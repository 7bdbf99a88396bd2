// A stand-in for the Telegram Bot API on loopback (cpp-httplib): it records every request and
// answers getUpdates from a script, waiting a little like a long poll when the script is empty.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/notify/loopback_fixture.h"

namespace corvane::notify::testing {

class FakeBotAPI {
 public:
  struct Request {
    std::string token, method;
    Json body;  // null when the body was no JSON
  };
  struct Reply {
    int status = 200;
    std::string body;
  };

  FakeBotAPI() {
    server_.Post(R"(/bot([^/]+)/(\w+))", [this](const httplib::Request& req,
                                                httplib::Response& res) {
      Request r{req.matches[1], req.matches[2], ParseJSON(req.body).value_or(Json())};
      std::unique_lock lock(mu_);
      requests_.push_back(r);
      cv_.notify_all();
      Reply reply{200, R"({"ok":true,"result":true})"};
      if (r.method == "getUpdates") {
        if (failing_) {
          reply = *failing_;
        } else {
          cv_.wait_for(lock, std::chrono::seconds(1), [&] { return !script_.empty() || done_; });
          reply = Reply{200, R"({"ok":true,"result":[]})"};
          if (!script_.empty()) {
            reply = script_.front();
            script_.pop_front();
          }
        }
      }
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
    serving_.emplace(server_);
  }
  ~FakeBotAPI() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    serving_.reset();
  }
  FakeBotAPI(const FakeBotAPI&) = delete;
  FakeBotAPI& operator=(const FakeBotAPI&) = delete;

  std::string Base() const { return serving_->Base(); }

  // The next getUpdates answers: a list of updates, or any reply.
  void PushUpdates(const Json& updates) {
    Push({200, DumpJSON(Json{{"ok", true}, {"result", updates}})});
  }
  void Push(Reply r) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(r));
    cv_.notify_all();
  }
  // Every getUpdates answered at once with this reply.
  void FailAll(Reply r) {
    std::lock_guard lock(mu_);
    failing_ = std::move(r);
  }

  std::vector<Request> Requests(const std::string& method = "") {
    std::lock_guard lock(mu_);
    std::vector<Request> out;
    for (const auto& r : requests_) {
      if (method.empty() || r.method == method) out.push_back(r);
    }
    return out;
  }
  // Waits until pred holds over the requests, at most the limit; whether it came to hold.
  bool WaitFor(const std::function<bool(const std::vector<Request>&)>& pred,
               std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(requests_); });
  }

 private:
  httplib::Server server_;
  std::optional<Loopback<>> serving_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;  // Guarded by mu_.
  std::deque<Reply> script_;       // Guarded by mu_.
  std::optional<Reply> failing_;   // Guarded by mu_.
  bool done_ = false;              // Guarded by mu_.
};

// A button press as getUpdates delivers it.
inline Json Press(int64_t update_id, int64_t chat_id, const std::string& data, int64_t from_id = 42,
                  const std::string& username = "", int64_t message_id = 77) {
  Json from = {{"id", from_id}};
  if (!username.empty()) from["username"] = username;
  return Json{{"update_id", update_id},
              {"callback_query",
               {{"id", "q" + std::to_string(update_id)},
                {"from", from},
                {"message", {{"message_id", message_id}, {"chat", {{"id", chat_id}}}}},
                {"data", data}}}};
}

}  // namespace corvane::notify::testing
