#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "Corvane/platform/privileged.h"

namespace corvane::app {

namespace {
// pkexec's status when the owner dismissed the authentication dialog.
constexpr int kPkexecDismissed = 126;
}  // namespace

void SystemPrivilegedRunner::run(const std::string& command, const std::string& /*prompt*/,
                                 std::function<void(Status)> done) {
  // polkit shows its own dialog; the command is the same fixed text as on Apple, run by sh.
  auto* p = new QProcess(this);
  connect(p, &QProcess::finished, this, [p, done](int code, QProcess::ExitStatus st) {
    std::string err = p->readAllStandardError().toStdString();
    p->deleteLater();
    if (st == QProcess::NormalExit && code == 0) {
      done(Ok());
    } else if (code == kPkexecDismissed) {
      done(Fail(ErrorCode::kExit, "(-128)"));
    } else {
      done(Fail(ErrorCode::kExit, err));
    }
  });
  connect(p, &QProcess::errorOccurred, this, [p, done](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    std::string why = p->errorString().toStdString();
    p->deleteLater();
    done(Fail(why));
  });
  p->start("/usr/bin/pkexec", {"/bin/sh", "-c", QString::fromStdString(command)});
}

std::string runningBundlePath() {
  return QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath().toStdString();
}

void revealInFileViewer(const std::string& path) {
  // The freedesktop file managers have no common "select" request: open the folder itself.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace corvane::app
