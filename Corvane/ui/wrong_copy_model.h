#pragma once

// The wrong-copy card: why this copy of the app cannot install or update, and the way to the
// copy in the Applications folder.
#include <QtQml/qqmlregistration.h>

#include <QString>

#include "Corvane/ui/view_model.h"

namespace corvane::app {

class WrongCopyModel : public ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool canOpen READ canOpen NOTIFY changed)

 public:
  using ViewModel::ViewModel;
  QString title() const;
  QString message() const;
  bool canOpen() const;
  Q_INVOKABLE void openRightCopy();
};

}  // namespace corvane::app
