#include "internal/notify/email.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "internal/base/strings.h"
#include "internal/inventory/testing.h"
#include "internal/notify/notify.h"
#include "internal/notify/smtp_fixture.h"

namespace corvane::notify {
namespace {

using namespace std::chrono_literals;
using testing::Received;
using testing::SmtpOptions;
using testing::SmtpServer;

Alert MakeAlert(std::string id, std::string level, std::string summary = "Un résumé.") {
  Alert a = inventory::testing::MakeAlert(std::move(id), "Nouveau démon", std::move(summary));
  a.level = std::move(level);
  a.device = "Mac de Léa";
  return a;
}

// The headers of a received message, by name, and its body.
struct Parsed {
  std::map<std::string, std::string> headers;
  std::string body;
};
Parsed Parse(const std::string& content) {
  Parsed p;
  size_t end = content.find("\r\n\r\n");
  for (auto line : Split(content.substr(0, end), "\r\n")) {
    size_t colon = line.find(':');
    p.headers[line.substr(0, colon)] = std::string(TrimSpace(line.substr(colon + 1)));
  }
  p.body = end == std::string::npos ? "" : content.substr(end + 4);
  return p;
}

// A fresh 127.x.y.z address, so that servers on a fixed port (465) never meet.
std::string FreshLoopback() {
  std::string r = RandomBytes(2);
  return fmt::format("127.{}.{}.{}", 10 + static_cast<unsigned char>(r[0]) % 200,
                     static_cast<unsigned char>(r[1]), 1 + std::rand() % 250);
}

TEST(EmailMessage, HeadersAndBody) {
  Time at = Time::Date(2026, 3, 7, 14, 5, 9);
  std::string msg = BuildMessage("alerts@example.org", {"a@example.org", "b@example.org"},
                                 "Plain subject", "one\ntwo\r\nthree\r\n\r\n.dot", at);
  Parsed p = Parse(msg);
  EXPECT_EQ(p.headers["From"], "alerts@example.org");
  EXPECT_EQ(p.headers["To"], "a@example.org, b@example.org");
  EXPECT_EQ(p.headers["Subject"], "Plain subject");
  EXPECT_EQ(p.headers["MIME-Version"], "1.0");
  EXPECT_EQ(p.headers["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(p.headers["Content-Transfer-Encoding"], "8bit");
  // Line ends all CR LF, none doubled; the body ends with one.
  EXPECT_EQ(p.body, "one\r\ntwo\r\nthree\r\n\r\n.dot\r\n");
  EXPECT_EQ(msg.find("\r\r"), std::string::npos);
  for (size_t i = 0; i < msg.size(); ++i) {
    if (msg[i] == '\n') {
      EXPECT_EQ(msg[i - 1], '\r') << "bare LF at " << i;
    }
  }
  // Date in the daemon's local zone with a numeric offset.
  Time local = at.Local();
  int off = local.Offset();
  std::string zone = fmt::format("{}{:02d}{:02d}", off < 0 ? '-' : '+', std::abs(off) / 3600,
                                 std::abs(off) % 3600 / 60);
  EXPECT_TRUE(p.headers["Date"].ends_with(" " + zone)) << p.headers["Date"];
  if (off == 0) {
    EXPECT_EQ(p.headers["Date"], "Sat, 07 Mar 2026 14:05:09 +0000");
  }
  // Message-ID: 24 hex characters at the sender's domain, fresh each time.
  std::string id = p.headers["Message-ID"];
  ASSERT_EQ(id.size(), 1 + 24 + 1 + std::string("example.org").size() + 1) << id;
  EXPECT_TRUE(id.starts_with("<") && id.ends_with("@example.org>")) << id;
  EXPECT_TRUE(HexDecode(id.substr(1, 24)).has_value()) << id;
  EXPECT_NE(Parse(BuildMessage("alerts@example.org", {"a@b"}, "s", "b", at)).headers["Message-ID"],
            id);
  // A sender without an at sign: the fixed local domain.
  EXPECT_TRUE(Parse(BuildMessage("corvane", {"a@b"}, "s", "b", at))
                  .headers["Message-ID"]
                  .ends_with("@localhost>"));
}

TEST(EmailMessage, SubjectEncoding) {
  struct Case {
    std::string subject, want;
  } cases[] = {
      {"Plain ASCII, kept: a=b?", "Plain ASCII, kept: a=b?"},
      {"\U0001F534 Corvane — démon", "=?utf-8?q?=F0=9F=94=B4_Corvane_=E2=80=94_d=C3=A9mon?="},
      // A CR or LF can never end the header line.
      {"x\r\nBcc: evil@example.org", "=?utf-8?q?x=0D=0ABcc:_evil@example.org?="},
      {"a_b=c?d é", "=?utf-8?q?a=5Fb=3Dc=3Fd_=C3=A9?="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(EncodeSubject(c.subject), c.want);
  }
  // A long subject becomes several words of at most 75 characters, no character split.
  std::string long_subject;
  for (int i = 0; i < 40; ++i) long_subject += "é";
  std::string enc = EncodeSubject(long_subject);
  for (const auto& word : Split(enc, " ")) {
    SCOPED_TRACE(word);
    EXPECT_LE(word.size(), 75u);
    EXPECT_TRUE(word.starts_with("=?utf-8?q?") && word.ends_with("?="));
    EXPECT_EQ((word.size() - 12) % 6, 0u);  // whole "=C3=A9" pairs
  }
  EXPECT_GT(Split(enc, " ").size(), 1u);
  // Headers other than the subject are not encoded, and never break their line.
  Parsed p = Parse(BuildMessage("Léa <lea@example.org>\r\nBcc: x@y", {"é@example.org"}, "Sujet é",
                                "b", Time::Date(2026, 1, 1)));
  EXPECT_EQ(p.headers["From"], "Léa <lea@example.org>  Bcc: x@y");
  EXPECT_EQ(p.headers["To"], "é@example.org");
  EXPECT_EQ(p.headers.count("Bcc"), 0u);
}

TEST(EmailChannel, SenderAddress) {
  struct Case {
    std::string from, user;
    std::string address;  // empty: none usable
    std::string error;    // CheckSender's; empty: accepted
  } cases[] = {
      {"corvane@mac.example.net", "", "corvane@mac.example.net", ""},
      {"Corvane <corvane@mac.example.net>", "", "corvane@mac.example.net", ""},
      {"\"Corvane, Mac <de Léa>\" <c@example.org> ", "", "c@example.org", ""},
      {"<c@example.org>", "", "c@example.org", ""},
      {"corvane", "", "corvane", ""},  // a local part alone: the local Message-ID domain
      {"", "owner@example.org", "", ""},
      {"", "", "", ""},  // the fixed local sender
      {"Corvane <>", "", "", R"(email: channels.email.from "Corvane <>" holds no usable address)"},
      {"Corvane <c@example.org", "", "",
       R"(email: channels.email.from "Corvane <c@example.org" holds no usable address)"},
      {"Corvane c@example.org", "", "",
       R"(email: channels.email.from "Corvane c@example.org" holds no usable address)"},
      {"c@", "", "", R"(email: channels.email.from "c@" holds no usable address)"},
      {"@example.org", "", "",
       R"(email: channels.email.from "@example.org" holds no usable address)"},
      {"a@b@example.org", "", "",
       R"(email: channels.email.from "a@b@example.org" holds no usable address)"},
      {"", "Léa Martin", "",
       R"(email: channels.email.smtp.user "Léa Martin" holds no usable address)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " / " + c.user);
    if (!c.from.empty()) {
      EXPECT_EQ(SenderAddress(c.from).value_or(""), c.address);
    }
    Status st = CheckSender(c.from, c.user);
    EXPECT_EQ(st ? "" : st.error().text, c.error);
    if (c.error.empty() || c.from.empty()) continue;
    // Given anyway, it is refused before any connection (nothing listens on port 1).
    EmailOptions o;
    o.host = "127.0.0.1";
    o.port = 1;
    o.from = c.from;
    o.to = {"a@example.org"};
    st = SendSMTP(Ctx::Background(), "x", o);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "smtp: sender " + Quote(c.from) + " holds no usable address");
  }
}

TEST(EmailChannel, Defaults) {
  auto e = NewEmail({});
  EXPECT_EQ(e->options().port, 587);
  EXPECT_EQ(e->options().batch_window, 10min);
  EXPECT_EQ(e->options().max_per_hour, 20);
  EXPECT_EQ(e->options().from, kLocalSender);
  EXPECT_EQ(e->Name(), "email");
  EmailOptions o;
  o.user = "owner@example.org";
  EXPECT_EQ(NewEmail(o)->options().from, "owner@example.org");
  o.from = "alerts@example.org";
  EXPECT_EQ(NewEmail(o)->options().from, "alerts@example.org");
}

// The cap counts messages let through, whether or not the server took them: here the server
// refuses every message at DATA.
TEST(EmailChannel, HourlyCapAndTheAlarmThatJoinsTheBatch) {
  SmtpServer server({.mode = "plain"});
  ASSERT_TRUE(server.ok());
  server.SetFailing(true);
  EmailOptions o;
  o.host = "127.0.0.1";
  o.port = server.port();
  o.to = {"owner@example.org"};
  o.device = "Mac";
  auto e = NewEmail(o);
  Time t = Time::Date(2026, 3, 7, 10, 0, 0);
  e->now = [&] { return t; };
  for (int i = 0; i < 20; ++i) {
    Status st = e->Send(Ctx::Background(), MakeAlert("a" + std::to_string(i), "alarm"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text.starts_with("smtp: 451 ")) << st.error().text;
    t = t.Add(1min);
  }
  Status refused = e->Send(Ctx::Background(), MakeAlert("a20", "alarm"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "notify: email rate limit reached");
  // A refused test is dropped, not queued.
  Status test = e->Test(Ctx::Background());
  ASSERT_FALSE(test);
  EXPECT_TRUE(IsRateLimit(test.error()));

  // The first attempt (10:00) leaves the hour at 11:00: one more goes through, then the cap
  // holds again.
  t = Time::Date(2026, 3, 7, 11, 0, 0);
  Status st = e->Send(Ctx::Background(), MakeAlert("a21", "alarm"));
  ASSERT_FALSE(st);
  EXPECT_FALSE(IsRateLimit(st.error())) << st.error().text;
  Status again = e->Send(Ctx::Background(), MakeAlert("a22", "alarm"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsRateLimit(again.error()));
  EXPECT_TRUE(server.Messages().empty());

  // The alarms the cap refused went out with the next batch, in order.
  server.SetFailing(false);
  t = Time::Date(2026, 3, 7, 12, 30, 0);
  ASSERT_TRUE(e->FlushBatch(Ctx::Background()));
  auto got = server.Messages();
  ASSERT_EQ(got.size(), 1u);
  Parsed p = Parse(got[0].content);
  EXPECT_EQ(p.headers["Subject"], EncodeSubject("\U0001F7E0 Corvane — 2 alertes sur Mac"));
  size_t first = p.body.find("Alerte a20 ");
  size_t second = p.body.find("Alerte a22 ");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

const std::string kMessage = BuildMessage("alerts@example.org", {"a@example.org"}, "s",
                                          ".leading dot\n..two\nend", Time::Date(2026, 1, 1));

TEST(SMTP, Conversations) {
  struct Case {
    std::string name;
    SmtpOptions server;
    int port = 0;  // 0: the server's
    std::string user, password;
    bool trust = true;                // the test CA given to the client
    std::string error;                // prefix of the error; empty: delivered
    std::vector<std::string> lines;   // the transcript, each line by its start
    std::vector<std::string> absent;  // no transcript line starts with these
    bool tls = false, auth = false;
  };
  const std::string fresh = FreshLoopback();
  std::vector<Case> cases = {
      {"STARTTLS offered, then AUTH over TLS",
       {.mode = "starttls", .user = "owner", .password = "pw-Secret1"},
       0,
       "owner",
       "pw-Secret1",
       true,
       "",
       {"EHLO localhost", "STARTTLS", "EHLO localhost", "AUTH PLAIN",
        "MAIL FROM:<alerts@example.org> BODY=8BITMIME", "RCPT TO:<a@example.org>",
        "RCPT TO:<b@example.org>", "DATA", "QUIT"},
       {},
       true,
       true},
      {"implicit TLS on 465 never sends STARTTLS",
       {.mode = "implicit",
        .host = fresh,
        .port = 465,
        .user = "owner",
        .password = "pw-Secret1",
        .auth_without_tls = true},
       465,
       "owner",
       "pw-Secret1",
       true,
       "",
       {"EHLO localhost", "AUTH PLAIN", "MAIL FROM:<alerts@example.org> BODY=8BITMIME"},
       {"STARTTLS"},
       true,
       true},
      {"no STARTTLS offered: the password is never sent to another host",
       {.mode = "plain", .host = fresh, .auth_without_tls = true},
       0,
       "owner",
       "pw-Secret1",
       true,
       "smtp: unencrypted connection, not sending the password",
       {"EHLO localhost"},
       {"AUTH", "MAIL"}},
      {"an untrusted certificate ends the conversation before AUTH",
       {.mode = "starttls", .user = "owner", .password = "pw-Secret1"},
       0,
       "owner",
       "pw-Secret1",
       false,
       "smtp: tls: certificate verify failed",
       {"EHLO localhost", "STARTTLS"},
       {"AUTH", "MAIL"}},
      {"a wrong password is the server's refusal, without the password",
       {.mode = "starttls", .user = "owner", .password = "right"},
       0,
       "owner",
       "pw-Secret1",
       true,
       "smtp: 535 ",
       {"EHLO localhost", "STARTTLS", "EHLO localhost", "AUTH PLAIN"},
       {"MAIL"}},
      {"HELO after a refused EHLO; no 8BITMIME without EHLO",
       {.mode = "plain", .refuse_ehlo = true},
       0,
       "",
       "",
       true,
       "",
       {"EHLO localhost", "HELO localhost", "MAIL FROM:<alerts@example.org>", "RCPT TO"},
       {"MAIL FROM:<alerts@example.org> BODY"}},
      {"SMTPUTF8 only when offered",
       {.mode = "plain", .smtputf8 = true},
       0,
       "",
       "",
       true,
       "",
       {"EHLO localhost", "MAIL FROM:<alerts@example.org> BODY=8BITMIME SMTPUTF8"},
       {"AUTH", "STARTTLS"}},
      {"an IPv6 literal host",
       {.mode = "plain", .host = "::1"},
       0,
       "",
       "",
       true,
       "",
       {"EHLO localhost", "MAIL FROM:<alerts@example.org> BODY=8BITMIME", "DATA", "QUIT"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server.port == 465 && geteuid() != 0) {
      GTEST_LOG_(INFO) << "skipped: port 465 needs root";
      continue;
    }
    SmtpServer server(c.server);
    ASSERT_TRUE(server.ok());
    EmailOptions o;
    o.host = c.server.host;
    o.port = c.port ? c.port : server.port();
    o.user = c.user;
    o.password = c.password;
    o.from = "alerts@example.org";
    o.to = {"a@example.org", "b@example.org"};
    if (c.trust) o.ca_file = server.ca_file();
    Status st = SendSMTP(Ctx::Background(), kMessage, o);
    auto got = server.Messages();
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().text;
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].content, kMessage);  // dot-stuffing undone by the server
      EXPECT_EQ(got[0].mail_from, "alerts@example.org");
      EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{"a@example.org", "b@example.org"}));
      EXPECT_EQ(got[0].tls, c.tls);
      EXPECT_EQ(got[0].authenticated, c.auth);
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().text.starts_with(c.error)) << st.error().text;
      EXPECT_TRUE(got.empty());
    }
    if (!c.password.empty()) {
      EXPECT_FALSE(Contains(st ? "" : st.error().text, c.password));
      EXPECT_FALSE(Contains(server.TranscriptText(), c.password));
    }
    auto lines = server.Transcript();
    size_t at = 0;
    for (const auto& want : c.lines) {
      while (at < lines.size() && !lines[at].starts_with(want)) ++at;
      EXPECT_LT(at, lines.size()) << "missing, in order: " << want << "\n"
                                  << server.TranscriptText();
      ++at;
    }
    for (const auto& bad : c.absent) {
      for (const auto& l : lines) EXPECT_FALSE(l.starts_with(bad)) << l;
    }
  }
}

TEST(SMTP, ALocalServerMayTakeThePasswordWithoutTLS) {
  SmtpServer server({.mode = "plain", .user = "owner", .password = "pw", .auth_without_tls = true});
  ASSERT_TRUE(server.ok());
  EmailOptions o;
  o.host = "127.0.0.1";
  o.port = server.port();
  o.user = "owner";
  o.password = "pw";
  o.from = "alerts@example.org";
  o.to = {"a@example.org"};
  ASSERT_TRUE(SendSMTP(Ctx::Background(), kMessage, o));
  auto got = server.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].authenticated);
  EXPECT_FALSE(got[0].tls);
}

TEST(SMTP, APasswordEchoedInAnyFormIsScrubbed) {
  const std::string password = "pw-Secret1-long";
  const std::string cred = Base64Encode(std::string("\0owner\0", 7) + password);
  struct Case {
    std::string name;
    std::function<std::string(const std::string& arg)> echo;  // of the AUTH line's argument
  } cases[] = {
      {"the whole line", [](const std::string& arg) { return "AUTH PLAIN " + arg; }},
      {"the argument cut short", [](const std::string& arg) { return arg.substr(0, 20); }},
      {"the argument's tail", [](const std::string& arg) { return arg.substr(14); }},
      {"the password encoded alone", [&](const std::string&) { return Base64Encode(password); }},
      {"the password decoded", [&](const std::string&) { return "user owner pass " + password; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string echoed;
    testing::ScriptedSmtp server([&](const std::string& line) {
      if (line.starts_with("AUTH PLAIN ")) {
        echoed = c.echo(line.substr(11));
        return "535 5.7.8 refused: " + echoed + " (try again)\r\n";
      }
      return testing::Accepting(line);
    });
    ASSERT_GT(server.port(), 0);
    EmailOptions o;
    o.host = "127.0.0.1";
    o.port = server.port();
    o.user = "owner";
    o.password = password;
    o.from = "alerts@example.org";
    o.to = {"a@example.org"};
    Status st = SendSMTP(Ctx::Background().WithTimeout(10s), kMessage, o);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Contains(st.error().text, "535 5.7.8 refused: ")) << st.error().text;
    EXPECT_TRUE(Contains(st.error().text, "[redacted] (try again)")) << st.error().text;
    EXPECT_FALSE(Contains(st.error().text, echoed)) << st.error().text;
    EXPECT_FALSE(Contains(st.error().text, password)) << st.error().text;
    EXPECT_FALSE(Contains(st.error().text, cred.substr(12, 8))) << st.error().text;
  }
}

TEST(SMTP, AStallingServerIsEndedByTheDeadline) {
  // Accepts connections (the kernel's backlog) and never says a word.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  EmailOptions o;
  o.host = "127.0.0.1";
  o.port = ntohs(addr.sin_port);
  o.from = "a@b";
  o.to = {"c@d"};
  auto start = std::chrono::steady_clock::now();
  Status st = SendSMTP(Ctx::Background().WithTimeout(300ms), kMessage, o);
  auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::kTimeout) << st.error().text;
  EXPECT_LT(took, 10s);

  // Cancelling ends it as well.
  fd = socket(AF_INET, SOCK_STREAM, 0);
  addr.sin_port = 0;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  o.port = ntohs(addr.sin_port);
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  st = SendSMTP(ctx, kMessage, o);
  close(fd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::kCanceled) << st.error().text;
}

TEST(SMTP, LinesWithCROrLFAreRefused) {
  SmtpServer server({.mode = "plain"});
  ASSERT_TRUE(server.ok());
  EmailOptions o;
  o.host = "127.0.0.1";
  o.port = server.port();
  o.from = "alerts@example.org";
  o.to = {"a@example.org>\r\nRCPT TO:<evil@example.org"};
  Status st = SendSMTP(Ctx::Background(), kMessage, o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "smtp: a line must not contain CR or LF");
  for (const auto& l : server.Transcript()) EXPECT_FALSE(Contains(l, "evil")) << l;
}

class EmailOverSMTP : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    EmailOptions o;
    o.host = "127.0.0.1";
    o.port = server_.port();
    o.user = "owner";
    o.password = "pw-Secret1";
    o.from = "alerts@example.org";
    o.to = {"owner@example.org"};
    o.device = "Mac de Léa";
    o.ca_file = server_.ca_file();
    email_ = NewEmail(o);
    email_->now = [this] { return t_; };
  }
  std::vector<Parsed> Got() {
    std::vector<Parsed> out;
    for (const auto& r : server_.Messages()) out.push_back(Parse(r.content));
    return out;
  }

