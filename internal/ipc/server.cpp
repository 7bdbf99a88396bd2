#include "internal/ipc/server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <stop_token>

#include "internal/base/fileutil.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/ipc/sock.h"

namespace corvane::ipc {

namespace {

// A system error in the lower-case words the socket replies use (ErrnoError's).
std::string Why(int err) { return ErrnoError("", err).text; }

int AcceptOne(int ln) {
#ifdef __linux__
  return ::accept4(ln, nullptr, nullptr, SOCK_CLOEXEC);
#else
  int fd = ::accept(ln, nullptr, nullptr);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Accepted sockets inherit the listener's O_NONBLOCK here; reads are meant to block.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
#endif
}

// Waits until fd can be read or the partial line it holds has been waited on for limit.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point since, Duration limit) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        since + limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // Let recv report it.
  }
}

}  // namespace

std::string Peer::Actor() const { return "local:uid=" + std::to_string(uid); }

std::vector<uint32_t> AdminGroupIDs() {
  std::vector<char> buf(4096);
  group gr{};
  group* found = nullptr;
  while (true) {
    int r = ::getgrnam_r("admin", &gr, buf.data(), buf.size(), &found);
    if (r == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (r != 0 || found == nullptr) return {};
    break;
  }
  return {static_cast<uint32_t>(found->gr_gid)};
}

// One accepted connection. The descriptor is closed only when the last holder lets go, so a
// publisher writing to it never meets a reused number; others end it with Shutdown.
struct Server::Session {
  Session(int f, Duration timeout) : fd(f), write_timeout(timeout) {}
  ~Session() {
    // The writer uses fd: it must be gone before the descriptor is.
    if (writer.joinable()) {
      writer.request_stop();
      writer.join();
    }
    ::close(fd);
  }

  // One whole line under the write lock, within the write time-out.
  corvane::Status Write(std::string_view data) {
    std::lock_guard lock(wmu);
    auto deadline = std::chrono::steady_clock::now() + write_timeout;
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, sock::SendFlags());
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Fail(ErrorCode::kTimeout, "ipc: write: i/o timeout");
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        continue;
      }
      return Fail(ErrnoError("ipc: write: ", n < 0 ? errno : EPIPE));
    }
    return Ok();
  }

  // Hands an event line to this subscriber's writer, started on first use. False when the
  // subscriber is so far behind that it must be cut.
  bool Enqueue(std::shared_ptr<const std::string> line) {
    std::lock_guard lock(qmu);
    if (cut) return false;
    if (queue.size() >= kMaxQueuedEvents || queued_bytes + line->size() > kMaxQueuedBytes) {
      cut = true;
      qcv.notify_all();
      return false;
    }
    queued_bytes += line->size();
    queue.push_back(std::move(line));
    if (!writer.joinable()) writer = std::jthread([this](std::stop_token st) { Drain(st); });
    qcv.notify_all();
    return true;
  }

  // A reply goes out after the events published before it, as it did when events were written
  // inline; waiting here holds up only this connection.
  corvane::Status WriteReply(std::string_view data) {
    {
      std::unique_lock lock(qmu);
      qcv.wait(lock, [&] { return cut || (queue.empty() && !writing); });
    }
    return Write(data);
  }

  void Drain(std::stop_token st) {
    while (true) {
      std::shared_ptr<const std::string> line;
      {
        std::unique_lock lock(qmu);
        if (!qcv.wait(lock, st, [&] { return !queue.empty(); })) return;
        line = std::move(queue.front());
        queue.pop_front();
        queued_bytes -= line->size();
        writing = true;
      }
      corvane::Status w = Write(*line);
      {
        std::lock_guard lock(qmu);
        writing = false;
      }
      qcv.notify_all();
      if (!w) {
        // Timed out or broken: cut it, so its connection task ends and removes it.
        {
          std::lock_guard lock(qmu);
          cut = true;
          queue.clear();
          queued_bytes = 0;
        }
        qcv.notify_all();
        Shutdown();
        return;
      }
    }
  }

  void Shutdown() { ::shutdown(fd, SHUT_RDWR); }

  const int fd;
  const Duration write_timeout;
  std::optional<uint32_t> counted_uid;  // Guarded by the server's mu_. Set once admitted.
  std::atomic<bool> subscribed{false};
  std::mutex wmu;  // Keeps replies and events whole lines.
  std::mutex qmu;
  std::condition_variable_any qcv;
  std::deque<std::shared_ptr<const std::string>> queue;  // Guarded by qmu.
  size_t queued_bytes = 0;                               // Guarded by qmu.
  bool cut = false;                                      // Guarded by qmu.
  bool writing = false;  // Guarded by qmu. The writer holds a line it took off the queue.
  std::jthread writer;   // Guarded by qmu; started once.
};

