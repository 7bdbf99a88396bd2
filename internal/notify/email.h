#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/notify/channel.h"

namespace corvane::notify {

// The fixed text of the cap's refusal; IsRateLimit recognises it.
inline constexpr std::string_view kErrRateLimit = "notify: email rate limit reached";
bool IsRateLimit(const Error& err);

// The sender used when neither a sender nor an SMTP user is configured, and the Message-ID
// domain of a sender without an at sign.
inline constexpr std::string_view kLocalSender = "corvane@localhost";
inline constexpr std::string_view kLocalDomain = "localhost";

struct EmailOptions {
  std::string host;
  int port = 0;  // 0 means 587
  std::string user;
  std::string password;  // A secret: never logged nor put in an error.
  std::string from;
  std::vector<std::string> to;
  Duration batch_window{0};  // zero or less means 10 minutes
  int max_per_hour = 0;      // zero or less means 20
  std::string device;
  // Certificates of another authority (tests with their own CA); empty: the system's store.
  // Verification is always on.
  std::string ca_file;
};

// Mails alarms at once, gathers alerts into one message per batch window and everything else
// into a daily digest, never more than max_per_hour messages an hour. An alarm refused by the
// cap joins the batch. The queues live in memory only.
class Email : public EmailChannel {
 public:
  explicit Email(EmailOptions opts) : opts_(std::move(opts)) {}

  std::function<Time()> now;  // Empty: the system clock.

  std::string Name() const override { return "email"; }
  Status Send(const Ctx& ctx, const Alert& alert) override;
  Status Test(const Ctx& ctx) override;
  void Queue(const Alert& alert) override;
  void QueueDigest(const Alert& alert) override;
  Status FlushBatch(const Ctx& ctx) override;
  Status FlushDigest(const Ctx& ctx) override;

  const EmailOptions& options() const { return opts_; }

 private:
  Time Now() const { return now ? now() : Time::Now(); }
  bool allow();
  Status deliver(const Ctx& ctx, const std::string& subject, const std::string& body);

  const EmailOptions opts_;
  std::mutex mu_;
  std::vector<Alert> batch_;   // Guarded by mu_.
  Time batch_since_;           // Guarded by mu_. When the oldest of batch_ was queued.
  std::vector<Alert> digest_;  // Guarded by mu_.
  std::vector<Time> sent_;     // Guarded by mu_. Messages let through in the last hour.
};

// The address inside a sender's "<>" when it is written with a display name
// ("Corvane <corvane@mac.example.net>"), else the whole sender, blanks around it removed;
// nullopt when that could not stand in an SMTP envelope (empty, a blank, bracket or control
// character inside, an at sign with nothing on one side or a second one).
std::optional<std::string> SenderAddress(std::string_view sender);

// Whether the sender NewEmail would take (from, else the SMTP user, else kLocalSender) holds a
// usable address; the error names the configuration field it came from.
Status CheckSender(std::string_view from, std::string_view user);

// The channel with its defaults: port 587, a 10-minute window, 20 messages an hour, the SMTP
// user as sender (else kLocalSender), the system clock.
std::shared_ptr<Email> NewEmail(EmailOptions opts);

// The bodies of several alerts, separated by a "----" line between blank lines.
std::string JoinBodies(const std::vector<Alert>& alerts);

// The subject as RFC 2047 encoded words (UTF-8, Q encoding) when it holds anything but
// printable ASCII; plain ASCII as it is. CR and LF are always encoded, so a subject can never
// end its header line.
std::string EncodeSubject(std::string_view subject);

// The whole message: From (the sender as written), To, Subject, Date (RFC 5322, numeric zone,
// local time), Message-ID from the secure random source at the sender address's domain, the
// MIME headers, a blank line and the body with CR LF line
// ends, ending with CR LF.
std::string BuildMessage(std::string_view from, const std::vector<std::string>& to,
                         std::string_view subject, std::string_view body, Time at);

// One SMTP conversation: implicit TLS on port 465, else STARTTLS when offered; EHLO (HELO when
// refused); AUTH PLAIN when a user is set, only over TLS or to the local host; MAIL FROM with
// the sender's address, BODY=8BITMIME and SMTPUTF8 when offered; RCPT TO each recipient; DATA with
// dot-stuffing; QUIT. Certificates and the server's name are verified, TLS 1.2 at least. Connecting
// has 15 seconds; the whole conversation the context's deadline, else 60 seconds. The password
// never appears in the error.
Status SendSMTP(const Ctx& ctx, std::string_view message, const EmailOptions& opts);

}  // namespace corvane::notify