  SmtpServer server_{{.mode = "starttls", .user = "owner", .password = "pw-Secret1"}};
  std::shared_ptr<Email> email_;
  Time t_ = Time::Date(2026, 3, 7, 10, 0, 0);
};

TEST_F(EmailOverSMTP, AlarmIsMailedAtOnce) {
  Alert a = MakeAlert("0123456789abcdef", "alarm", "Ligne un\n.cachée\r\nLigne trois");
  ASSERT_TRUE(email_->Send(Ctx::Background(), a));
  auto got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].headers["Subject"], EncodeSubject(Headline(a)));
  EXPECT_TRUE(got[0].headers["Subject"].starts_with("=?utf-8?q?=F0=9F=94=B4_Corvane"));
  EXPECT_EQ(got[0].headers["From"], "alerts@example.org");
  EXPECT_EQ(got[0].headers["To"], "owner@example.org");
  std::string want = Body(a);
  std::string crlf;
  for (char c : want) {
    if (c == '\r') continue;
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(got[0].body, crlf + "\r\n");

  ASSERT_TRUE(email_->Test(Ctx::Background()));
  got = Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].headers["Subject"],
            EncodeSubject("\u26AA Corvane — Message de test sur Mac de Léa"));
}

TEST_F(EmailOverSMTP, ADisplayNameStaysInTheFromHeader) {
  EmailOptions o = email_->options();
  o.from = "Corvane <corvane@mac.example.net>";
  ASSERT_TRUE(NewEmail(o)->Test(Ctx::Background()));
  auto got = server_.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].mail_from, "corvane@mac.example.net");
  Parsed p = Parse(got[0].content);
  EXPECT_EQ(p.headers["From"], "Corvane <corvane@mac.example.net>");
  EXPECT_TRUE(p.headers["Message-ID"].ends_with("@mac.example.net>")) << p.headers["Message-ID"];
  EXPECT_EQ(p.headers["Message-ID"].size(), 1 + 24 + 1 + std::string("mac.example.net").size() + 1);
  const auto lines = server_.Transcript();
  auto mail = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("MAIL"); });
  ASSERT_NE(mail, lines.end());
  EXPECT_EQ(*mail, "MAIL FROM:<corvane@mac.example.net> BODY=8BITMIME");
}

