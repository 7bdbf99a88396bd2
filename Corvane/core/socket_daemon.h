#pragma once

// The real link: one long-lived connection to the daemon's Unix-domain control socket, many
// calls outstanding at once and matched by request id, "subscribe" written on every new
// connection before it is reported, and reconnection after 1, 2, 4, 8 and then every 10
// seconds. The link works on the event loop of the thread that made it (the GUI thread):
// every step is a short, non-blocking work item there, so no field needs a lock.
#include <QLocalSocket>
#include <QPointer>
#include <cstdint>
#include <map>
#include <string>

#include "Corvane/core/ndjson.h"
#include "Corvane/core/transport.h"

namespace corvane::app {

class SocketDaemon : public DaemonTransport {
  Q_OBJECT

 public:
  explicit SocketDaemon(std::string path, QObject* parent = nullptr);
  // Calls still waiting fail with "Le service Corvane ne répond pas.".
  ~SocketDaemon() override;

  std::string endpoint() const override { return path_; }
  void start() override;
  void stop() override;
  void call(const std::string& method, const Params& params, double timeout, Done done) override;

  // The owner's text for a failed connection attempt with this POSIX code; description for
  // any other code.
  static std::string linkMessage(int posixCode, const std::string& description);

 private:
  void connectNow();
  void onConnected(uint64_t generation);
  void onError(uint64_t generation, QLocalSocket::LocalSocketError error);
  void onReadyRead(uint64_t generation);
  void onDisconnected(uint64_t generation);
  void subscribe();
  void resolve(int64_t id, Result<std::string> outcome);
  void timeoutFired(int64_t id) { resolve(id, std::unexpected(DaemonError::timeout())); }
  void failAll(const Error& error);
  void received(const QByteArray& bytes);
  void handleLine(const std::string& line);
  void connectionLost(const std::string& message);
  void dropConnection();
  void setLink(LinkState state);

  const std::string path_;
  QLocalSocket* connection_ = nullptr;  // owned; the current connection
  bool ready_ = false;                  // the current connection reached the connected state
  uint64_t generation_ = 0;             // tells a stale socket's signals from the current's
  NDJSON::LineBuffer buffer_;
  int64_t nextID_ = 1;
  std::map<int64_t, Done> pending_;
  bool running_ = false;
  double retryDelay_ = 1.0;
  bool retryScheduled_ = false;
};

}  // namespace corvane::app
