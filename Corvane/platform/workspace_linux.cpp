#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "Corvane/platform/workspace.h"

namespace corvane::app {

// Linux has no System Settings panes: their addresses are handed to the desktop, which opens
// what it knows and refuses the rest; the Finder's selection becomes the folder holding the file.
Workspace platformWorkspace() {
  Workspace w;
  w.openURL = [](const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  w.reveal = [](const std::string& path) {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absolutePath()));
  };
  return w;
}

}  // namespace corvane::app
