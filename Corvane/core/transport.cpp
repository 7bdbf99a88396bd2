#include "Corvane/core/transport.h"

#include <QCoreApplication>

#include "Corvane/core/l10n.h"

namespace corvane::app {

const std::string& DaemonError::notRespondingMessage() {
  static const std::string text = L("Le service Corvane ne répond pas.");
  return text;
}

const std::string& DaemonError::timeoutMessage() {
  static const std::string text = L("Le service Corvane n'a pas répondu à temps.");
  return text;
}

std::optional<DaemonEvent> DaemonEvent::decode(std::string_view name, std::string_view data) {
  if (name == "alert") {
    auto a = decodeRecord<Alert>(data);
    if (!a) return std::nullopt;
    return DaemonEvent{std::move(*a)};
  }
  if (name == "status") {
    auto s = decodeRecord<DaemonStatus>(data);
    if (!s) return std::nullopt;
    return DaemonEvent{std::move(*s)};
  }
  return std::nullopt;
}

void DaemonTransport::send(const std::string& method, const Params& params, double timeout,
                           std::function<void(corvane::Status)> done) {
  call(method, params, timeout, [done = std::move(done)](Result<std::string> r) {
    if (!r) {
      done(std::unexpected(std::move(r).error()));
      return;
    }
    done(Ok());
  });
}

void postToMain(std::function<void()> fn, QObject* context) {
  QObject* target = context != nullptr ? context : QCoreApplication::instance();
  if (target == nullptr) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

}  // namespace corvane::app
