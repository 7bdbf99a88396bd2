#include "internal/ipc/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/strings.h"
#include "internal/ipc/rawjson.h"
#include "internal/ipc/sock.h"

namespace corvane::ipc {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits until fd is ready for events or the deadline passes.
Status WaitReady(int fd, short events, SteadyClock::time_point deadline, const char* what) {
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
      return Fail(ErrorCode::kTimeout, fmt::format("ipc: {}: i/o timeout", what));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30)));
    if (n > 0) return Ok();
    if (n < 0 && errno != EINTR) return Fail(ErrnoError(fmt::format("ipc: {}: ", what), errno));
  }
}

}  // namespace

Result<std::unique_ptr<Client>> Client::Dial(const std::string& path, Duration timeout) {
  TRY_ASSIGN(int fd, sock::Dial(path, timeout));
  return std::unique_ptr<Client>(new Client(fd));
}

Client::~Client() { (void)Close(); }

Status Client::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return Ok();
  int r = ::close(fd_);
  fd_ = -1;
  if (r != 0) return Fail(ErrnoError("ipc: close: ", errno));
  return Ok();
}

std::vector<Event> Client::Pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

Status Client::WriteAll(std::string_view data, SteadyClock::time_point deadline) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd_, data.data() + off, data.size() - off, sock::SendFlags());
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      TRY(WaitReady(fd_, POLLOUT, deadline, "write"));
      continue;
    }
    return Fail(ErrnoError("ipc: write: ", n < 0 ? errno : EPIPE));
  }
  return Ok();
}

Result<std::string> Client::ReadLine(SteadyClock::time_point deadline) {
  constexpr size_t kChunk = 64 << 10;
  size_t scanned = 0;
  while (true) {
    if (auto nl = buf_.find('\n', scanned); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    scanned = buf_.size();
    TRY(WaitReady(fd_, POLLIN, deadline, "read"));
    size_t old = buf_.size();
    ssize_t n = 0;
    int err = 0;
    // Received straight into the room after the kept bytes, which is never zeroed first.
    buf_.resize_and_overwrite(old + kChunk, [&](char* p, size_t) {
      n = ::recv(fd_, p + old, kChunk, MSG_DONTWAIT);
      err = errno;
      return old + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n == 0) return Fail(ErrorCode::kOther, "ipc: read: EOF");
    if (n < 0) {
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      return Fail(ErrnoError("ipc: read: ", err));
    }
  }
}

Status Client::Call(const Ctx& ctx, std::string_view method, const Json* params, Json* result) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return Fail(ErrnoError("ipc: write: ", EBADF));
  const int64_t id = ++next_id_;

  std::string line = "{\"id\":" + std::to_string(id) + ",\"method\":";
  line += DumpJSON(Json(std::string(method)));
  if (params != nullptr && !params->is_null()) {
    line += ",\"params\":";
    line += DumpJSON(SortKeys(*params));
  }
  line += "}\n";

  SteadyClock::time_point deadline;
  if (auto d = ctx.Deadline()) {
    deadline = *d;
  } else {
    deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(kCallTimeout);
  }
  TRY(WriteAll(line, deadline));

  const std::string expected = std::to_string(id);
  while (true) {
    TRY_ASSIGN(std::string reply, ReadLine(deadline));
    // Parsed once: the check that the whole line is JSON also gives the result.
    Json doc = Json::parse(reply, nullptr, false);
    if (doc.is_discarded()) return Fail(ErrorCode::kInvalid, "ipc: reply is not JSON");
    auto members = rawjson::Members(reply);
    if (!members) return Fail(ErrorCode::kInvalid, "ipc: reply is not an object");
    std::string_view raw_id, raw_result, raw_data;
    // The name the result came under: a later duplicate wins, as in the parsed object.
    const std::string* result_key = nullptr;
    std::optional<std::string> error;
    std::string event;
    for (const auto& m : *members) {
      auto text = [&](std::optional<std::string>* out) -> Status {
        if (m.value == "null") {
          out->reset();
          return Ok();
        }
        auto j = Json::parse(m.value.begin(), m.value.end(), nullptr, false);
        if (!j.is_string()) {
          return Failf(ErrorCode::kInvalid, "ipc: reply: %s is not a text", m.key);
        }
        *out = j.get<std::string>();
        return Ok();
      };
      if (EqualFold(m.key, "id")) {
        raw_id = m.value;
      } else if (EqualFold(m.key, "result")) {
        raw_result = m.value;
        result_key = &m.key;
      } else if (EqualFold(m.key, "data")) {
        raw_data = m.value;
      } else if (EqualFold(m.key, "error")) {
        TRY(text(&error));
      } else if (EqualFold(m.key, "event")) {
        std::optional<std::string> e;
        TRY(text(&e));
        event = e.value_or("");
      }
    }
    if (!event.empty()) {
      pending_.push_back(Event{event, std::string(raw_data)});
      continue;
    }
    if (raw_id != expected) {
      // A refusal or an unreadable request comes back with a null id and still ends the call.
      if (error) return Fail(*error);
      continue;
    }
    if (error) return Fail(*error);
    if (result == nullptr) return Ok();
    if (raw_result.empty()) return Fail(ErrorCode::kInvalid, "ipc: reply without result");
    auto it = doc.is_object() ? doc.find(*result_key) : doc.end();
    if (it == doc.end()) return Fail(ErrorCode::kInvalid, "ipc: reply: bad result");
    *result = std::move(*it);
    return Ok();
  }
}

}  // namespace corvane::ipc