TEST_F(EmailOverSMTP, BatchWaitsItsWindowAndAFailureWaitsAnother) {
  email_->Queue(MakeAlert("first", "alert"));
  t_ = t_.Add(9min + 59s);
  ASSERT_TRUE(email_->FlushBatch(Ctx::Background()));
  EXPECT_TRUE(Got().empty());

  // 10:10: the window has passed, but the server refuses; the batch stays.
  server_.SetFailing(true);
  t_ = Time::Date(2026, 3, 7, 10, 10, 0);
  Status st = email_->FlushBatch(Ctx::Background());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("smtp: 451")) << st.error().text;
  email_->Queue(MakeAlert("second", "alert"));
  server_.SetFailing(false);
  // A window from the failure: nothing at 10:19, both at 10:20, the older first.
  t_ = Time::Date(2026, 3, 7, 10, 19, 0);
  ASSERT_TRUE(email_->FlushBatch(Ctx::Background()));
  EXPECT_TRUE(Got().empty());
  t_ = Time::Date(2026, 3, 7, 10, 20, 0);
  ASSERT_TRUE(email_->FlushBatch(Ctx::Background()));
  auto got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].headers["Subject"],
            EncodeSubject("\U0001F7E0 Corvane — 2 alertes sur Mac de Léa"));
  EXPECT_LT(got[0].body.find("Alerte first "), got[0].body.find("Alerte second "));
  EXPECT_NE(got[0].body.find("\r\n\r\n----\r\n\r\n"), std::string::npos);
  // Emptied: the next tick sends nothing.
  t_ = t_.Add(1h);
  ASSERT_TRUE(email_->FlushBatch(Ctx::Background()));
  EXPECT_EQ(Got().size(), 1u);

  // A batch of one still says "alertes".
  email_->Queue(MakeAlert("alone", "alert"));
  t_ = t_.Add(10min);
  ASSERT_TRUE(email_->FlushBatch(Ctx::Background()));
  got = Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].headers["Subject"],
            EncodeSubject("\U0001F7E0 Corvane — 1 alertes sur Mac de Léa"));
  EXPECT_EQ(got[1].body.find("----"), std::string::npos);
}

