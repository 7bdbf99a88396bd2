#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/timeutil.h"

namespace corvane::inventory {

// Text types; the values are the system's own words.
using Kind = std::string;
using Category = std::string;
using Level = std::string;
using AlertStatus = std::string;
using SignerStatus = std::string;

inline constexpr std::string_view kSigned = "signed";
inline constexpr std::string_view kUnsigned = "unsigned";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kUnknown = "unknown";

inline constexpr std::string_view kAlarm = "alarm";
inline constexpr std::string_view kAlert = "alert";
inline constexpr std::string_view kSummary = "summary";

inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kApproved = "approved";
inline constexpr std::string_view kWatch = "watch";
inline constexpr std::string_view kStopped = "stopped";

// The ten categories, in the order counts and lists are given.
inline constexpr std::string_view kCategories[] = {
    "startup", "root_processes", "drivers",     "management", "remote",
    "network", "accounts",       "protections", "secrets",    "software",
};

// Every kind, in the order of its category.
inline constexpr std::string_view kKinds[] = {
    "launch_daemon",
    "launch_agent",
    "privileged_helper",
    "login_item",
    "cron",
    "periodic",
    "auth_plugin",
    "pam",
    "root_process",
    "kext",
    "system_extension",
    "mdm_enrollment",
    "mdm_profile",
    "fleet_agent",
    "remote_tool",
    "remote_session",
    "listen_port",
    "vpn",
    "dns",
    "proxy",
    "hosts",
    "root_cert",
    "admin_member",
    "account",
    "ssh_key",
    "sudoers",
    "protection",
    "av_exclusion",
    "secret",
    "package",
};

// The category of a kind; "software" for "package" and for any kind it does not know.
std::string_view CategoryOf(std::string_view kind);

// Code-signing facts of an item's program.
struct Signer {
  SignerStatus status;
  std::string name;
  std::string team_id;
  bool apple = false;
  bool notarized = false;

  bool operator==(const Signer&) const = default;
};

// One observed thing on the machine.
struct Item {
  Kind kind;
  std::string key;
  std::string name;
  std::string path;
  std::string target;
  std::string owner;
  Signer signer;
  std::string sha256;
  std::string source;
  std::map<std::string, std::string> meta;
  Time first_seen;

  bool operator==(const Item&) const = default;
  // The value of a meta key, or "" when absent.
  std::string Meta(std::string_view key) const;
};

// One alert about zero or more items.
struct Alert {
  std::string id;
  std::string rule;
  Level level;
  std::string title;
  std::string summary;
  std::optional<std::vector<Item>> items;  // nullopt is written as null, an empty list as [].
  std::map<std::string, std::string> detail;
  Time at;
  AlertStatus status;
  std::string nonce;
  std::string device;

  bool operator==(const Alert&) const = default;
};

Json ToJSON(const Signer& s);
Json ToJSON(const Item& item);
Json ToJSON(const Alert& alert);
Json ToJSON(const std::vector<Item>& items);

// Readers: unknown keys ignored, keys matched without regard to case, absent keys left empty.
// A value of the wrong type is an error.
Result<Signer> SignerFromJSON(const Json& j);
Result<Item> ItemFromJSON(const Json& j);
Result<Alert> AlertFromJSON(const Json& j);
Result<Item> ParseItem(std::string_view text);
Result<Alert> ParseAlert(std::string_view text);

inline std::string EncodeItem(const Item& item) { return DumpJSON(ToJSON(item)); }
inline std::string EncodeAlert(const Alert& alert) { return DumpJSON(ToJSON(alert)); }

}  // namespace corvane::inventory
