#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/ipc/protocol.h"

namespace corvane::ipc {

// Who is on the other end of a connection.
struct Peer {
  uint32_t uid = 0;
  std::vector<uint32_t> gids;

  // "local:uid=<uid>": how decisions taken over the socket are recorded.
  std::string Actor() const;
};

// Reads the peer of a connected socket from the kernel: SO_PEERCRED with the supplementary
// groups on Linux, LOCAL_PEERCRED on Apple platforms (at most 16 groups).
Result<Peer> PeerCredentials(int fd);

// The identifier of the group "admin" as a one-element list; empty when there is none.
std::vector<uint32_t> AdminGroupIDs();

// How a caller is identified; the default reads the kernel's peer credentials.
using PeerCheck = std::function<Result<Peer>(int fd)>;

// The event sink that the agent publishes to.
class Publisher {
 public:
  virtual ~Publisher() = default;
  // Sends {"event":name,"data":data} to every subscribed connection.
  virtual void Publish(std::string_view event, const Json& data) = 0;
  // The number of subscribed connections.
  virtual int Subscribers() const = 0;
};

struct ServerOptions {
  std::string path;            // the socket file
  Backend* backend = nullptr;  // the operations behind the methods; outlives the server
  bool dev = false;            // development mode: looser access and file modes
  std::vector<uint32_t> admin_gids;
  LogFunc logf;          // none: no logging
  PeerCheck peer_check;  // none: PeerCredentials
  // How long one line may take to write before its connection is cut.
  Duration write_timeout = std::chrono::seconds(5);
  // Connections served at once; the next one gets the busy line and is closed, so that idle
  // clients can never use up the daemon's descriptors.
  size_t max_connections = 64;
  // Connections of one user served at once: one user's clients leave room for the others'.
  size_t max_per_peer = 16;
  // How long a connection that is not subscribed may wait between requests before it is
  // closed; a request under way is never cut by it.
  Duration idle_timeout = std::chrono::seconds(60);
  // How long a connection may hold a line it has begun without ending it.
  Duration partial_line_timeout = std::chrono::seconds(30);
};

// The daemon's control socket: newline-delimited JSON requests, replies and events.
class Server final : public Publisher {
 public:
  // The line a client gets when the server is at one of its connection caps.
  static constexpr std::string_view kBusy =
      "occupé : trop de connexions ouvertes, réessayez plus tard";
  // Longest request line, its line feed included.
  static constexpr size_t kMaxLine = 1 << 20;
  // Events waiting for one subscriber that has stopped reading; past this it is cut.
  static constexpr size_t kMaxQueuedEvents = 1024;
  static constexpr size_t kMaxQueuedBytes = 64 << 20;

  explicit Server(ServerOptions options);
  // Closes the server and joins every task it started.
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Prepares the folder, clears a stale socket file, listens, sets the file's mode and group.
  Status Listen();
  // Accepts connections until ctx ends or Close is called; every method runs with ctx.
  // Fails only without Listen.
  Status Serve(const Ctx& ctx);
  // Closes the listener (removing the socket file) and every connection, then waits for the
  // connection tasks: once it returns nothing touches the backend. Safe to call more than once.
  void Close();

  // Queues the event for every subscriber and returns at once: each subscriber has a writer
  // of its own, so one that stops reading delays nobody else.
  void Publish(std::string_view event, const Json& data) override;
  int Subscribers() const override;

  const std::string& path() const { return opts_.path; }

 private:
  struct Session;

  void Log(const std::string& line) const;
  void Wake();
  void Start(int fd, const Ctx& ctx);
  void Handle(const std::shared_ptr<Session>& s, const Ctx& ctx);
  Status Authorize(const Result<Peer>& peer) const;
  // Counts the connection against its user's share; false when that share is taken.
  bool Admit(const std::shared_ptr<Session>& s, uint32_t uid);
  void Finish(uint64_t id, const std::shared_ptr<Session>& s);
  void Reap();

  const ServerOptions opts_;
  int wake_[2] = {-1, -1};  // Written to wake the accept loop.

  mutable std::mutex mu_;
  std::condition_variable cv_;               // Signalled when a task ends.
  int ln_ = -1;                              // Guarded by mu_.
  bool closed_ = false;                      // Guarded by mu_.
  std::atomic<bool> closing_{false};         // closed_, readable without the lock.
  bool serving_ = false;                     // Guarded by mu_.
  std::thread::id serve_thread_;             // Guarded by mu_.
  uint64_t ln_dev_ = 0, ln_ino_ = 0;         // Guarded by mu_. The socket file we made.
  std::set<std::shared_ptr<Session>> subs_;  // Guarded by mu_.
  std::map<uint64_t, std::shared_ptr<Session>> sessions_;  // Guarded by mu_.
  std::map<uint64_t, std::jthread> tasks_;                 // Guarded by mu_.
  std::vector<std::jthread> finished_;                     // Guarded by mu_.
  uint64_t next_id_ = 0;                                   // Guarded by mu_.
  bool at_cap_ = false;  // Guarded by mu_. Logged once per spell at the connection cap.
  std::map<uint32_t, size_t> per_peer_;  // Guarded by mu_. Authorised connections by uid.
  std::set<uint32_t> peers_at_cap_;      // Guarded by mu_. Logged once per spell, as at_cap_.
};

}  // namespace corvane::ipc
