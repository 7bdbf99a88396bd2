#pragma once

// The app's one seam to the daemon: everything it asks and everything the daemon pushes goes
// through a DaemonTransport, either the socket link (SocketDaemon) or the simulated daemon
// (MockDaemon).
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Corvane/core/models.h"
#include "internal/base/error.h"

namespace corvane::app {

// The app's error for a call: the daemon's own refusal unchanged, or one of the link's two
// stock texts. Its message is what the owner sees, with nothing added.
struct DaemonError {
  static const std::string& notRespondingMessage();  // "Le service Corvane ne répond pas."
  static const std::string& timeoutMessage();  // "Le service Corvane n'a pas répondu à temps."
  static Error make(std::string message, ErrorCode code = ErrorCode::kOther) {
    return Error(code, std::move(message));
  }
  static Error notResponding() { return make(notRespondingMessage()); }
  static Error timeout() { return make(timeoutMessage(), ErrorCode::kTimeout); }
};

// A pushed event: one alert or one status.
struct DaemonEvent {
  std::variant<Alert, DaemonStatus> value;

  const Alert* alert() const { return std::get_if<Alert>(&value); }
  const DaemonStatus* status() const { return std::get_if<DaemonStatus>(&value); }
  // "alert" and "status" (exactly) with data that decodes; anything else gives none.
  static std::optional<DaemonEvent> decode(std::string_view name, std::string_view data);
  bool operator==(const DaemonEvent&) const = default;
};

struct LinkState {
  enum class Case { down, connecting, connected };
  Case state = Case::connecting;
  std::string reason;  // for down; shown to the owner as is

  static LinkState down(std::string reason) { return {Case::down, std::move(reason)}; }
  static LinkState connecting() { return {Case::connecting, {}}; }
  static LinkState connected() { return {Case::connected, {}}; }
  bool isConnected() const { return state == Case::connected; }
  bool operator==(const LinkState&) const = default;
};

// Contract of every transport: the callbacks are set on the GUI thread and called only there,
// read at the moment of delivery (a delivery on its way when a callback is cleared is
// dropped); start() and stop() only schedule work; call() never blocks and its completion
// always runs later on the GUI thread, never from inside call() itself.
class DaemonTransport : public QObject {
  Q_OBJECT

 public:
  using Params = std::optional<TextMap>;
  using Done = std::function<void(Result<std::string>)>;

  std::function<void(const DaemonEvent&)> onEvent;
  std::function<void(const LinkState&)> onLink;

  using QObject::QObject;
  ~DaemonTransport() override = default;

  // What the transport points at, shown to the owner.
  virtual std::string endpoint() const = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  // One request; done gets the reply's result as compact JSON, or the error. timeout is in
  // seconds.
  virtual void call(const std::string& method, const Params& params, double timeout, Done done) = 0;

  // call(), then the result decoded as T; a result that does not fit fails with the
  // decoder's error.
  template <typename T>
  void request(const std::string& method, const Params& params, double timeout,
               std::function<void(Result<T>)> done) {
    call(method, params, timeout, [done = std::move(done)](Result<std::string> r) {
      if (!r) {
        done(std::unexpected(std::move(r).error()));
        return;
      }
      done(decodeRecord<T>(*r));
    });
  }
  // call(), dropping the result.
  void send(const std::string& method, const Params& params, double timeout,
            std::function<void(corvane::Status)> done);
};

// Runs fn later on the GUI thread, in the order of posting; dropped with context when given.
void postToMain(std::function<void()> fn, QObject* context = nullptr);

}  // namespace corvane::app
