#include "internal/notify/email.h"

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/strings.h"

namespace corvane::notify {

bool IsRateLimit(const Error& err) { return err.text == kErrRateLimit; }

std::shared_ptr<Email> NewEmail(EmailOptions opts) {
  if (opts.port == 0) opts.port = 587;
  if (opts.batch_window <= Duration::zero()) opts.batch_window = std::chrono::minutes(10);
  if (opts.max_per_hour <= 0) opts.max_per_hour = 20;
  if (opts.from.empty()) opts.from = opts.user;
  if (opts.from.empty()) opts.from = std::string(kLocalSender);
  auto e = std::make_shared<Email>(std::move(opts));
  e->now = [] { return Time::Now(); };
  return e;
}

std::optional<std::string> SenderAddress(std::string_view sender) {
  std::string_view s = TrimSpace(sender);
  if (s.ends_with('>')) {
    size_t open = s.rfind('<');
    if (open == std::string_view::npos) return std::nullopt;
    s = s.substr(open + 1, s.size() - open - 2);
  }
  if (s.empty()) return std::nullopt;
  for (unsigned char c : s) {
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>') return std::nullopt;
  }
  if (size_t at = s.find('@'); at != std::string_view::npos) {
    if (at == 0 || at + 1 == s.size() || s.find('@', at + 1) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return std::string(s);
}

Status CheckSender(std::string_view from, std::string_view user) {
  std::string_view field = "channels.email.from";
  std::string_view sender = from;
  if (sender.empty()) {
    field = "channels.email.smtp.user";
    sender = user;
  }
  if (sender.empty() || SenderAddress(sender)) return Ok();
  return Failf(ErrorCode::kInvalid, "email: %s %s holds no usable address", field, Quote(sender));
}

bool Email::allow() {
  std::lock_guard lock(mu_);
  const Time t = Now();
  std::erase_if(sent_, [&](const Time& s) { return t.Sub(s) >= std::chrono::hours(1); });
  if (static_cast<int>(sent_.size()) >= opts_.max_per_hour) return false;
  sent_.push_back(t);
  return true;
}

Status Email::deliver(const Ctx& ctx, const std::string& subject, const std::string& body) {
  if (!allow()) return Fail(std::string(kErrRateLimit));
  std::string msg = BuildMessage(opts_.from, opts_.to, subject, body, Now());
  return SendSMTP(ctx, msg, opts_);
}

Status Email::Send(const Ctx& ctx, const Alert& alert) {
  Status st = deliver(ctx, Headline(alert), Body(alert));
  if (!st && IsRateLimit(st.error())) Queue(alert);
  return st;
}

Status Email::Test(const Ctx& ctx) {
  Alert test = TestAlert(Now(), opts_.device);
  return deliver(ctx, Headline(test), Body(test));
}

void Email::Queue(const Alert& alert) {
  std::lock_guard lock(mu_);
  if (batch_.empty()) batch_since_ = Now();
  batch_.push_back(alert);
}

void Email::QueueDigest(const Alert& alert) {
  std::lock_guard lock(mu_);
  digest_.push_back(alert);
}

Status Email::FlushBatch(const Ctx& ctx) {
  std::vector<Alert> taken;
  {
    std::lock_guard lock(mu_);
    if (batch_.empty() || Now().Sub(batch_since_) < opts_.batch_window) return Ok();
    taken.swap(batch_);
  }
  std::string subject = fmt::format("\U0001F7E0 Corvane — {} alertes", taken.size());
  if (!opts_.device.empty()) subject += " sur " + opts_.device;
  Status st = deliver(ctx, subject, JoinBodies(taken));
  if (!st) {
    std::lock_guard lock(mu_);
    // The failed batch goes first, then what came meanwhile; it waits one more window.
    taken.insert(taken.end(), std::make_move_iterator(batch_.begin()),
                 std::make_move_iterator(batch_.end()));
    batch_ = std::move(taken);
    batch_since_ = Now();
  }
  return st;
}

Status Email::FlushDigest(const Ctx& ctx) {
  std::vector<Alert> taken;
  {
    std::lock_guard lock(mu_);
    if (digest_.empty()) return Ok();
    taken.swap(digest_);
  }
  std::string subject = fmt::format("\u26AA Corvane — résumé quotidien ({})", taken.size());
  if (!opts_.device.empty()) subject += " — " + opts_.device;
  Status st = deliver(ctx, subject, JoinBodies(taken));
  if (!st) {
    std::lock_guard lock(mu_);
    taken.insert(taken.end(), std::make_move_iterator(digest_.begin()),
                 std::make_move_iterator(digest_.end()));
    digest_ = std::move(taken);
  }
  return st;
}

std::string JoinBodies(const std::vector<Alert>& alerts) {
  std::vector<std::string> bodies;
  bodies.reserve(alerts.size());
  for (const auto& a : alerts) bodies.push_back(Body(a));
  return Join(bodies, "\n\n----\n\n");
}

namespace {

bool NeedsEncoding(std::string_view s) {
  for (unsigned char b : s) {
    if ((b < ' ' || b > '~') && b != '\t') return true;
  }
  return false;
}

}  // namespace

std::string EncodeSubject(std::string_view s) {
  if (!NeedsEncoding(s)) return std::string(s);
  // Each encoded word stays within RFC 2047's 75 characters; a character is never split.
  constexpr size_t kMaxContent = 75 - std::string_view("=?utf-8?q?").size() - 2;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "=?utf-8?q?";
  size_t used = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    bool plain = b >= ' ' && b <= '~' && b != '=' && b != '?' && b != '_';
    size_t n = plain ? 1 : RuneLen(s, i);
    size_t enc = plain ? 1 : 3 * n;
    if (used + enc > kMaxContent) {
      out += "?= =?utf-8?q?";
      used = 0;
    }
    for (size_t k = 0; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if (c == ' ') {
        out += '_';
      } else if (plain) {
        out += static_cast<char>(c);
      } else {
        out += '=';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    used += enc;
    i += n;
  }
  out += "?=";
  return out;
}

namespace {

// "Mon, 02 Jan 2006 15:04:05 -0700".
std::string RFC5322Date(Time t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int y, mo, d, h, mi, s;
  t.Civil(&y, &mo, &d, &h, &mi, &s);
  int off = t.Offset();
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", kDays[t.Weekday()],
                     d, kMonths[mo - 1], y, h, mi, s, sign, off / 3600, (off % 3600) / 60);
}

// A header value on one line: a CR or LF that got past the configuration's check becomes a
// blank instead of starting a header of its own.
std::string OneLine(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

std::string BuildMessage(std::string_view from, const std::vector<std::string>& to,
                         std::string_view subject, std::string_view body, Time at) {
  std::string domain(kLocalDomain);
  const std::string address = SenderAddress(from).value_or("");
  if (size_t at_sign = address.find('@'); at_sign != std::string::npos) {
    domain = address.substr(at_sign + 1);
  }
  std::string msg;
  msg.reserve(body.size() + body.size() / 16 + 512);
  msg += "From: " + OneLine(from) + "\r\n";
  msg += "To: " + OneLine(Join(to, ", ")) + "\r\n";
  msg += "Subject: " + EncodeSubject(subject) + "\r\n";
  msg += "Date: " + RFC5322Date(at.Local()) + "\r\n";
  msg += "Message-ID: <" + RandomHex(12) + "@" + domain + ">\r\n";
  msg += "MIME-Version: 1.0\r\n";
  msg += "Content-Type: text/plain; charset=utf-8\r\n";
  msg += "Content-Transfer-Encoding: 8bit\r\n";
  msg += "\r\n";
  // CR LF pairs become LF first, so they are not doubled; then every LF becomes CR LF.
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    if (c == '\n') {
      msg += "\r\n";
    } else {
      msg += c;
    }
  }
  msg += "\r\n";
  return msg;
}

}  // namespace corvane::notify
