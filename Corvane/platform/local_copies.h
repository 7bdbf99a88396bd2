#pragma once

// The running copies of the app for this user, where the system keeps no running-application
// list (Linux): each copy listens on a local server in a per-user folder, next to a small file
// naming its bundle, and a lock file in that folder makes "look at the others, then join"
// one step, so that two copies started together still see each other.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "Corvane/core/single_instance.h"
#include "internal/base/error.h"

namespace corvane::app {

class LocalCopies : public QObject, public RunningCopies {
  Q_OBJECT

 public:
  // folder: the per-user folder (userFolder() for the app, a temporary one in tests).
  LocalCopies(QString folder, std::string bundlePath, QObject* parent = nullptr);
  ~LocalCopies() override;

  // $XDG_RUNTIME_DIR (or Qt's per-user stand-in) / the bundle identifier.
  static QString userFolder();

  // Takes the per-user lock, waiting for a copy that is starting at the same moment.
  Status lock() override;
  // Listens and appears in the others' lists, then lets go of the lock.
  Status join() override;

  std::vector<RunningCopy> others() override;
  void terminate(const RunningCopy& copy) override;
  void activate(const RunningCopy& copy) override;

 private:
  Status prepareFolder();
  void send(const RunningCopy& copy, const QByteArray& word);
  void accept();

  const QString folder_;
  const std::string bundlePath_;
  const QString name_;  // this copy's entry in the folder
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
  bool joined_ = false;
};

}  // namespace corvane::app
