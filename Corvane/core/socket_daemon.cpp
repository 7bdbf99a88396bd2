#include "Corvane/core/socket_daemon.h"

#include <QTimer>
#include <cerrno>
#include <climits>
#include <cmath>

#include "Corvane/core/l10n.h"

namespace corvane::app {
namespace {

// One receive takes at most this many bytes.
constexpr qint64 kReceiveBytes = 65536;

int msFromSeconds(double seconds) {
  double ms = std::ceil(seconds * 1000.0);
  if (!(ms > 0)) return 0;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The POSIX code behind a failed local connection, as Qt reports it.
int posixCode(QLocalSocket::LocalSocketError error) {
  switch (error) {
    case QLocalSocket::ServerNotFoundError:
      return ENOENT;
    case QLocalSocket::ConnectionRefusedError:
      return ECONNREFUSED;
    case QLocalSocket::SocketAccessError:
      return EACCES;
    default:
      return 0;
  }
}

}  // namespace

SocketDaemon::SocketDaemon(std::string path, QObject* parent)
    : DaemonTransport(parent), path_(std::move(path)) {}

SocketDaemon::~SocketDaemon() {
  running_ = false;
  dropConnection();
  failAll(DaemonError::notResponding());
}

std::string SocketDaemon::linkMessage(int code, const std::string& description) {
  switch (code) {
    case EPERM:
    case EACCES:
      return L("Accès refusé : votre compte doit être administrateur du Mac.");
    case ENOENT:
      return L("Socket absente : corvaned n'est pas lancé.");
    case ECONNREFUSED:
      return L("Connexion refusée : corvaned ne répond pas.");
    default:
      return description;
  }
}

void SocketDaemon::start() {
  postToMain(
      [this] {
        if (running_) return;
        running_ = true;
        connectNow();
      },
      this);
}

void SocketDaemon::stop() {
  postToMain(
      [this] {
        running_ = false;
        dropConnection();
        failAll(DaemonError::notResponding());
      },
      this);
}

void SocketDaemon::connectNow() {
  if (!running_) return;
  retryScheduled_ = false;
  setLink(LinkState::connecting());
  dropConnection();
  buffer_.clear();
  uint64_t gen = ++generation_;
  connection_ = new QLocalSocket(this);
  // Queued, so that an attempt that fails inside connectToServer() is handled as a work item
  // of its own rather than from within this one.
  connect(
      connection_, &QLocalSocket::connected, this, [this, gen] { onConnected(gen); },
      Qt::QueuedConnection);
  connect(
      connection_, &QLocalSocket::errorOccurred, this,
      [this, gen](QLocalSocket::LocalSocketError e) { onError(gen, e); }, Qt::QueuedConnection);
  connect(
      connection_, &QLocalSocket::readyRead, this, [this, gen] { onReadyRead(gen); },
      Qt::QueuedConnection);
  connect(
      connection_, &QLocalSocket::disconnected, this, [this, gen] { onDisconnected(gen); },
      Qt::QueuedConnection);
  connection_->setReadBufferSize(0);
  connection_->connectToServer(QString::fromStdString(path_), QIODevice::ReadWrite);
}

void SocketDaemon::dropConnection() {
  if (connection_ == nullptr) return;
  QLocalSocket* s = connection_;
  connection_ = nullptr;
  ready_ = false;
  ++generation_;
  s->disconnect(this);
  s->abort();
  s->deleteLater();
}

void SocketDaemon::onConnected(uint64_t gen) {
  if (gen != generation_ || connection_ == nullptr) return;
  ready_ = true;
  retryDelay_ = 1.0;
  // The subscription is written before the link reports itself connected, so the daemon,
  // which answers one connection in order, has it before any request the store sends then.
  subscribe();
  setLink(LinkState::connected());
  onReadyRead(gen);
}

void SocketDaemon::onError(uint64_t gen, QLocalSocket::LocalSocketError error) {
  if (gen != generation_ || connection_ == nullptr) return;
  if (error == QLocalSocket::PeerClosedError) {
    onDisconnected(gen);
    return;
  }
  if (!ready_) {
    connectionLost(linkMessage(posixCode(error), connection_->errorString().toStdString()));
  } else {
    onReadyRead(gen);
    if (gen != generation_) return;
    connectionLost(connection_->errorString().toStdString());
  }
}

void SocketDaemon::onReadyRead(uint64_t gen) {
  while (gen == generation_ && connection_ != nullptr && connection_->bytesAvailable() > 0) {
    QByteArray chunk = connection_->read(kReceiveBytes);
    if (chunk.isEmpty()) break;
    received(chunk);
  }
}

void SocketDaemon::onDisconnected(uint64_t gen) {
  if (gen != generation_ || connection_ == nullptr) return;
  onReadyRead(gen);  // what the daemon wrote before closing still counts
  if (gen != generation_) return;
  connectionLost(L("Connexion fermée par le service."));
}

void SocketDaemon::subscribe() {
  int64_t id = nextID_++;
  pending_[id] = [](Result<std::string>) {};
  auto line = NDJSON::encodeRequest(id, "subscribe", std::nullopt);
  if (!line) return;
  connection_->write(line->data(), static_cast<qint64>(line->size()));
}

void SocketDaemon::call(const std::string& method, const Params& params, double timeout,
                        Done done) {
  if (connection_ == nullptr || !ready_ || connection_->state() != QLocalSocket::ConnectedState) {
    postToMain([done = std::move(done)] { done(std::unexpected(DaemonError::notResponding())); });
    return;
  }
  int64_t id = nextID_++;
  auto line = NDJSON::encodeRequest(id, method, params);
  if (!line) {
    postToMain([done = std::move(done), e = line.error()] { done(std::unexpected(e)); });
    return;
  }
  pending_[id] = std::move(done);
  if (connection_->write(line->data(), static_cast<qint64>(line->size())) < 0) {
    Error e(connection_->errorString().toStdString());
    postToMain([this, id, e] { resolve(id, std::unexpected(e)); }, this);
  }
  // Time-out timers are never cancelled: ids are never reused, so a late timer finds nothing.
  QTimer::singleShot(msFromSeconds(timeout), this, [this, id] { timeoutFired(id); });
}

void SocketDaemon::resolve(int64_t id, Result<std::string> outcome) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Done done = std::move(it->second);
  pending_.erase(it);
  postToMain([done = std::move(done), outcome = std::move(outcome)]() mutable {
    done(std::move(outcome));
  });
}

void SocketDaemon::failAll(const Error& error) {
  auto taken = std::move(pending_);
  pending_.clear();
  for (auto& [id, done] : taken) {
    postToMain([done = std::move(done), error] { done(std::unexpected(error)); });
  }
}

void SocketDaemon::received(const QByteArray& bytes) {
  for (const auto& line :
       buffer_.append(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
    handleLine(line);
  }
}

void SocketDaemon::handleLine(const std::string& line) {
  auto in = NDJSON::decode(line);
  if (!in) return;  // not ours to report: a lost reply ends its call by the time-out
  if (auto* ev = std::get_if<NDJSON::Event>(&*in)) {
    auto event = DaemonEvent::decode(ev->name, ev->data);
    if (!event) return;
    postToMain(
        [this, event = std::move(*event)] {
          if (onEvent) onEvent(event);
        },
        this);
    return;
  }
  auto& r = std::get<NDJSON::Response>(*in);
  if (r.error) {
    resolve(r.id, std::unexpected(DaemonError::make(*r.error)));
  } else {
    resolve(r.id, r.result ? std::move(*r.result) : std::string("null"));
  }
}

void SocketDaemon::connectionLost(const std::string& message) {
  if (connection_ == nullptr) return;
  dropConnection();
  failAll(DaemonError::notResponding());
  setLink(LinkState::down(message));
  if (!running_ || retryScheduled_) return;
  retryScheduled_ = true;
  double delay = retryDelay_;
  retryDelay_ = std::min(10.0, delay * 2);
  // Precise: from two seconds on, Qt's default coarse timer may fire up to 5 % early.
  QTimer::singleShot(msFromSeconds(delay), Qt::PreciseTimer, this, [this] { connectNow(); });
}

void SocketDaemon::setLink(LinkState state) {
  postToMain(
      [this, state = std::move(state)] {
        if (onLink) onLink(state);
      },
      this);
}

}  // namespace corvane::app
