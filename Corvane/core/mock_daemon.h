#pragma once

// The simulated daemon of mock mode: a small machine kept in memory, seeded from the canned
// scenario, answering every method the app sends after a short delay. It opens no socket,
// touches no file and sends nothing anywhere.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/core/mock_data.h"
#include "Corvane/core/transport.h"

namespace corvane::app {

class MockDaemon : public DaemonTransport {
  Q_OBJECT

 public:
  // The hub service's base URL that "pair_code" names.
  static constexpr const char* kHubBaseURL = "https://hub.corvane.example";

  MockDaemon(bool fresh, Date now, double latency, QObject* parent = nullptr);

  std::string endpoint() const override;
  // connecting at once, connected 0.2 s later, and, on the first start only, the pending
  // alarm 2.5 s after this call.
  void start() override;
  // Reports down "Arrêté"; the state stays and calls are still answered.
  void stop() override;
  // Answered after the method's delay whatever the time-out; never times out.
  void call(const std::string& method, const Params& params, double timeout, Done done) override;

  // The present moment, for the methods that read it; tests may fix it.
  std::function<Date()> clock = [] { return QDateTime::currentDateTimeUtc(); };

  struct Handled {
    std::string result;
    std::vector<DaemonEvent> events;
  };
  // One method against the state, under the lock; a refusal leaves the state unchanged.
  Result<Handled> handle(const std::string& method, const TextMap& params);

 private:
  void deliverArrival(Alert alert);
  void emitEvents(const std::vector<DaemonEvent>& events);
  void setState(ItemState state, const std::string& key);
  void recount();
  Counts makeCounts() const;
  Result<Handled> decide(const std::string& method, const TextMap& params);

  const std::string device_;
  std::mutex lock_;
  DaemonStatus status_;                                        // Guarded by lock_.
  std::vector<Alert> alerts_;                                  // Guarded by lock_.
  std::map<Category, std::vector<InventoryEntry>> inventory_;  // Guarded by lock_.
  Channels channels_;                                          // Guarded by lock_.
  std::optional<Alert> pendingArrival_;                        // Guarded by lock_.
  const double latency_;
};

}  // namespace corvane::app
