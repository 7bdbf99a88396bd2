#include "Corvane/ui/wrong_copy_model.h"

#include <QFileInfo>

#include "Corvane/core/installer.h"
#include "Corvane/core/l10n.h"

namespace corvane::app {

QString WrongCopyModel::title() const { return tr("Ce n'est pas la bonne copie de Corvane"); }

bool WrongCopyModel::canOpen() const {
  if (services_ && services_->applicationsCopyExists) return services_->applicationsCopyExists();
  return QFileInfo::exists(kApplicationsCopyPath);
}

QString WrongCopyModel::message() const {
  return canOpen() ? tr("Celle-ci n'est pas dans le dossier Applications. Elle ne peut rien "
                        "installer ni mettre à jour.")
                   : tr("Glissez Corvane dans le dossier Applications, puis ouvrez-le depuis là.");
}

void WrongCopyModel::openRightCopy() {
  if (services_ && services_->openApplicationsCopyAndQuit) services_->openApplicationsCopyAndQuit();
}

}  // namespace corvane::app