Server::Server(ServerOptions options) : opts_(std::move(options)) {
  if (::pipe(wake_) == 0) {
    for (int fd : wake_) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
}

Server::~Server() {
  Close();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void Server::Log(const std::string& line) const {
  if (opts_.logf) opts_.logf(line);
}

void Server::Wake() {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
}

Status Server::Listen() {
  const std::string& path = opts_.path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    return Fail(ErrnoError("listen unix " + path + ": bind: ", EINVAL));
  }
  const std::string dir = DirName(path);
  TRY(MakeFolders(dir, 0755));
  if (!opts_.dev && BaseName(dir) == "corvane" && ::chmod(dir.c_str(), 0755) != 0) {
    return Fail(ErrnoError("chmod " + dir + ": ", errno));
  }
  if (!opts_.dev) {
    // The mode and group are set on the path after bind; only a folder that no one else can
    // write keeps that path from being swapped for a link in between.
    struct stat ds {};
    if (::lstat(dir.c_str(), &ds) != 0) return Fail(ErrnoError("lstat " + dir + ": ", errno));
    if (!S_ISDIR(ds.st_mode) || (ds.st_uid != 0 && ds.st_uid != ::geteuid()) ||
        (ds.st_mode & 0022) != 0) {
      return Failf("ipc: %s must be a folder owned by root and writable by no one else", dir);
    }
  }

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Failf("ipc: %s exists and is not a socket", path);
    if (auto fd = sock::Dial(path, std::chrono::seconds(1))) {
      ::close(*fd);
      return Failf("ipc: another daemon is listening on %s", path);
    }
    ::unlink(path.c_str());  // Stale; when this fails, bind says why.
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return Fail(ErrnoError("listen unix " + path + ": socket: ", errno));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(ErrnoError("listen unix " + path + ": bind: ", err));
  }
  auto undo = [&](Error e) {
    ::close(fd);
    ::unlink(path.c_str());
    return Fail(std::move(e));
  };
  if (::listen(fd, SOMAXCONN) != 0)
    return undo(ErrnoError("listen unix " + path + ": listen: ", errno));
  // The accept loop waits in poll; a connection that vanishes before accept must not block it.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::chmod(path.c_str(), opts_.dev ? 0600 : 0660) != 0) {
    return undo(ErrnoError("chmod " + path + ": ", errno));
  }
  if (!opts_.dev && !opts_.admin_gids.empty() && ::geteuid() == 0) {
    int r;
    do {
      r = ::chown(path.c_str(), 0, static_cast<gid_t>(opts_.admin_gids.front()));
    } while (r != 0 && errno == EINTR);
    if (r != 0) return undo(ErrnoError("chown " + path + ": ", errno));
  }
  struct stat mine {};
  ::stat(path.c_str(), &mine);

  std::lock_guard lock(mu_);
  if (ln_ >= 0) ::close(ln_);
  ln_ = fd;
  ln_dev_ = static_cast<uint64_t>(mine.st_dev);
  ln_ino_ = static_cast<uint64_t>(mine.st_ino);
  closed_ = false;
  closing_ = false;
  subs_.clear();
  return Ok();
}

Status Server::Serve(const Ctx& ctx) {
  int ln;
  {
    std::lock_guard lock(mu_);
    if (ln_ < 0 || closed_) return Fail("ipc: Listen not called");
    if (serving_) return Fail("ipc: already serving");
    serving_ = true;
    serve_thread_ = std::this_thread::get_id();
    ln = ln_;
  }
  // The stop task: the context's end wakes this loop, which then closes the server.
  auto on_cancel = ctx.OnCancel([this] { Wake(); });
  auto backoff = std::chrono::milliseconds(0);
  auto drain = [this] {
    char buf[64];
    while (::read(wake_[0], buf, sizeof(buf)) > 0) {
    }
  };
  while (true) {
    Reap();
    if (ctx.Done() || closing_) break;
    pollfd fds[2] = {{ln, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n > 0 && fds[1].revents != 0) drain();
    if (ctx.Done() || closing_) break;
    if (n <= 0 || fds[0].revents == 0) continue;
    int fd = AcceptOne(ln);
    if (fd < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) continue;
      Log("ipc: accept: " + Why(err));
      // Out of descriptors or memory: the connection stays queued and the listener readable,
      // so wait a little (or until woken) before trying again instead of spinning.
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff * 2, std::chrono::milliseconds(1000));
      pollfd w{wake_[0], POLLIN, 0};
      if (::poll(&w, 1, static_cast<int>(backoff.count())) > 0) drain();
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    Start(fd, ctx);
  }
  if (ctx.Done()) Close();
  {
    std::lock_guard lock(mu_);
    if (ln_ >= 0) {
      ::close(ln_);
      ln_ = -1;
    }
    serving_ = false;
    serve_thread_ = {};
  }
  cv_.notify_all();
  return Ok();
}

