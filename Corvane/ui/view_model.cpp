#include "Corvane/ui/view_model.h"

#include <QCoreApplication>

namespace corvane::app {

void ViewModel::componentComplete() {
  if (!services_) attach(viewServices(this));
}

void ViewModel::attach(ViewServices* services) {
  services_ = services;
  if (!services_) {
    emit changed();
    return;
  }
  if (AppStore* s = store()) {
    for (auto signal : {&AppStore::linkChanged, &AppStore::statusChanged,
                        &AppStore::channelsChanged, &AppStore::serviceInstalledChanged,
                        &AppStore::serviceBusyChanged, &AppStore::everConnectedChanged}) {
      connect(s, signal, this, &ViewModel::changed);
    }
  }
  shown();
  emit changed();
}

bool ViewModel::connected() const { return store() && store()->link().isConnected(); }

bool ViewModel::wrongCopy() const {
  const AppStore* s = store();
  if (!s || s->isMock()) return false;
  return !(services_->inApplicationsFolder && services_->inApplicationsFolder());
}

bool replaceIfChanged(QVariantList& slot, QVariantList next) {
  if (next == slot) return false;
  slot = std::move(next);
  return true;
}

QString fillNumbers(QString text, std::initializer_list<long long> numbers) {
  for (long long n : numbers) {
    const qsizetype at = text.indexOf("%lld");
    if (at < 0) break;
    text.replace(at, 4, QString::number(n));
  }
  return text;
}

QVariant optionalText(const std::optional<std::string>& text) {
  return text ? QVariant(QString::fromStdString(*text)) : QVariant();
}

}  // namespace corvane::app
