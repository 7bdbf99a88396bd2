#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QUrl>

#include "Corvane/platform/workspace.h"

namespace corvane::app {

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

// The freedesktop file managers select a file through FileManager1; without one, the folder
// holding the file is opened instead.
void revealFile(const std::string& path) {
  const QString file = QString::fromStdString(path);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kFileManager)) {
    QDBusMessage m = QDBusMessage::createMethodCall(kFileManager, "/org/freedesktop/FileManager1",
                                                    kFileManager, "ShowItems");
    m << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    bus.asyncCall(m);  // the answer is ignored, as on the Mac
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

}  // namespace

Workspace platformWorkspace() {
  Workspace w;
  w.openURL = [](const std::string& url) {
    const QUrl u(QString::fromStdString(url));
    // The panes' addresses name the Mac's System Settings, which this desktop does not have:
    // handing them on would only raise the desktop's "no application" dialog.
    if (u.scheme() == "x-apple.systempreferences") {
      qInfo("workspace: no System Settings here to open %s", url.c_str());
      return;
    }
    if (!QDesktopServices::openUrl(u)) qInfo("workspace: could not open %s", url.c_str());
  };
  w.reveal = revealFile;
  return w;
}

std::optional<QImage> platformIconForFile(const std::string& path) {
  // No bundles here: an application folder "Name.app" is shown with the desktop theme's icon
  // of that name, when the theme has one.
  const QString base = QFileInfo(QString::fromStdString(path)).completeBaseName().toLower();
  if (base.isEmpty() || !QIcon::hasThemeIcon(base)) return std::nullopt;
  const QImage img = QIcon::fromTheme(base).pixmap(128).toImage();
  if (img.isNull()) return std::nullopt;
  return img;
}

}  // namespace corvane::app
