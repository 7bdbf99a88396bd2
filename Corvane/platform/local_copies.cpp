#include "Corvane/platform/local_copies.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

#ifdef __linux__
#include <sys/socket.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::app {

namespace {

constexpr int kSocketWaitMs = 1000;
constexpr const char* kEntrySuffix = ".copy";

QString makeName() {
  return QString("copy-%1-%2")
      .arg(QCoreApplication::applicationPid())
      .arg(QRandomGenerator::global()->generate64(), 16, 16, QChar('0'));
}

// Only the user's own processes may tell this copy to quit or come forward.
bool peerIsThisUser(qintptr fd) {
#ifdef __linux__
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return getpeereid(int(fd), &uid, &gid) == 0 && uid == getuid();
#endif
}

}  // namespace

LocalCopies::LocalCopies(QString folder, std::string bundlePath, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      bundlePath_(std::move(bundlePath)),
      name_(makeName()) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &LocalCopies::accept);
}

LocalCopies::~LocalCopies() {
  if (joined_) {
    server_.close();
    QFile::remove(folder_ + "/" + name_ + kEntrySuffix);
  }
}

QString LocalCopies::userFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/" +
         kBundleIdentifier;
}

Status LocalCopies::prepareFolder() {
  const QByteArray path = QFile::encodeName(folder_);
  if (!QDir().mkpath(folder_))
    return Fail(ErrorCode::kOther, "copies: cannot make " + folder_.toStdString());
  struct stat st {};
  // The folder must be this user's own and no link: whoever could write in it could hold the
  // lock or pose as the installed copy.
  if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return Fail(ErrorCode::kOther, "copies: " + folder_.toStdString() + " is not this user's");
  if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0)
    return Fail(ErrorCode::kOther, "copies: cannot restrict " + folder_.toStdString());
  return Ok();
}

Status LocalCopies::lock() {
  TRY(prepareFolder());
  lock_ = std::make_unique<QLockFile>(folder_ + "/list.lock");
  // A copy that died holding it leaves a stale lock, which QLockFile takes over.
  lock_->setStaleLockTime(10000);
  if (!lock_->lock()) {
    lock_.reset();
    return Fail(ErrorCode::kOther, "copies: cannot take the lock in " + folder_.toStdString());
  }
  return Ok();
}

Status LocalCopies::join() {
  TRY(prepareFolder());
  const QString socket = folder_ + "/" + name_;
  QLocalServer::removeServer(socket);
  Status st = Ok();
  if (!server_.listen(socket)) {
    st = Fail(ErrorCode::kOther, "copies: cannot listen: " + server_.errorString().toStdString());
  } else {
    QSaveFile entry(socket + kEntrySuffix);
    const QJsonObject o{{"bundle", QString::fromStdString(bundlePath_)},
                        {"started", QDateTime::currentMSecsSinceEpoch()}};
    if (entry.open(QIODevice::WriteOnly) &&
        entry.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) >= 0 && entry.commit()) {
      joined_ = true;
    } else {
      server_.close();
      st = Fail(ErrorCode::kOther, "copies: cannot write " + socket.toStdString());
    }
  }
  lock_.reset();
  return st;
}

std::vector<RunningCopy> LocalCopies::others() {
  struct Found {
    qint64 started;
    RunningCopy copy;
  };
  std::vector<Found> found;
  const QDir dir(folder_);
  for (const QString& file : dir.entryList({QString("copy-*") + kEntrySuffix}, QDir::Files)) {
    const QString name = file.chopped(int(strlen(kEntrySuffix)));
    if (name == name_) continue;
    QFile f(dir.filePath(file));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QJsonObject o = QJsonDocument::fromJson(f.read(1 << 16)).object();
    QLocalSocket probe;
    probe.connectToServer(dir.filePath(name));
    if (!probe.waitForConnected(kSocketWaitMs)) {
      // Left by a copy that ended without cleaning up.
      QFile::remove(dir.filePath(file));
      QLocalServer::removeServer(dir.filePath(name));
      continue;
    }
    probe.disconnectFromServer();
    RunningCopy c{name.toStdString(), std::nullopt};
    if (o.value("bundle").isString()) c.bundlePath = o.value("bundle").toString().toStdString();
    found.push_back({qint64(o.value("started").toDouble()), std::move(c)});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.started < b.started; });
  std::vector<RunningCopy> out;
  for (auto& f : found) out.push_back(std::move(f.copy));
  return out;
}

void LocalCopies::send(const RunningCopy& copy, const QByteArray& word) {
  QLocalSocket s;
  s.connectToServer(folder_ + "/" + QString::fromStdString(copy.handle));
  if (!s.waitForConnected(kSocketWaitMs)) return;
  s.write(word + "\n");
  s.waitForBytesWritten(kSocketWaitMs);
  s.disconnectFromServer();
}

void LocalCopies::terminate(const RunningCopy& copy) { send(copy, "terminate"); }
void LocalCopies::activate(const RunningCopy& copy) { send(copy, "activate"); }

void LocalCopies::accept() {
  while (QLocalSocket* s = server_.nextPendingConnection()) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    if (!peerIsThisUser(s->socketDescriptor())) {
      s->abort();
      continue;
    }
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      while (s->canReadLine()) {
        const QByteArray word = s->readLine(64).trimmed();
        if (word == "terminate" && onTerminate) onTerminate();
        if (word == "activate" && onActivate) onActivate();
      }
    });
  }
}

}  // namespace corvane::app