void Server::Start(int fd, const Ctx& ctx) {
  sock::NoSigPipe(fd);
  auto s = std::make_shared<Session>(fd, opts_.write_timeout);
  std::lock_guard lock(mu_);
  if (closed_) return;  // s closes the descriptor.
  if (sessions_.size() >= opts_.max_connections) {
    if (!at_cap_) {
      at_cap_ = true;
      Log(fmt::sprintf("ipc: %d connections open, refusing new ones", sessions_.size()));
    }
    // A fresh socket has room for one short line; never wait on it from the accept loop.
    const std::string line = ErrorReply("", kBusy) + "\n";
    [[maybe_unused]] ssize_t n =
        ::send(fd, line.data(), line.size(), sock::SendFlags() | MSG_DONTWAIT);
    return;
  }
  if (at_cap_) {
    at_cap_ = false;
    Log("ipc: accepting connections again");
  }
  uint64_t id = ++next_id_;
  sessions_.emplace(id, s);
  // The task is registered under the lock, before it can look for itself in Finish.
  tasks_.emplace(id, std::jthread([this, id, s, ctx] {
                   Handle(s, ctx);
                   Finish(id, s);
                 }));
}

bool Server::Admit(const std::shared_ptr<Session>& s, uint32_t uid) {
  std::lock_guard lock(mu_);
  size_t& open = per_peer_[uid];
  if (open >= opts_.max_per_peer) {
    if (peers_at_cap_.insert(uid).second) {
      Log(fmt::sprintf("ipc: uid %d has %d connections open, refusing more", uid, open));
    }
    return false;
  }
  peers_at_cap_.erase(uid);
  ++open;
  s->counted_uid = uid;
  return true;
}

void Server::Finish(uint64_t id, const std::shared_ptr<Session>& s) {
  {
    std::lock_guard lock(mu_);
    if (s->counted_uid) {
      if (auto it = per_peer_.find(*s->counted_uid); it != per_peer_.end() && --it->second == 0) {
        per_peer_.erase(it);
      }
    }
    subs_.erase(s);
    sessions_.erase(id);
    auto it = tasks_.find(id);
    if (it != tasks_.end()) {
      finished_.push_back(std::move(it->second));
      tasks_.erase(it);
    }
  }
  cv_.notify_all();
}

void Server::Reap() {
  std::vector<std::jthread> done;
  {
    std::lock_guard lock(mu_);
    done.swap(finished_);
  }
  // Destroying them joins tasks that have already left Finish.
}

Status Server::Authorize(const Result<Peer>& peer) const {
  if (!peer) return Fail(peer.error());
  if (peer->uid == 0) return Ok();
  if (opts_.dev) {
    if (peer->uid == static_cast<uint32_t>(::getuid())) return Ok();
    return Fail(ErrorCode::kPermission, "ipc: caller not allowed");
  }
  for (uint32_t g : peer->gids) {
    if (std::find(opts_.admin_gids.begin(), opts_.admin_gids.end(), g) != opts_.admin_gids.end()) {
      return Ok();
    }
  }
  return Fail(ErrorCode::kPermission, "ipc: caller not allowed");
}

