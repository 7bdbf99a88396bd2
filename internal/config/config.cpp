#include "internal/config/config.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <regex>
#include <set>

#include "internal/base/fileutil.h"
#include "internal/base/host.h"
#include "internal/base/strings.h"

namespace corvane::config {

namespace {

// Thrown only inside this file, while decoding, and caught by Parse.
struct DecodeError {
  std::string text;
};

[[noreturn]] void Refuse(const YAML::Node& n, const std::string& what) {
  int line = n.Mark().line >= 0 ? n.Mark().line + 1 : 0;
  throw DecodeError{fmt::format("config: line {}: {}", line, what)};
}

// A scalar written without quotes or tag, which YAML resolves by its look.
bool IsPlain(const YAML::Node& n) { return n.Tag() == "?"; }

// A whole decimal number of 64 bits: one optional sign, then digits only.
std::optional<int64_t> Atoi(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (v > static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0)) return std::nullopt;
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

std::string Describe(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map:
      return "a mapping";
    case YAML::NodeType::Sequence:
      return "a list";
    default:
      return Quote(n.IsScalar() ? n.Scalar() : std::string());
  }
}

void ReadString(const YAML::Node& n, const char* key, std::string* out) {
  if (n.IsNull()) return;
  if (!n.IsScalar()) Refuse(n, fmt::format("{}: want a text, not {}", key, Describe(n)));
  *out = n.Scalar();
}

void ReadBool(const YAML::Node& n, const char* key, bool* out) {
  if (n.IsNull()) return;
  if (n.IsScalar()) {
    static const std::set<std::string> kTrue = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
    static const std::set<std::string> kFalse = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
    const std::string& s = n.Scalar();
    if (IsPlain(n) && (s == "true" || s == "True" || s == "TRUE")) {
      *out = true;
      return;
    }
    if (IsPlain(n) && (s == "false" || s == "False" || s == "FALSE")) {
      *out = false;
      return;
    }
    if (kTrue.contains(s)) {
      *out = true;
      return;
    }
    if (kFalse.contains(s)) {
      *out = false;
      return;
    }
  }
  Refuse(n, fmt::format("{}: want true or false, not {}", key, Describe(n)));
}

void ReadInt(const YAML::Node& n, const char* key, int* out) {
  if (n.IsNull()) return;
  if (n.IsScalar() && IsPlain(n)) {
    auto v = Atoi(n.Scalar());
    if (v && *v >= INT_MIN && *v <= INT_MAX) {
      *out = static_cast<int>(*v);
      return;
    }
  }
  Refuse(n, fmt::format("{}: want a whole number, not {}", key, Describe(n)));
}

void ReadDuration(const YAML::Node& n, const char* key, Duration* out) {
  if (n.IsNull()) return;
  if (!n.IsScalar())
    Refuse(n, fmt::format("{}: want a duration such as 90s, not {}", key, Describe(n)));
  if (IsPlain(n) && Atoi(n.Scalar())) {
    Refuse(n,
           fmt::format("{}: want a duration with a unit such as 90s or 5m, not the bare number {}",
                       key, n.Scalar()));
  }
  auto d = ParseDuration(n.Scalar());
  if (!d) Refuse(n, fmt::format("{}: {}", key, d.error().text));
  *out = *d;
}

template <typename T, typename F>
void ReadList(const YAML::Node& n, const char* key, std::vector<T>* out, F read_one) {
  if (n.IsNull()) {
    out->clear();
    return;
  }
  if (!n.IsSequence()) Refuse(n, fmt::format("{}: want a list, not {}", key, Describe(n)));
  std::vector<T> items;
  for (const auto& e : n) {
    T v{};
    read_one(e, key, &v);
    items.push_back(std::move(v));
  }
  *out = std::move(items);
}

void ReadStrings(const YAML::Node& n, const char* key, std::vector<std::string>* out) {
  ReadList(n, key, out, ReadString);
}

// Walks the keys of a mapping, refusing repeats and keys that fields does not handle.
// fields(key, value) returns false for an unknown key.
// where names the section ("channels.email"); empty for the top level.
template <typename F>
void ReadMapping(const YAML::Node& n, const std::string& where, F fields) {
  const std::string in = where.empty() ? "" : where + ": ";
  if (!n.IsMap()) {
    Refuse(n, fmt::format("{}want a mapping, not {}", where.empty() ? "the configuration: " : in,
                          Describe(n)));
  }
  std::set<std::string> seen;
  for (const auto& kv : n) {
    const YAML::Node& k = kv.first;
    if (!k.IsScalar()) Refuse(k, fmt::format("{}keys must be texts", in));
    const std::string key = k.Scalar();
    if (!seen.insert(key).second) Refuse(k, fmt::format("{}key {} given twice", in, Quote(key)));
    if (!fields(key, kv.second)) Refuse(k, fmt::format("{}unknown key {}", in, Quote(key)));
  }
}

// A section given as null is absent; otherwise it is decoded over a fresh one.
template <typename T, typename F>
void ReadSection(const YAML::Node& n, const std::string& where, std::optional<T>* out, F fields) {
  if (n.IsNull()) {
    out->reset();
    return;
  }
  T v = out->value_or(T{});
  ReadMapping(n, where,
              [&](const std::string& key, const YAML::Node& val) { return fields(&v, key, val); });
  *out = std::move(v);
}

void ReadSMTP(const YAML::Node& n, SMTP* s) {
  if (n.IsNull()) return;
  ReadMapping(n, "channels.email.smtp", [&](const std::string& key, const YAML::Node& v) {
    if (key == "host")
      ReadString(v, "host", &s->host);
    else if (key == "port")
      ReadInt(v, "port", &s->port);
    else if (key == "user")
      ReadString(v, "user", &s->user);
    else if (key == "password_env")
      ReadString(v, "password_env", &s->password_env);
    else
      return false;
    return true;
  });
}

void ReadChannels(const YAML::Node& n, Channels* c) {
  if (n.IsNull()) return;
  ReadMapping(n, "channels", [&](const std::string& key, const YAML::Node& v) {
    if (key == "native") {
      ReadBool(v, "native", &c->native);
    } else if (key == "email") {
      ReadSection(v, "channels.email", &c->email,
                  [](Email* e, const std::string& k, const YAML::Node& x) {
                    if (k == "disabled")
                      ReadBool(x, "disabled", &e->disabled);
                    else if (k == "to")
                      ReadStrings(x, "to", &e->to);
                    else if (k == "from")
                      ReadString(x, "from", &e->from);
                    else if (k == "smtp")
                      ReadSMTP(x, &e->smtp);
                    else if (k == "batch_window")
                      ReadDuration(x, "batch_window", &e->batch_window);
                    else if (k == "max_per_hour")
                      ReadInt(x, "max_per_hour", &e->max_per_hour);
                    else
                      return false;
                    return true;
                  });
    } else if (key == "telegram") {
      ReadSection(v, "channels.telegram", &c->telegram,
                  [](Telegram* t, const std::string& k, const YAML::Node& x) {
                    if (k == "disabled")
                      ReadBool(x, "disabled", &t->disabled);
                    else if (k == "bot_token_env")
                      ReadString(x, "bot_token_env", &t->bot_token_env);
                    else if (k == "chat_id")
                      ReadString(x, "chat_id", &t->chat_id);
                    else if (k == "api_base")
                      ReadString(x, "api_base", &t->api_base);
                    else
                      return false;
                    return true;
                  });
    } else if (key == "whatsapp") {
      ReadSection(v, "channels.whatsapp", &c->whatsapp,
                  [](WhatsApp* w, const std::string& k, const YAML::Node& x) {
                    if (k != "enabled") return false;
                    ReadBool(x, "enabled", &w->enabled);
                    return true;
                  });
    } else if (key == "hub") {
      ReadSection(v, "channels.hub", &c->hub,
                  [](Hub* h, const std::string& k, const YAML::Node& x) {
                    if (k == "disabled")
                      ReadBool(x, "disabled", &h->disabled);
                    else if (k == "url")
                      ReadString(x, "url", &h->url);
                    else if (k == "enroll_token_env")
                      ReadString(x, "enroll_token_env", &h->enroll_token_env);
                    else if (k == "poll_interval")
                      ReadDuration(x, "poll_interval", &h->poll_interval);
                    else
                      return false;
                    return true;
                  });
    } else if (key == "webhook") {
      ReadSection(v, "channels.webhook", &c->webhook,
                  [](Webhook* w, const std::string& k, const YAML::Node& x) {
                    if (k == "disabled")
                      ReadBool(x, "disabled", &w->disabled);
                    else if (k == "url")
                      ReadString(x, "url", &w->url);
                    else if (k == "secret_env")
                      ReadString(x, "secret_env", &w->secret_env);
                    else
                      return false;
                    return true;
                  });
    } else {
      return false;
    }
    return true;
  });
}

void ReadRules(const YAML::Node& n, std::map<std::string, RuleOptions>* rules) {
  if (n.IsNull()) {
    rules->clear();
    return;
  }
  ReadMapping(n, "rules", [&](const std::string& id, const YAML::Node& v) {
    RuleOptions r;
    if (!v.IsNull()) {
      ReadMapping(v, "rules." + id, [&](const std::string& k, const YAML::Node& x) {
        if (k == "disabled")
          ReadBool(x, "disabled", &r.disabled);
        else if (k == "ignore_ports")
          ReadList(x, "ignore_ports", &r.ignore_ports, ReadInt);
        else if (k == "prefixes_extra")
          ReadStrings(x, "prefixes_extra", &r.prefixes_extra);
        else
          return false;
        return true;
      });
    }
    (*rules)[id] = std::move(r);
    return true;
  });
}

void ReadTrust(const YAML::Node& n, Trust* t) {
  if (n.IsNull()) return;
  ReadMapping(n, "trust", [&](const std::string& k, const YAML::Node& x) {
    if (k == "signers")
      ReadStrings(x, "signers", &t->signers);
    else if (k == "paths")
      ReadStrings(x, "paths", &t->paths);
    else
      return false;
    return true;
  });
}

void ReadConfig(const YAML::Node& root, Config* c) {
  if (root.IsNull()) return;  // a document of comments only
  ReadMapping(root, "", [&](const std::string& key, const YAML::Node& v) {
    if (key == "device_name")
      ReadString(v, "device_name", &c->device_name);
    else if (key == "interval")
      ReadDuration(v, "interval", &c->interval);
    else if (key == "heartbeat")
      ReadDuration(v, "heartbeat", &c->heartbeat);
    else if (key == "quiet_hours")
      ReadString(v, "quiet_hours", &c->quiet_hours);
    else if (key == "channels")
      ReadChannels(v, &c->channels);
    else if (key == "rules")
      ReadRules(v, &c->rules);
    else if (key == "trust")
      ReadTrust(v, &c->trust);
    else if (key == "watch_dirs")
      ReadStrings(v, "watch_dirs", &c->watch_dirs);
    else
      return false;
    return true;
  });
}

// Minute of the day of "HH:MM"; nullopt when it is not a valid time.
std::optional<int> MinuteOfDay(std::string_view side) {
  std::string_view s = TrimSpace(side);
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto h = Atoi(s.substr(0, colon));
  auto m = Atoi(s.substr(colon + 1));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
  return static_cast<int>(*h * 60 + *m);
}

// --- Writing ---

// Texts that a YAML reader would take for a number, a boolean or null are quoted so that they
// read back as texts.
bool NeedsQuotes(const std::string& s) {
  static const std::regex kNonText(
      R"(~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|)"
      R"(on|On|ON|off|Off|OFF|[-+]?[0-9_]+(:[0-5]?[0-9])*|0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+|)"
      R"([-+]?(\.[0-9_]+|[0-9_]+(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  return s.empty() || std::regex_match(s, kNonText);
}

void Text(YAML::Emitter& e, const std::string& s) {
  if (NeedsQuotes(s)) {
    e << YAML::DoubleQuoted << s;
  } else {
    e << s;
  }
}

void Texts(YAML::Emitter& e, const std::vector<std::string>& list) {
  if (list.empty()) {
    e << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    return;
  }
  e << YAML::BeginSeq;
  for (const auto& s : list) Text(e, s);
  e << YAML::EndSeq;
}

void Dur(YAML::Emitter& e, Duration d) { e << FormatDuration(d); }

std::string Encode(const Config& c) {
  YAML::Emitter e;
  e << YAML::BeginMap;
  e << YAML::Key << "device_name" << YAML::Value;
  Text(e, c.device_name);
  e << YAML::Key << "interval" << YAML::Value;
  Dur(e, c.interval);
  e << YAML::Key << "heartbeat" << YAML::Value;
  Dur(e, c.heartbeat);
  if (!c.quiet_hours.empty()) {
    e << YAML::Key << "quiet_hours" << YAML::Value;
    Text(e, c.quiet_hours);
  }

  const Channels& ch = c.channels;
  e << YAML::Key << "channels" << YAML::Value << YAML::BeginMap;
  e << YAML::Key << "native" << YAML::Value << ch.native;
  if (ch.email) {
    const Email& m = *ch.email;
    e << YAML::Key << "email" << YAML::Value << YAML::BeginMap;
    if (m.disabled) e << YAML::Key << "disabled" << YAML::Value << true;
    e << YAML::Key << "to" << YAML::Value;
    Texts(e, m.to);
    e << YAML::Key << "from" << YAML::Value;
    Text(e, m.from);
    e << YAML::Key << "smtp" << YAML::Value << YAML::BeginMap;
    e << YAML::Key << "host" << YAML::Value;
    Text(e, m.smtp.host);
    e << YAML::Key << "port" << YAML::Value << m.smtp.port;
    e << YAML::Key << "user" << YAML::Value;
    Text(e, m.smtp.user);
    e << YAML::Key << "password_env" << YAML::Value;
    Text(e, m.smtp.password_env);
    e << YAML::EndMap;
    if (m.batch_window != Duration(0)) {
      e << YAML::Key << "batch_window" << YAML::Value;
      Dur(e, m.batch_window);
    }
    if (m.max_per_hour != 0) e << YAML::Key << "max_per_hour" << YAML::Value << m.max_per_hour;
    e << YAML::EndMap;
  }
  if (ch.telegram) {
    const Telegram& t = *ch.telegram;
    e << YAML::Key << "telegram" << YAML::Value << YAML::BeginMap;
    if (t.disabled) e << YAML::Key << "disabled" << YAML::Value << true;
    e << YAML::Key << "bot_token_env" << YAML::Value;
    Text(e, t.bot_token_env);
    e << YAML::Key << "chat_id" << YAML::Value;
    Text(e, t.chat_id);
    if (!t.api_base.empty()) {
      e << YAML::Key << "api_base" << YAML::Value;
      Text(e, t.api_base);
    }
    e << YAML::EndMap;
  }
  if (ch.whatsapp) {
    e << YAML::Key << "whatsapp" << YAML::Value << YAML::BeginMap;
    e << YAML::Key << "enabled" << YAML::Value << ch.whatsapp->enabled;
    e << YAML::EndMap;
  }
  if (ch.hub) {
    const Hub& h = *ch.hub;
    e << YAML::Key << "hub" << YAML::Value << YAML::BeginMap;
    if (h.disabled) e << YAML::Key << "disabled" << YAML::Value << true;
    e << YAML::Key << "url" << YAML::Value;
    Text(e, h.url);
    if (!h.enroll_token_env.empty()) {
      e << YAML::Key << "enroll_token_env" << YAML::Value;
      Text(e, h.enroll_token_env);
    }
    if (h.poll_interval != Duration(0)) {
      e << YAML::Key << "poll_interval" << YAML::Value;
      Dur(e, h.poll_interval);
    }
    e << YAML::EndMap;
  }
  if (ch.webhook) {
    const Webhook& w = *ch.webhook;
    e << YAML::Key << "webhook" << YAML::Value << YAML::BeginMap;
    if (w.disabled) e << YAML::Key << "disabled" << YAML::Value << true;
    e << YAML::Key << "url" << YAML::Value;
    Text(e, w.url);
    if (!w.secret_env.empty()) {
      e << YAML::Key << "secret_env" << YAML::Value;
      Text(e, w.secret_env);
    }
    e << YAML::EndMap;
  }
  e << YAML::EndMap;  // channels

  if (!c.rules.empty()) {
    e << YAML::Key << "rules" << YAML::Value << YAML::BeginMap;
    for (const auto& [id, r] : c.rules) {
      e << YAML::Key;
      Text(e, id);
      e << YAML::Value;
      if (!r.disabled && r.ignore_ports.empty() && r.prefixes_extra.empty()) {
        e << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        continue;
      }
      e << YAML::BeginMap;
      if (r.disabled) e << YAML::Key << "disabled" << YAML::Value << true;
      if (!r.ignore_ports.empty()) {
        e << YAML::Key << "ignore_ports" << YAML::Value << YAML::Flow << YAML::BeginSeq;
        for (int p : r.ignore_ports) e << p;
        e << YAML::EndSeq;
      }
      if (!r.prefixes_extra.empty()) {
        e << YAML::Key << "prefixes_extra" << YAML::Value;
        Texts(e, r.prefixes_extra);
      }
      e << YAML::EndMap;
    }
    e << YAML::EndMap;
  }

  e << YAML::Key << "trust" << YAML::Value << YAML::BeginMap;
  e << YAML::Key << "signers" << YAML::Value;
  Texts(e, c.trust.signers);
  // Written even when empty: left out, the default paths would come back at the next load.
  e << YAML::Key << "paths" << YAML::Value;
  Texts(e, c.trust.paths);
  e << YAML::EndMap;

  if (!c.watch_dirs.empty()) {
    e << YAML::Key << "watch_dirs" << YAML::Value;
    Texts(e, c.watch_dirs);
  }
  e << YAML::EndMap;
  if (!e.good()) throw DecodeError{"yaml: " + e.GetLastError()};
  return std::string(e.c_str()) + "\n";
}

}  // namespace

bool QuietHours::Contains(const Time& t) const {
  if (!set || start == end) return false;
  int y, mo, d, h, mi, s;
  t.Civil(&y, &mo, &d, &h, &mi, &s);
  int m = h * 60 + mi;
  if (start < end) return start <= m && m < end;
  return m >= start || m < end;
}

Config Default() {
  Config c;
  c.device_name = HostName();
  c.interval = minutes(1);
  c.heartbeat = minutes(5);
  c.channels.native = true;
  c.trust.signers = {"Apple", "Microsoft Windows", "Homebrew"};
  c.trust.paths = {"/opt/homebrew/", "/usr/local/Cellar/", "/usr/local/Caskroom/"};
  return c;
}

Result<Config> Load(const std::string& path) {
  TRY_ASSIGN(std::string text, ReadFile(path));
  return Parse(text);
}

Result<Config> LoadOrDefault(const std::string& path, bool allow_missing) {
  auto c = Load(path);
  if (!c && allow_missing && c.error().is(ErrorCode::kNotExist)) return Default();
  return c;
}

Result<Config> Parse(std::string_view text) {
  Config c = Default();
  if (!TrimSpace(text).empty()) {
    try {
      YAML::Node root = YAML::Load(std::string(text));
      ReadConfig(root, &c);
    } catch (const DecodeError& e) {
      return Fail(ErrorCode::kInvalid, e.text);
    } catch (const YAML::Exception& e) {
      if (e.mark.is_null()) return Failf(ErrorCode::kInvalid, "config: yaml: %s", e.msg);
      return Failf(ErrorCode::kInvalid, "config: yaml: line %d, column %d: %s", e.mark.line + 1,
                   e.mark.column + 1, e.msg);
    } catch (const std::exception& e) {
      return Failf(ErrorCode::kInvalid, "config: yaml: %s", e.what());
    }
  }
  TRY(c.Validate());
  return c;
}

Status Config::Validate() const {
  if (interval < seconds(5))
    return Fail(ErrorCode::kInvalid, "config: interval must be at least 5s");
  if (heartbeat < seconds(30)) {
    return Fail(ErrorCode::kInvalid, "config: heartbeat must be at least 30s");
  }
  if (!quiet_hours.empty()) TRY(ParseQuietHours(quiet_hours));
  if (channels.EmailOn() && (channels.email->to.empty() || channels.email->smtp.host.empty())) {
    return Fail(ErrorCode::kInvalid, "config: email needs to and smtp.host");
  }
  if (channels.email) {
    // A line break in an address would end an SMTP command or a mail header early.
    const Email& m = *channels.email;
    std::vector<std::string> fields = m.to;
    fields.insert(fields.end(), {m.from, m.smtp.host, m.smtp.user});
    for (const auto& f : fields) {
      if (f.find_first_of("\r\n") != std::string::npos) {
        return Failf(ErrorCode::kInvalid, "config: email: %s must not contain CR or LF", Quote(f));
      }
    }
  }
  if (channels.TelegramOn() &&
      (channels.telegram->bot_token_env.empty() || channels.telegram->chat_id.empty())) {
    return Fail(ErrorCode::kInvalid, "config: telegram needs bot_token_env and chat_id");
  }
  if (channels.HubOn() && channels.hub->url.empty()) {
    return Fail(ErrorCode::kInvalid, "config: hub needs url");
  }
  if (channels.WebhookOn() && channels.webhook->url.empty()) {
    return Fail(ErrorCode::kInvalid, "config: webhook needs url");
  }
  return Ok();
}

Result<QuietHours> ParseQuietHours(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return QuietHours{};
  size_t dash = s.find('-');
  if (dash == std::string_view::npos) {
    return Failf(ErrorCode::kInvalid, "config: quiet_hours %s must look like 23:00-07:00",
                 Quote(s));
  }
  std::string_view first = s.substr(0, dash);
  std::string_view second = s.substr(dash + 1);
  auto start = MinuteOfDay(first);
  if (!start) return Failf(ErrorCode::kInvalid, "config: bad time %s", Quote(first));
  auto end = MinuteOfDay(second);
  if (!end) return Failf(ErrorCode::kInvalid, "config: bad time %s", Quote(second));
  return QuietHours{*start, *end, true};
}

std::vector<std::string> WatchDirectoriesIn(const Config& cfg, const std::string& users_root) {
  if (!cfg.watch_dirs.empty()) return cfg.watch_dirs;
  std::vector<std::string> dirs = {
      "/Library/LaunchDaemons",
      "/Library/LaunchAgents",
      "/Library/PrivilegedHelperTools",
      "/Library/Security/SecurityAgentPlugins",
      "/Library/SystemExtensions",
      "/Library/Managed Preferences",
      "/etc/pam.d",
      "/etc/sudoers.d",
      "/etc/ssh",
      "/private/etc",
  };
  // Every entry of the users folder, hidden ones and "Shared" included, as a "*" pattern
  // matches them; an unreadable folder adds nothing.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(users_root.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string home = users_root + "/" + name;
    dirs.push_back(home + "/Library/LaunchAgents");
    dirs.push_back(home + "/.ssh");
  }
  return dirs;
}

