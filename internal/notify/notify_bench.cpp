// The e-mail channel's costs: building a 100-alert digest message, and one whole SMTP
// conversation (STARTTLS, AUTH, one message) with a real server on loopback.
#include <benchmark/benchmark.h>

#include "internal/notify/email.h"
#include "internal/notify/notify.h"
#include "internal/notify/smtp_fixture.h"

namespace corvane::notify {
namespace {

std::vector<Alert> Digest(int n) {
  std::vector<Alert> out;
  for (int i = 0; i < n; ++i) {
    Alert a;
    a.id = fmt::format("{:016x}", i);
    a.rule = "ID7";
    a.level = "summary";
    a.title = "Nouveau logiciel installé : « Outil " + std::to_string(i) + " »";
    a.summary = "Un programme a été ajouté dans /Applications.\nÉditeur : Exemple SAS";
    a.at = Time::Date(2026, 3, 7, 14, 5, 9);
    a.status = "open";
    a.device = "Mac de Léa";
    out.push_back(std::move(a));
  }
  return out;
}

void BM_BuildDigestMessage(benchmark::State& state) {
  std::vector<Alert> alerts = Digest(100);
  Time at = Time::Date(2026, 3, 8, 9, 0, 0);
  for (auto _ : state) {
    std::string body = JoinBodies(alerts);
    std::string msg =
        BuildMessage("alerts@example.org", {"owner@example.org"},
                     "\u26AA Corvane — résumé quotidien (100) — Mac de Léa", body, at);
    benchmark::DoNotOptimize(msg);
  }
}
BENCHMARK(BM_BuildDigestMessage)->Unit(benchmark::kMicrosecond);

void BM_SMTPConversation(benchmark::State& state) {
  testing::SmtpServer server({.mode = "starttls", .user = "owner", .password = "pw"});
  if (!server.ok()) {
    state.SkipWithError("no SMTP server");
    return;
  }
  EmailOptions o;
  o.host = "127.0.0.1";
  o.port = server.port();
  o.user = "owner";
  o.password = "pw";
  o.from = "alerts@example.org";
  o.to = {"owner@example.org"};
  o.ca_file = server.ca_file();
  std::string msg = BuildMessage(o.from, o.to, "Test", JoinBodies(Digest(1)), Time::Now());
  for (auto _ : state) {
    Status st = SendSMTP(Ctx::Background(), msg, o);
    if (!st) {
      state.SkipWithError(st.error().text.c_str());
      return;
    }
  }
}
BENCHMARK(BM_SMTPConversation)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::notify
