#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/timeutil.h"

// The records every part of the system shares: an observed item, its signer and an alert, with
// their JSON form (field order and spelling are the wire's and the store's). Levels, alert
// statuses and signer statuses are the system's own words; the readers refuse any other word,
// so a typo never passes for a level or a status.
namespace corvane::inventory {

using Kind = std::string;
using Category = std::string;
using Level = std::string;         // one of kLevels
using AlertStatus = std::string;   // one of kAlertStatuses
using SignerStatus = std::string;  // one of kSignerStatuses, or "" when never looked at

inline constexpr std::string_view kSigned = "signed";
inline constexpr std::string_view kUnsigned = "unsigned";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kPackage = "package";  // installed by a package manager
inline constexpr std::string_view kSignerStatuses[] = {kSigned, kUnsigned, kInvalid, kUnknown,
                                                       kPackage};

// Most urgent first.
inline constexpr std::string_view kAlarm = "alarm";
inline constexpr std::string_view kAlert = "alert";
inline constexpr std::string_view kSummary = "summary";
inline constexpr std::string_view kLevels[] = {kAlarm, kAlert, kSummary};

inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kApproved = "approved";
inline constexpr std::string_view kWatch = "watch";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kAlertStatuses[] = {kOpen, kApproved, kWatch, kStopped};

// The owner's three answers to an open alert, in the order they are offered; "watch" is also
// the status it leaves.
inline constexpr std::string_view kApprove = "approve";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kActions[] = {kApprove, kWatch, kStop};

// Whether a text is one of the words above (exact spelling).
bool IsLevel(std::string_view s);
bool IsAlertStatus(std::string_view s);
bool IsSignerStatus(std::string_view s);
bool IsAction(std::string_view s);

// The label a launch item answers to: its Label, else its file name without ".plist".
std::string LaunchLabel(std::string_view label, std::string_view plist_path);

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
  SignerStatus status = SignerStatus(kUnknown);  // nothing is known until a check says so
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

// An error naming the alert's level or status when it is neither a known word nor empty.
Status CheckWords(const Alert& alert);

Json ToJSON(const Signer& s);
Json ToJSON(const Item& item);
Json ToJSON(const Alert& alert);
Json ToJSON(const std::vector<Item>& items);

// Readers: unknown keys ignored, keys matched without regard to case, absent keys left empty.
// A value of the wrong type is an error, and so is a level or status that is not one of the
// system's words (an empty one stands for an absent one).
Result<Signer> SignerFromJSON(const Json& j);
Result<Item> ItemFromJSON(const Json& j);
Result<Alert> AlertFromJSON(const Json& j);
Result<Item> ParseItem(std::string_view text);
Result<Alert> ParseAlert(std::string_view text);

// The stored and wire text of an item: DumpJSON(ToJSON(item)) byte for byte, written directly.
std::string EncodeItem(const Item& item);
inline std::string EncodeAlert(const Alert& alert) { return DumpJSON(ToJSON(alert)); }

}  // namespace corvane::inventory
