#pragma once

// The canned Mac of mock mode: an inventory in all ten categories, the five alerts a first
// reference raises, a few handled ones, one open alert and one alarm that arrives after start.
// Everything follows from the present moment and the device name; nothing is random.
#include <map>
#include <string>
#include <vector>

#include "Corvane/core/models.h"

namespace corvane::app {

struct MockData {
  Date now;
  std::string device;

  // The person the scenario stands for.
  static constexpr const char* sampleFirstName = "Camille";
  static constexpr const char* sampleUserName = "camille";

  std::map<Category, std::vector<InventoryEntry>> inventory() const;
  std::vector<Alert> baselineAlerts() const;
  std::vector<Alert> alerts() const;
  Alert portAlert() const;
  Alert pendingAlert() const;
  Date baselineDate() const;

  Item portItem() const;
  Item fleetAgentItem() const;
  Item remoteToolItem() const;
  Item vpnProfileItem() const;
  std::vector<Item> orphanDriverItems() const;
  Item tokenItem() const;
  Item remoteServiceItem() const;
  std::vector<Item> pendingItems() const;

  static const Signer& appleSigner();
  static const Signer& unsignedSigner();

  bool operator==(const MockData&) const = default;
};

}  // namespace corvane::app
