// A stand-in for the hub service on loopback (cpp-httplib): it enrols, records every request
// and answers from settings the test changes as it goes.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/notify/loopback_fixture.h"
#include "internal/store/kv.h"

namespace corvane::notify::testing {

class FakeHub {
 public:
  struct Request {
    std::string method, path, authorization, user_agent, content_type;
    Json body;  // null when there was none
  };
  struct Reply {
    int status = 200;
    std::string body;
  };

  FakeHub() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Request r{req.method,
                req.path,
                req.get_header_value("Authorization"),
                req.get_header_value("User-Agent"),
                req.get_header_value("Content-Type"),
                req.body.empty() ? Json() : ParseJSON(req.body).value_or(Json("undecodable"))};
      std::unique_lock lock(mu_);
      requests_.push_back(r);
      cv_.notify_all();
      if (r.path == stall_path_) {
        cv_.wait(lock, [&] { return done_ || stall_path_.empty(); });
      }
      Reply reply = Answer(r);
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    };
    server_.Get(R"(/v1/desktop/.*)", handle);
    server_.Post(R"(/v1/desktop/.*)", handle);
    serving_.emplace(server_);
  }
  ~FakeHub() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    serving_.reset();
  }
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string Base() const { return serving_->Base(); }

  // The next answers for a path (then the default ones).
  void Script(const std::string& path, Reply r) {
    std::lock_guard lock(mu_);
    script_[path].push_back(std::move(r));
  }
  void SetViewers(int n) {
    std::lock_guard lock(mu_);
    viewers_ = n;
  }
  // Requests to the path wait until Release (or the hub goes).
  void Stall(const std::string& path) {
    std::lock_guard lock(mu_);
    stall_path_ = path;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      stall_path_.clear();
    }
    cv_.notify_all();
  }

  std::vector<Request> Requests(const std::string& path = "") {
    std::lock_guard lock(mu_);
    std::vector<Request> out;
    for (const auto& r : requests_) {
      if (path.empty() || r.path == path) out.push_back(r);
    }
    return out;
  }
  bool WaitFor(const std::function<bool(const std::vector<Request>&)>& pred,
               std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(requests_); });
  }
  // Waits for n requests to the path.
  bool WaitCount(const std::string& path, size_t n,
                 std::chrono::seconds limit = std::chrono::seconds(30)) {
    return WaitFor(
        [&](const std::vector<Request>& rs) {
          size_t k = 0;
          for (const auto& r : rs) k += r.path == path;
          return k >= n;
        },
        limit);
  }

 private:
  // Under mu_.
  Reply Answer(const Request& r) {
    auto& q = script_[r.path];
    if (!q.empty()) {
      Reply reply = q.front();
      q.pop_front();
      return reply;
    }
    if (r.path == "/v1/desktop/enroll") {
      ++enrolments_;
      return {200, DumpJSON(Json{{"id", "dev-" + std::to_string(enrolments_)},
                                 {"token", "tok-" + std::to_string(enrolments_)},
                                 {"pair_code", "PAIR-" + std::to_string(enrolments_)}})};
    }
    if (r.path == "/v1/desktop/me") return {200, DumpJSON(Json{{"viewers", viewers_}})};
    if (r.path == "/v1/desktop/actions") return {200, "[]"};
    if (r.path == "/v1/desktop/pair-code") {
      return {200, R"({"pair_code":"482913","expires_at":"2026-03-07T14:15:00Z"})"};
    }
    return {204, ""};
  }

  httplib::Server server_;
  std::optional<Loopback<>> serving_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;                    // Guarded by mu_.
  std::map<std::string, std::deque<Reply>> script_;  // Guarded by mu_.
  int viewers_ = 0;                                  // Guarded by mu_.
  int enrolments_ = 0;                               // Guarded by mu_.
  std::string stall_path_;                           // Guarded by mu_.
  bool done_ = false;                                // Guarded by mu_.
};

// An in-memory key-value store.
class MemoryKV : public store::KV {
 public:
  Result<std::string> Meta(std::string_view key) override {
    std::lock_guard lock(mu_);
    auto it = m_.find(std::string(key));
    return it == m_.end() ? std::string() : it->second;
  }
  Status SetMeta(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu_);
    m_[std::string(key)] = std::string(value);
    return Ok();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> m_;  // Guarded by mu_.
};

}  // namespace corvane::notify::testing
