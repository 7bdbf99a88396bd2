// The SMTP conversation, over a socket of our own and OpenSSL's TLS, so that every step
// (STARTTLS only when offered, AUTH only over TLS, BODY=8BITMIME only when offered) is ours.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "internal/base/strings.h"
#include "internal/notify/email.h"

namespace corvane::notify {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Duration kDialLimit = std::chrono::seconds(15);
constexpr Duration kConversationLimit = std::chrono::seconds(60);
constexpr size_t kMaxReply = 64 * 1024;

Clock::time_point After(Duration d) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
}

bool IsLocalHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool IsIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The text of OpenSSL's queued errors (the queue is emptied).
std::string TLSErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "handshake failed" : out;
}

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // Text after the code of each line.
  std::string Text() const { return fmt::format("{} {}", code, Join(lines, "\n")); }
};

struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};

// One connection with a deadline; the context's end wakes every wait at once.
class Conn {
 public:
  explicit Conn(const Ctx& ctx) : ctx_(ctx) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int fd = wake_;
    on_cancel_ = ctx.OnCancel([fd] {
      uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    });
  }
  ~Conn() {
    on_cancel_ = Ctx::Callback();  // Unregistered before the descriptor goes.
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void SetDeadline(Clock::time_point d) { deadline_ = d; }
  bool tls() const { return ssl_ != nullptr; }

  Status Dial(const std::string& host, int port, const std::string& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) return Failf("smtp: dial %s: %s", address, gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(res, freeaddrinfo);
    std::string last = "no address";
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      int fd =
          ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd < 0) {
        last = std::strerror(errno);
        continue;
      }
      if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
        last = std::strerror(errno);
        ::close(fd);
        continue;
      }
      fd_ = fd;
      if (auto st = Wait(POLLOUT); !st) {
        ::close(fd);
        fd_ = -1;
        return Fail(st.error().Wrap("smtp: dial " + address + ": "));
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) return Ok();
      last = std::strerror(err);
      ::close(fd);
      fd_ = -1;
    }
    return Failf("smtp: dial %s: %s", address, last);
  }

  // The TLS handshake over the open connection, verifying the certificate and host name.
  Status Handshake(const std::string& host, const std::string& ca_file) {
    std::unique_ptr<SSL_CTX, SslCtxDeleter> c(SSL_CTX_new(TLS_client_method()));
    if (!c) return Failf("smtp: tls: %s", TLSErrors());
    SSL_CTX_set_min_proto_version(c.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER, nullptr);
    int loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(c.get())
                                 : SSL_CTX_load_verify_locations(c.get(), ca_file.c_str(), nullptr);
    if (loaded != 1) return Failf("smtp: tls: trust store: %s", TLSErrors());
    std::unique_ptr<SSL, SslDeleter> s(SSL_new(c.get()));
    if (!s) return Failf("smtp: tls: %s", TLSErrors());
    if (IsIPLiteral(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.get()), host.c_str());
    } else {
      SSL_set1_host(s.get(), host.c_str());
      SSL_set_tlsext_host_name(s.get(), host.c_str());
    }
    SSL_set_fd(s.get(), fd_);
    ERR_clear_error();
    while (true) {
      int r = SSL_connect(s.get());
      if (r == 1) break;
      int e = SSL_get_error(s.get(), r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        TRY(Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT));
        continue;
      }
      long v = SSL_get_verify_result(s.get());
      if (v != X509_V_OK) {
        ERR_clear_error();
        return Failf("smtp: tls: certificate verify failed: %s", X509_verify_cert_error_string(v));
      }
      return Failf("smtp: tls: %s", TLSErrors());
    }
    ssl_ = std::move(s);
    return Ok();
  }

  Status Write(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        size_t n = 0;
        ERR_clear_error();
        int r = SSL_write_ex(ssl_.get(), data.data(), data.size(), &n);
        if (r == 1) {
          data.remove_prefix(n);
          continue;
        }
        int e = SSL_get_error(ssl_.get(), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          TRY(Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT));
          continue;
        }
        return Failf("smtp: write: %s", TLSErrors());
      }
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        TRY(Wait(POLLOUT));
      } else {
        return Failf("smtp: write: %s", std::strerror(errno));
      }
    }
    return Ok();
  }

  // One command line; a CR or LF inside could smuggle in a command of its own.
  Status Command(std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      return Fail(ErrorCode::kInvalid, "smtp: a line must not contain CR or LF");
    }
    return Write(std::string(line) + "\r\n");
  }

  Result<Reply> ReadReply() {
    Reply reply;
    while (true) {
      TRY_ASSIGN(std::string line, ReadLine());
      if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
          !std::isdigit(static_cast<unsigned char>(line[1])) ||
          !std::isdigit(static_cast<unsigned char>(line[2])) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        return Failf("smtp: malformed reply %s", Quote(Truncate(line, 80)));
      }
      int code = std::stoi(line.substr(0, 3));
      if (reply.code != 0 && code != reply.code) {
        return Failf("smtp: malformed reply %s", Quote(Truncate(line, 80)));
      }
      reply.code = code;
      reply.lines.push_back(line.size() > 4 ? line.substr(4) : "");
      if (line.size() <= 3 || line[3] == ' ') return reply;
    }
  }

  // The reply, which must carry the expected code (a single digit: its class).
  Result<Reply> Expect(int want) {
    TRY_ASSIGN(Reply r, ReadReply());
    bool ok = want < 10 ? r.code / 100 == want : r.code == want;
    if (!ok) return Failf("smtp: %s", r.Text());
    return r;
  }

  // Anything read ahead of the server's reply: after STARTTLS it would be plain text that an
  // attacker could have slipped in before the handshake.
  bool HasBuffered() const { return !rbuf_.empty(); }

 private:
  Result<std::string> ReadLine() {
    size_t scanned = 0;
    while (true) {
      if (size_t nl = rbuf_.find('\n', scanned); nl != std::string::npos) {
        std::string line = rbuf_.substr(0, nl);
        rbuf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        read_total_ += line.size();
        if (read_total_ > kMaxReply) return Fail("smtp: reply too long");
        return line;
      }
      scanned = rbuf_.size();
      if (rbuf_.size() > kMaxReply) return Fail("smtp: reply too long");
      char buf[4096];
      size_t n = 0;
      if (ssl_) {
        ERR_clear_error();
        int r = SSL_read_ex(ssl_.get(), buf, sizeof buf, &n);
        if (r != 1) {
          int e = SSL_get_error(ssl_.get(), r);
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            TRY(Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT));
            continue;
          }
          if (e == SSL_ERROR_ZERO_RETURN) return Fail("smtp: connection closed by the server");
          return Failf("smtp: read: %s", TLSErrors());
        }
      } else {
        ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
        if (got == 0) return Fail("smtp: connection closed by the server");
        if (got < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            TRY(Wait(POLLIN));
            continue;
          }
          return Failf("smtp: read: %s", std::strerror(errno));
        }
        n = static_cast<size_t>(got);
      }
      rbuf_.append(buf, n);
    }
  }

  // Waits for the socket until the deadline or the context's end.
  Status Wait(short events) {
    while (true) {
      if (auto err = ctx_.Err()) return Fail(*err);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return Fail(ErrorCode::kTimeout, "smtp: i/o timeout");
      pollfd p[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
      int n = ::poll(p, 2, static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000)));
      if (n < 0 && errno != EINTR) return Failf("smtp: poll: %s", std::strerror(errno));
      if (n > 0 && (p[0].revents != 0)) return Ok();
    }
  }

  Ctx ctx_;
  int wake_ = -1;
  Ctx::Callback on_cancel_;
  int fd_ = -1;
  std::unique_ptr<SSL, SslDeleter> ssl_;
  Clock::time_point deadline_ = After(kDialLimit);
  std::string rbuf_;
  size_t read_total_ = 0;
};

