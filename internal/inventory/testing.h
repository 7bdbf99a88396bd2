#pragma once

// Builders of items and alerts for tests and benchmarks only: the fields most cases share are
// set here once, and a case changes the few that matter to it.

#include <string>
#include <utility>

#include "internal/inventory/inventory.h"

namespace corvane::inventory::testing {

// A signed item keyed "kind:name" and named name, of the given team.
inline Item MakeItem(std::string kind, std::string name, std::string team = "TEAM123456") {
  Item it;
  it.kind = kind;
  it.key = kind + ":" + name;
  it.name = std::move(name);
  it.signer.status = std::string(kSigned);
  it.signer.team_id = std::move(team);
  return it;
}

// The i-th launch daemon of a made-up vendor, with the fields a real one carries.
inline Item MakeLaunchDaemon(int i) {
  Item it = MakeItem("launch_daemon",
                     "/Library/LaunchDaemons/com.example.agent" + std::to_string(i) + ".plist",
                     "ABCDE12345");
  it.name = "com.example.agent" + std::to_string(i);
  it.path = "/Library/LaunchDaemons/" + it.name + ".plist";
  it.target = "/Library/Application Support/Example/agent";
  it.signer.name = "Developer ID Application: Example Inc (ABCDE12345)";
  it.signer.notarized = true;
  it.meta = {{"label", it.name},
             {"run_at_load", "true"},
             {"keep_alive", "true"},
             {"program_arguments", "/Library/Application Support/Example/agent,--daemon"}};
  return it;
}

// An open alarm of rule ID1, raised on 2026-03-07 at 14:05:09 UTC, that a channel may answer
// (it has a nonce).
inline Alert MakeAlert(std::string id, std::string title, std::string summary = "") {
  Alert a;
  a.id = std::move(id);
  a.rule = "ID1";
  a.level = std::string(kAlarm);
  a.title = std::move(title);
  a.summary = std::move(summary);
  a.at = Time::Date(2026, 3, 7, 14, 5, 9);
  a.status = std::string(kOpen);
  a.nonce = "fedcba9876543210";
  return a;
}

}  // namespace corvane::inventory::testing