void Server::Handle(const std::shared_ptr<Session>& s, const Ctx& ctx) {
  Result<Peer> peer = opts_.peer_check ? opts_.peer_check(s->fd) : PeerCredentials(s->fd);
  if (auto ok = Authorize(peer); !ok) {
    Log(fmt::sprintf("ipc: refused uid %d: %s", peer ? peer->uid : 0u, ok.error().text));
    (void)s->Write(ErrorReply("", "refusé : appelant non autorisé") + "\n");
    return;
  }
  if (!Admit(s, peer->uid)) {
    (void)s->Write(ErrorReply("", kBusy) + "\n");
    return;
  }
  const std::string actor = peer->Actor();
  auto subscribe = [this, &s] {
    std::lock_guard lock(mu_);
    if (!closed_) subs_.insert(s);
    s->subscribed = true;
  };
  auto idle_since = std::chrono::steady_clock::now();
  auto run = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return true;
    if (closing_) return false;
    Reply r = HandleRequest(ctx, *opts_.backend, actor, line, subscribe);
    r.line.push_back('\n');
    auto w = s->WriteReply(r.line);
    idle_since = std::chrono::steady_clock::now();
    // A failed error reply is let go: a dead connection ends at the next read.
    return w || !r.ok;
  };

  constexpr size_t kChunk = 64 << 10;
  std::string buf;
  buf.reserve(kChunk);
  size_t start = 0;    // first byte of the current line
  size_t scanned = 0;  // bytes from start already known to hold no line feed
  auto partial_since = std::chrono::steady_clock::now();  // when buf's first byte came
  while (true) {
    size_t nl;
    while ((nl = buf.find('\n', start + scanned)) != std::string::npos) {
      std::string_view line(buf.data() + start, nl - start);
      start = nl + 1;
      scanned = 0;
      if (!run(line)) return;
    }
    scanned = buf.size() - start;
    if (start > 0) {
      // What is left began after the line just handled.
      if (start < buf.size()) partial_since = std::chrono::steady_clock::now();
      buf.erase(0, start);
      start = 0;
    }
    // A line and its line feed must fit in kMaxLine bytes.
    if (buf.size() >= kMaxLine) return;
    if (!buf.empty() && !WaitReadable(s->fd, partial_since, opts_.partial_line_timeout)) {
      Log(fmt::sprintf("ipc: closed a connection holding a partial line for over %s",
                       FormatDuration(opts_.partial_line_timeout)));
      return;
    }
    // Between requests only a subscriber may stay: it waits for events.
    if (buf.empty() && !s->subscribed && !WaitReadable(s->fd, idle_since, opts_.idle_timeout)) {
      Log(fmt::sprintf("ipc: closed a connection idle for over %s",
                       FormatDuration(opts_.idle_timeout)));
      return;
    }
    size_t old = buf.size();
    size_t want = std::min(kChunk, kMaxLine - old);
    ssize_t n = 0;
    int err = 0;
    // Received straight into the room after the kept bytes, which is never zeroed first.
    buf.resize_and_overwrite(old + want, [&](char* p, size_t) {
      n = ::recv(s->fd, p + old, want, 0);
      err = errno;
      return old + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0 && err == EINTR) continue;
    if (n <= 0) {
      // A last line without its line feed still counts.
      if (n == 0 && !buf.empty()) run(buf);
      return;
    }
    if (old == 0) partial_since = std::chrono::steady_clock::now();
  }
}

void Server::Close() {
  std::unique_lock lock(mu_);
  if (!closed_) {
    closed_ = true;
    closing_ = true;
    if (ln_ >= 0) {
      // Closing the listener removes the socket file, but only the one we made.
      struct stat st {};
      if (::lstat(opts_.path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == ln_dev_ &&
          static_cast<uint64_t>(st.st_ino) == ln_ino_) {
        ::unlink(opts_.path.c_str());
      }
      if (!serving_) {
        ::close(ln_);
        ln_ = -1;
      }
    }
    for (auto& [id, s] : sessions_) s->Shutdown();
    subs_.clear();
  }
  Wake();
  const auto self = std::this_thread::get_id();
  // Called from a connection task (through the backend), wait for the other tasks only: the
  // accept loop's own Close may be waiting for this one.
  const bool on_task = std::any_of(tasks_.begin(), tasks_.end(),
                                   [&](const auto& t) { return t.second.get_id() == self; });
  cv_.wait(lock, [&] {
    if (serving_ && serve_thread_ != self && !on_task) return false;
    return std::all_of(tasks_.begin(), tasks_.end(),
                       [&](const auto& t) { return t.second.get_id() == self; });
  });
  std::vector<std::jthread> done;
  done.swap(finished_);
  lock.unlock();
}

void Server::Publish(std::string_view event, const Json& data) {
  auto line = std::make_shared<const std::string>(EncodeEvent(event, DumpJSON(data)) + "\n");
  std::vector<std::shared_ptr<Session>> subs;
  {
    std::lock_guard lock(mu_);
    subs.assign(subs_.begin(), subs_.end());
  }
  for (const auto& s : subs) {
    if (!s->Enqueue(line)) s->Shutdown();
  }
}

int Server::Subscribers() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(subs_.size());
}

}  // namespace corvane::ipc
