#pragma once

// The process that asks for administrator rights: osascript's "do shell script … with
// administrator privileges" on Apple, pkexec on Linux.
#include <QObject>

#include "Corvane/core/installer.h"

namespace corvane::app {

class SystemPrivilegedRunner : public QObject, public PrivilegedRunner {
  Q_OBJECT

 public:
  using QObject::QObject;
  // done gets ErrorCode::kExit with the error output when the command fails, or the launch
  // error when the helper cannot be started.
  void run(const std::string& command, const std::string& prompt,
           std::function<void(Status)> done) override;
};

// The bundle the app runs from (on Linux, the folder of its program).
std::string runningBundlePath();
// Shows a folder in the file manager, selected where the platform can.
void revealInFileViewer(const std::string& path);

}  // namespace corvane::app
