/*
 * Runs a command with administrator rights through osascript without blocking, and finds or
 * reveals bundles on disk. Each run owns a QProcess that reports once, from finished or from a
 * failed start, then deletes itself.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "Corvane/platform/privileged.h"

namespace corvane::app {

void SystemPrivilegedRunner::run(const std::string& command, const std::string& prompt,
                                 std::function<void(Status)> done) {
  auto* p = new QProcess(this);
  connect(p, &QProcess::finished, this, [p, done](int code, QProcess::ExitStatus st) {
    QByteArray err = p->readAllStandardError();
    p->deleteLater();
    if (st == QProcess::NormalExit && code == 0) {
      done(Ok());
      return;
    }
    // Error output that is not UTF-8 reads as empty.
    QString text = QString::fromUtf8(err);
    // Invalid bytes become replacement characters, so converting back no longer matches the
    // original.
    done(Fail(ErrorCode::kExit, text.toUtf8() == err ? err.toStdString() : std::string()));
  });
  connect(p, &QProcess::errorOccurred, this, [p, done](QProcess::ProcessError e) {
    // Other errors, such as a crash, are also followed by finished; answering here too would call
    // done twice.
    if (e != QProcess::FailedToStart) return;
    std::string why = p->errorString().toStdString();
    p->deleteLater();
    done(Fail(why));
  });
  p->start("/usr/bin/osascript", {"-e", QString::fromStdString(privilegedScript(command, prompt))});
}

std::string runningBundlePath() {
  // Contents/MacOS/Corvane → the .app folder.
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  dir.cdUp();
  // Symbolic links are resolved; a path that does not exist gives an empty string.
  return QFileInfo(dir.absolutePath()).canonicalFilePath().toStdString();
}

void revealInFileViewer(const std::string& path) {
  QProcess::startDetached("/usr/bin/open", {"-R", QString::fromStdString(path)});
}

}  // namespace corvane::app