// The EHLO extensions: keyword (upper case) → parameters.
std::map<std::string, std::string> Extensions(const Reply& r) {
  std::map<std::string, std::string> ext;
  for (size_t i = 1; i < r.lines.size(); ++i) {
    std::string_view l = r.lines[i];
    size_t sp = l.find(' ');
    std::string key = ToUpper(l.substr(0, sp));
    ext[key] = sp == std::string_view::npos ? "" : std::string(l.substr(sp + 1));
  }
  return ext;
}

Status Converse(Conn& c, const Ctx& ctx, std::string_view message, const EmailOptions& o,
                const std::string& address) {
  // 3. Connecting: implicit TLS on 465 (15 seconds however long the caller would wait).
  c.SetDeadline(After(kDialLimit));
  TRY(c.Dial(o.host, o.port, address));
  if (o.port == 465) TRY(c.Handshake(o.host, o.ca_file));
  // 4. One deadline for the whole conversation.
  auto deadline = ctx.Deadline();
  c.SetDeadline(deadline ? *deadline : After(kConversationLimit));

  // 5. Greeting, then EHLO (HELO when refused).
  TRY(c.Expect(220));
  auto hello = [&]() -> Result<std::map<std::string, std::string>> {
    TRY(c.Command("EHLO localhost"));
    auto r = c.Expect(250);
    if (r) return Extensions(*r);
    if (r.error().code == ErrorCode::kTimeout || r.error().code == ErrorCode::kCanceled) {
      return std::unexpected(r.error());
    }
    TRY(c.Command("HELO localhost"));
    TRY(c.Expect(250));
    return std::map<std::string, std::string>{};
  };
  TRY_ASSIGN(auto ext, hello());

  // 6. STARTTLS when offered, never on 465 (already TLS).
  if (o.port != 465 && ext.contains("STARTTLS")) {
    TRY(c.Command("STARTTLS"));
    TRY(c.Expect(220));
    if (c.HasBuffered()) return Fail("smtp: data sent ahead of the TLS handshake");
    TRY(c.Handshake(o.host, o.ca_file));
    TRY_ASSIGN(ext, hello());
  }

  // 7. AUTH PLAIN; the password goes only over TLS or to this machine.
  if (!o.user.empty()) {
    if (!c.tls() && !IsLocalHost(o.host)) {
      return Fail("smtp: unencrypted connection, not sending the password");
    }
    if (!ext.contains("AUTH")) return Fail("smtp: server doesn't support AUTH");
    std::string cred = std::string(1, '\0') + o.user + std::string(1, '\0') + o.password;
    TRY(c.Command("AUTH PLAIN " + Base64Encode(cred)));
    TRY(c.Expect(235));
  }

  // 8. The envelope and the message.
  std::string mail = "MAIL FROM:<" + SenderAddress(o.from).value_or("") + ">";
  if (ext.contains("8BITMIME")) mail += " BODY=8BITMIME";
  if (ext.contains("SMTPUTF8")) mail += " SMTPUTF8";
  TRY(c.Command(mail));
  TRY(c.Expect(250));
  for (const auto& rcpt : o.to) {
    TRY(c.Command("RCPT TO:<" + rcpt + ">"));
    TRY(c.Expect(2));
  }
  TRY(c.Command("DATA"));
  TRY(c.Expect(354));
  std::string data;
  data.reserve(message.size() + 64);
  bool line_start = true;
  for (char ch : message) {
    if (line_start && ch == '.') data += '.';
    data += ch;
    line_start = ch == '\n';
  }
  if (!line_start) data += "\r\n";
  data += ".\r\n";
  TRY(c.Write(data));
  TRY(c.Expect(250));
  TRY(c.Command("QUIT"));
  TRY(c.Expect(221));
  return Ok();
}

