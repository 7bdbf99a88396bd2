#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QTimer>

#include "Corvane/platform/launch.h"
#include "Corvane/platform/local_copies.h"

namespace corvane::app {

void forceDarkAppearance(const QPalette& dark) {
  // Qt 6.4 cannot ask the desktop for a dark scheme: the palette itself is made dark.
  QGuiApplication::setPalette(dark);
}

std::unique_ptr<RunningCopies> systemRunningCopies(const std::string& bundlePath) {
  return std::make_unique<LocalCopies>(LocalCopies::userFolder(), bundlePath);
}

void openInstalledCopy(const std::string& installedPath, std::function<void()> done) {
  // The installed copy's own launch rule then ends every other copy, this one included.
  QProcess::startDetached(QString::fromStdString(installedPath) + "/Corvane", {});
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(done));
}

}  // namespace corvane::app