std::vector<std::string> Config::WatchDirectories() const {
  return WatchDirectoriesIn(*this, "/Users");
}

RuleOptions Config::Rule(std::string_view id) const {
  auto it = rules.find(std::string(id));
  return it == rules.end() ? RuleOptions{} : it->second;
}

Status Save(const std::string& path, const Config& cfg) {
  TRY(cfg.Validate());
  std::string text;
  try {
    text = Encode(cfg);
  } catch (const DecodeError& e) {
    return Fail(e.text);
  } catch (const std::exception& e) {
    return Failf("yaml: %s", e.what());
  }
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) TRY(MakeFolders(path.substr(0, slash), 0700));
  return WriteFileAtomic(path, text, 0600);
}

std::string Secret(std::string_view env_name) {
  if (env_name.empty()) return "";
  const char* v = std::getenv(std::string(env_name).c_str());
  return v ? v : "";
}

std::vector<std::string> SecretEnvNames(const Config& cfg) {
  std::vector<std::string> names;
  auto add = [&](const std::string& n) {
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  const Channels& ch = cfg.channels;
  if (ch.email) add(ch.email->smtp.password_env);
  if (ch.telegram) add(ch.telegram->bot_token_env);
  if (ch.hub) add(ch.hub->enroll_token_env);
  if (ch.webhook) add(ch.webhook->secret_env);
  return names;
}

}  // namespace corvane::config
