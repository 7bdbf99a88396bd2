#include "Corvane/ui/app_context.h"

#include <QQmlContext>

#include "Corvane/ui/window_manager.h"

namespace corvane::app {

namespace {
constexpr const char* kServicesProperty = "corvaneViewServices";
}

void installContext(QQmlEngine& engine, ViewServices* services) {
  engine.setProperty(kServicesProperty, QVariant::fromValue(static_cast<void*>(services)));
}

ViewServices* viewServices(const QQmlEngine* engine) {
  if (engine == nullptr) return nullptr;
  return static_cast<ViewServices*>(engine->property(kServicesProperty).value<void*>());
}

ViewServices* viewServices(const QObject* qmlObject) { return viewServices(qmlEngine(qmlObject)); }

App* App::create(QQmlEngine* engine, QJSEngine*) { return new App(viewServices(engine)); }

QObject* App::store() const { return services_ ? services_->store : nullptr; }
QObject* App::prefs() const { return services_ ? services_->prefs : nullptr; }
QObject* App::windows() const { return services_ ? services_->windows : nullptr; }

}  // namespace corvane::app