std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (size_t pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos)) {
      text.replace(pos, s.size(), "[redacted]");
      pos += 10;
    }
  }
  return text;
}

// The encodings that give the password away: the whole AUTH PLAIN credential, and for each of
// the three places the password may start within a group of three bytes, the characters that
// its bytes alone decide, whatever stands before and after it.
std::vector<std::string> EncodedForms(std::string_view user, std::string_view password) {
  std::vector<std::string> out = {
      Base64Encode(std::string(1, '\0') + std::string(user) + std::string(1, '\0') +
                   std::string(password)),
  };
  for (size_t pad = 0; pad < 3; ++pad) {
    std::string enc = Base64Encode(std::string(pad, '\0') + std::string(password));
    size_t first = (8 * pad + 5) / 6;                 // the first character free of the pad
    size_t last = (8 * (pad + password.size())) / 6;  // one past the last one wholly decided
    if (last > first) out.push_back(enc.substr(first, last - first));
  }
  return out;
}

// Replaces each run of Base64 characters that shares eight characters in a row with one of the
// forms: a server may echo the credential cut short, or any piece of it.
std::string ScrubEncoded(std::string text, const std::vector<std::string>& forms) {
  constexpr size_t kWindow = 8;
  auto b64 = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/' || c == '=';
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (!b64(text[i])) {
      out += text[i++];
      continue;
    }
    size_t j = i;
    while (j < text.size() && b64(text[j])) ++j;
    std::string_view run(text.data() + i, j - i);
    bool leaks = false;
    for (size_t k = 0; !leaks && k + kWindow <= run.size(); ++k) {
      for (const auto& f : forms) {
        if (f.find(run.substr(k, kWindow)) != std::string::npos) {
          leaks = true;
          break;
        }
      }
    }
    if (leaks) {
      out += "[redacted]";
    } else {
      out.append(run);
    }
    i = j;
  }
  return out;
}

}  // namespace

Status SendSMTP(const Ctx& ctx, std::string_view message, const EmailOptions& opts) {
  // Refused before any connection: a strict server would refuse every message anyway.
  if (!SenderAddress(opts.from)) {
    return Failf(ErrorCode::kInvalid, "smtp: sender %s holds no usable address", Quote(opts.from));
  }
  // 1. host:port, an IPv6 literal in brackets.
  std::string address = opts.host.find(':') != std::string::npos
                            ? "[" + opts.host + "]:" + std::to_string(opts.port)
                            : opts.host + ":" + std::to_string(opts.port);
  Status st;
  {
    Conn c(ctx);
    st = Converse(c, ctx, message, opts, address);
  }  // 9. Closed whatever happened.
  if (!st && !opts.password.empty()) {
    // No server reply or library text may carry the password out.
    Error e = st.error();
    e.text = ScrubEncoded(Scrub(e.text, {opts.password}), EncodedForms(opts.user, opts.password));
    return Fail(e);
  }
  return st;
}

}  // namespace corvane::notify
