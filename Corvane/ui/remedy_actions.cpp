#include "Corvane/ui/remedy_actions.h"

#include <QCoreApplication>
#include <QPointer>

#include "Corvane/core/app_store.h"
#include "Corvane/ui/bridge.h"

namespace corvane::app {

void Remedies::perform(const QVariant& alert) {
  const std::optional<Alert> a = recordFromQml<Alert>(alert);
  const QString id = a ? QString::fromStdString(a->id) : QString();
  const std::optional<Fix> f = a ? Fix::forAlert(*a) : std::nullopt;
  if (!f) {
    // The views offer no button then; a caller that asks anyway learns why nothing happened.
    emit performed(id,
                   QCoreApplication::translate("Corvane", "Aucune solution pour cette alerte."));
    return;
  }
  QPointer<Remedies> self(this);
  f->perform(*a, store_, workspace_, [self, id](corvane::Status st) {
    if (!self) return;
    emit self->performed(id,
                         st ? QVariant() : QVariant(QString::fromStdString(st.error().message())));
  });
}

}  // namespace corvane::app