TEST_F(EmailOverSMTP, DigestJoinsItsAlertsAndKeepsThemOnFailure) {
  ASSERT_TRUE(email_->FlushDigest(Ctx::Background()));  // empty: nothing sent
  email_->QueueDigest(MakeAlert("d1", "summary", ""));
  server_.SetFailing(true);
  ASSERT_FALSE(email_->FlushDigest(Ctx::Background()));
  server_.SetFailing(false);
  email_->QueueDigest(MakeAlert("d2", "summary", "Deux"));
  ASSERT_TRUE(email_->FlushDigest(Ctx::Background()));
  auto got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].headers["Subject"],
            EncodeSubject("\u26AA Corvane — résumé quotidien (2) — Mac de Léa"));
  std::vector<std::string> bodies = Split(got[0].body, "\r\n\r\n----\r\n\r\n");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(Contains(bodies[0], "Alerte d1 ")) << bodies[0];
  EXPECT_TRUE(Contains(bodies[1], "Alerte d2 ")) << bodies[1];
}

TEST_F(EmailOverSMTP, DispatcherRoutesAndTicks) {
  Dispatcher d;
  d.email = email_;
  d.now = [this] { return t_; };
  d.Dispatch(Ctx::Background(), MakeAlert("alarm1", "alarm"));
  d.Dispatch(Ctx::Background(), MakeAlert("alert1", "alert"));
  d.Dispatch(Ctx::Background(), MakeAlert("sum1", "summary"));
  EXPECT_EQ(Got().size(), 1u);  // the alarm
  d.Tick(Ctx::Background());    // records the digest time; the batch is not due yet
  t_ = t_.Add(10min);
  d.Tick(Ctx::Background());  // the batch
  t_ = t_.Add(24h);
  d.Tick(Ctx::Background());  // the digest
  auto got = Got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(Contains(got[1].body, "Alerte alert1 "));
  EXPECT_TRUE(Contains(got[2].body, "Alerte sum1 "));
  EXPECT_TRUE(d.Test(Ctx::Background(), "email"));
  EXPECT_TRUE(d.Enabled()["email"]);
}

}  // namespace
}  // namespace corvane::notify
