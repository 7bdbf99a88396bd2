#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/timeutil.h"

// The daemon's configuration file (YAML): the channels, quiet hours, rules' settings, trusted
// signers and paths, the folders to watch. Load checks every value and fills the defaults;
// Save writes it back atomically. Secrets never sit in the file.
namespace corvane::config {

inline constexpr std::string_view kDefaultPath = "/etc/corvane/config.yaml";

// Passwords and tokens never sit in the file: the *_env fields name the environment variables
// that hold them.

struct SMTP {
  std::string host;
  int port = 0;  // 0 means 587
  std::string user;
  std::string password_env;

  bool operator==(const SMTP&) const = default;
};

struct Email {
  bool disabled = false;
  std::vector<std::string> to;
  std::string from;
  SMTP smtp;
  Duration batch_window{0};  // zero or less means 10 minutes
  int max_per_hour = 0;      // zero or less means 20

  bool operator==(const Email&) const = default;
};

struct Telegram {
  bool disabled = false;
  std::string bot_token_env;
  std::string chat_id;
  std::string api_base;

  bool operator==(const Telegram&) const = default;
};

// Kept so that files naming it still load; nothing reads it.
struct WhatsApp {
  bool enabled = false;

  bool operator==(const WhatsApp&) const = default;
};

struct Hub {
  bool disabled = false;
  std::string url;
  std::string enroll_token_env;
  Duration poll_interval{0};  // zero or less means 5 seconds

  bool operator==(const Hub&) const = default;
};

struct Webhook {
  bool disabled = false;
  std::string url;
  std::string secret_env;

  bool operator==(const Webhook&) const = default;
};

// An absent section is a channel that is off.
struct Channels {
  bool native = true;
  std::optional<Email> email;
  std::optional<Telegram> telegram;
  std::optional<WhatsApp> whatsapp;
  std::optional<Hub> hub;
  std::optional<Webhook> webhook;

  bool EmailOn() const { return email && !email->disabled; }
  bool TelegramOn() const { return telegram && !telegram->disabled; }
  bool HubOn() const { return hub && !hub->disabled; }
  bool WebhookOn() const { return webhook && !webhook->disabled; }

  bool operator==(const Channels&) const = default;
};

struct RuleOptions {
  bool disabled = false;
  std::vector<int> ignore_ports;
  std::vector<std::string> prefixes_extra;  // used under "ID21"

  bool operator==(const RuleOptions&) const = default;
};

struct Trust {
  std::vector<std::string> signers;
  std::vector<std::string> paths;

  bool operator==(const Trust&) const = default;
};

// The parsed quiet_hours: whole minutes of the day, 0 to 1439.
struct QuietHours {
  int start = 0;
  int end = 0;
  bool set = false;  // whether a window was given

  // Whether t, read on its own zone's clock (seconds ignored), falls in the window. A window
  // whose ends are equal is never quiet.
  bool Contains(const Time& t) const;

  bool operator==(const QuietHours&) const = default;
};

struct Config {
  std::string device_name;
  Duration interval{0};
  Duration heartbeat{0};
  std::string quiet_hours;
  Channels channels;
  std::map<std::string, RuleOptions> rules;
  Trust trust;
  std::vector<std::string> watch_dirs;

  // The checks in order; the first failure ("config: …").
  Status Validate() const;
  // watch_dirs when set; otherwise the system's persistence folders and, for every entry of
  // /Users, its Library/LaunchAgents and .ssh.
  std::vector<std::string> WatchDirectories() const;
  // The options of one rule; all empty when the map has none.
  RuleOptions Rule(std::string_view id) const;

  bool operator==(const Config&) const = default;
};

// The host name as device name, interval 1m, heartbeat 5m, native notifications on, the three
// trusted signers and paths, nothing else.
Config Default();

// Reads the file and hands it to Parse. An error opening or reading it is returned unchanged
// (kNotExist for a missing file).
Result<Config> Load(const std::string& path);
// Load, except that a missing file gives Default() when allow_missing is set.
Result<Config> LoadOrDefault(const std::string& path, bool allow_missing);
// Decodes YAML over Default() (blank text keeps the defaults), refusing unknown keys, wrong
// types and bare numbers for durations, then validates.
Result<Config> Parse(std::string_view text);

// "23:00-07:00"; an empty (or blank) text gives no window and no error.
Result<QuietHours> ParseQuietHours(std::string_view text);

// Validates, then writes the file atomically with mode 0600, creating missing folders (0700).
Status Save(const std::string& path, const Config& cfg);

// The value of the environment variable a *_env setting names; empty when the name is empty or
// the variable unset.
std::string Secret(std::string_view env_name);

// Every environment-variable name the configuration designates for a password, token or secret
// (present sections, also disabled ones), without repeats, so that they can be hidden from
// child processes.
std::vector<std::string> SecretEnvNames(const Config& cfg);

// WatchDirectories with another folder in place of /Users (for tests).
std::vector<std::string> WatchDirectoriesIn(const Config& cfg, const std::string& users_root);

}  // namespace corvane::config
