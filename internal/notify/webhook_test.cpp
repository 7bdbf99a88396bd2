#include "internal/notify/webhook.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "internal/base/json.h"
#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"
#include "internal/inventory/testing.h"
#include "internal/notify/http.h"
#include "internal/notify/loopback_fixture.h"
#include "internal/notify/notify.h"

namespace corvane::notify {
namespace {

using namespace std::chrono_literals;

// A receiver on 127.0.0.1 with a fresh port, recording what it got.
class Receiver {
 public:
  struct Hit {
    std::string method, path, body, signature, content_type;
  };

  Receiver() {
    auto record = [this](const httplib::Request& req) {
      std::lock_guard lock(mu_);
      hits_.push_back({req.method, req.path, req.body, req.get_header_value("X-Corvane-Signature"),
                       req.get_header_value("Content-Type")});
    };
    auto status = [record](int code) {
      return [record, code](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.status = code;
      };
    };
    server_.Post("/ok", status(204));
    server_.Get("/ok", status(204));
    server_.Post("/missing", status(404));
    server_.Get("/missing", status(404));
    server_.Post("/fail", status(500));
    server_.Post("/moved", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect("/ok", 307);
    });
    server_.Post("/moved-wordy", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect("/ok", 308);
      res.set_content(std::string(5000, 'm'), "text/html");
    });
    server_.Post("/found", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect("/missing", 302);
    });
    server_.Post("/ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/x", 302);
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100, 'x'), "text/plain");
    });
    server_.Post("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 10s, [this] { return released_; });
      res.status = 204;
    });
    serving_.emplace(server_);
  }

  ~Receiver() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    serving_.reset();
  }

  std::string URL(const std::string& path) const { return serving_->Base() + path; }
  std::vector<Hit> hits() {
    std::lock_guard lock(mu_);
    return hits_;
  }

 private:
  httplib::Server server_;
  std::optional<testing::Loopback<>> serving_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;  // Guarded by mu_.
  std::vector<Hit> hits_;  // Guarded by mu_.
};

// The receiver's own check, computed apart from the channel's code.
std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out,
            &len);
  return HexEncode(std::string(reinterpret_cast<char*>(out), len));
}

HttpRequest Req(std::string method, std::string url, std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

inventory::Alert Alarm() {
  inventory::Alert a = inventory::testing::MakeAlert("0123456789abcdef", "Nouveau démon \"x\" \\ y",
                                                     "Un programme démarre avec le Mac.");
  a.items.emplace();
  inventory::Item item;
  item.kind = "launch_daemon";
  item.key = "launch_daemon:x";
  item.name = "x";
  a.items->push_back(item);
  return a;
}

TEST(Webhook, SignsTheExactBodyWithTheSecret) {
  Receiver rx;
  auto hook = NewWebhook(rx.URL("/ok"), "s3cret", "Mac de Léa");
  ASSERT_TRUE(hook->Send(Ctx::Background(), Alarm()));

  auto hits = rx.hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].content_type, "application/json");
  EXPECT_EQ(hits[0].signature, "sha256=" + Hmac("s3cret", hits[0].body));
  EXPECT_EQ(hits[0].signature.size(), 7u + 64u);

  auto j = ParseJSON(hits[0].body);
  ASSERT_TRUE(j);
  ASSERT_EQ(j->size(), 2u);
  EXPECT_EQ(j->begin().key(), "alert");
  EXPECT_EQ((*j)["alert"], inventory::ToJSON(Alarm()));
  EXPECT_EQ((*j)["text"], Body(Alarm()));
}

TEST(Webhook, NoSignatureWithoutSecret) {
  Receiver rx;
  auto hook = NewWebhook(rx.URL("/ok"), "", "");
  ASSERT_TRUE(hook->Send(Ctx::Background(), Alarm()));
  auto hits = rx.hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].signature, "");
}

TEST(Webhook, TestPostsTheTestAlertAsBuilt) {
  Receiver rx;
  auto hook = NewWebhook(rx.URL("/ok"), "k", "Mac");
  Time at = Time::Date(2026, 1, 2, 3, 4, 5);
  hook->now = [at] { return at; };
  ASSERT_TRUE(hook->Test(Ctx::Background()));
  auto hits = rx.hits();
  ASSERT_EQ(hits.size(), 1u);
  auto j = ParseJSON(hits[0].body);
  ASSERT_TRUE(j);
  EXPECT_TRUE((*j)["alert"]["items"].is_null());
  EXPECT_EQ((*j)["alert"]["id"], "test");
  EXPECT_EQ((*j)["alert"]["device"], "Mac");
  EXPECT_EQ((*j)["alert"]["at"], at.RFC3339Nano());
  EXPECT_EQ(hits[0].signature, "sha256=" + Hmac("k", hits[0].body));
}

TEST(Webhook, FinalStatusDecides) {
  Receiver rx;
  struct Case {
    std::string path;
    std::string error;  // empty: success
  } cases[] = {
      {"/ok", ""},
      {"/missing", "webhook: http 404"},
      {"/fail", "webhook: http 500"},
      {"/moved", ""},                   // 307 to /ok, the POST repeated
      {"/moved-wordy", ""},             // 308 with a page of its own, not read
      {"/found", "webhook: http 404"},  // 302 to a page that is gone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto hook = NewWebhook(rx.URL(c.path), "k", "");
    Status st = hook->Send(Ctx::Background(), Alarm());
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().text;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text, c.error);
    }
  }
  // The repeated POST after the 307 carried the same signed body.
  auto hits = rx.hits();
  int reposted = 0;
  for (size_t i = 1; i < hits.size(); ++i) {
    if (hits[i - 1].path.starts_with("/moved") && hits[i].path == "/ok") {
      ++reposted;
      EXPECT_EQ(hits[i].method, "POST");
      EXPECT_EQ(hits[i].body, hits[i - 1].body);
      EXPECT_EQ(hits[i].signature, "sha256=" + Hmac("k", hits[i].body));
    }
  }
  EXPECT_EQ(reposted, 2);
}

TEST(Webhook, StallPastTheLimitTimesOutWithoutTheURL) {
  Receiver rx;
  auto hook = NewWebhook(rx.URL("/stall?token=hush-hush"), "", "");
  hook->client = HttpClient(300ms, 0);
  auto start = std::chrono::steady_clock::now();
  Status st = hook->Send(Ctx::Background(), Alarm());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::kTimeout);
  EXPECT_EQ(st.error().text, "http: POST: timed out after 300ms");
  EXPECT_LT(took, 5s);
}

TEST(Webhook, DefaultLimitIsFifteenSeconds) {
  auto hook = NewWebhook("http://127.0.0.1:1/", "", "");
  EXPECT_EQ(hook->client.timeout(), std::chrono::seconds(15));
  EXPECT_EQ(hook->Name(), "webhook");
}

TEST(HttpClient, CancellationEndsAStalledRequestAtOnce) {
  Receiver rx;
  HttpClient client(30s);
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto resp = client.Do(ctx, Req("POST", rx.URL("/stall"), "{}"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().code, ErrorCode::kCanceled);
  EXPECT_EQ(resp.error().text, "context canceled");
  EXPECT_LT(took, 900ms);  // Well before libcurl's one-second poll would notice.
}

TEST(HttpClient, ContextDeadlineWins) {
  Receiver rx;
  HttpClient client(30s);
  auto resp = client.Do(Ctx::Background().WithTimeout(200ms), Req("POST", rx.URL("/stall")));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().code, ErrorCode::kTimeout);
  EXPECT_EQ(resp.error().text, "context deadline exceeded");
}

TEST(HttpClient, ReplyIsCapped) {
  Receiver rx;
  auto full = HttpClient(5s).Do(Ctx::Background(), Req("GET", rx.URL("/big")));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->body.size(), 100u);
  EXPECT_FALSE(full->truncated);

  auto cut = HttpClient(5s, 10).Do(Ctx::Background(), Req("GET", rx.URL("/big")));
  ASSERT_TRUE(cut) << cut.error().text;
  EXPECT_EQ(cut->status, 200);
  EXPECT_EQ(cut->body, std::string(10, 'x'));
  EXPECT_TRUE(cut->truncated);

  auto unread = HttpClient(5s, 0).Do(Ctx::Background(), Req("GET", rx.URL("/big")));
  ASSERT_TRUE(unread) << unread.error().text;
  EXPECT_EQ(unread->status, 200);
  EXPECT_EQ(unread->body, "");
}

TEST(HttpClient, OnlyHttpAndHttps) {
  Receiver rx;
  HttpClient client(5s);
  auto ftp = client.Do(Ctx::Background(), Req("GET", "ftp://127.0.0.1/secret-path"));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().code, ErrorCode::kInvalid);
  EXPECT_EQ(ftp.error().text, "http: unsupported URL scheme \"ftp\"");

  auto file = client.Do(Ctx::Background(), Req("GET", "file:///etc/passwd"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ErrorCode::kInvalid);

  // Nor through a redirect.
  auto redirected = client.Do(Ctx::Background(), Req("POST", rx.URL("/ftp")));
  ASSERT_FALSE(redirected);
  EXPECT_FALSE(Contains(redirected.error().text, "127.0.0.1/x"));

  auto bad = client.Do(Ctx::Background(), Req("GET", "not a url at all"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "http: invalid URL");
}

TEST(HttpClient, TransportErrorsLeaveTheURLOut) {
  // A port that was just free: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int port = ntohs(addr.sin_port);
  close(fd);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hooks/T0PSECRET?k=QUERYSECRET";
  auto resp = HttpClient(5s).Do(Ctx::Background(), Req("POST", url));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().text.starts_with("http: POST: ")) << resp.error().text;
  EXPECT_FALSE(Contains(resp.error().text, "T0PSECRET")) << resp.error().text;
  EXPECT_FALSE(Contains(resp.error().text, "QUERYSECRET")) << resp.error().text;
  EXPECT_NE(resp.error().code, ErrorCode::kTimeout) << resp.error().text;
}

TEST(HttpClient, LoopbackIgnoresTheEnvironmentProxy) {
  Receiver rx;
  // A proxy that would swallow the request: nothing listens on port 9 of this address.
  const char* old = std::getenv("http_proxy");
  std::string saved = old ? old : "";
  setenv("http_proxy", "http://127.0.0.2:9", 1);
  auto resp = HttpClient(5s).Do(Ctx::Background(), Req("GET", rx.URL("/ok")));
  if (old) {
    setenv("http_proxy", saved.c_str(), 1);
  } else {
    unsetenv("http_proxy");
  }
  ASSERT_TRUE(resp) << resp.error().text;
  EXPECT_EQ(resp->status, 204);
}

TEST(Webhook, DispatchedAlarmWithoutItemsHasAnEmptyList) {
  Receiver rx;
  Dispatcher d;
  d.webhook = NewWebhook(rx.URL("/ok"), "k", "");
  inventory::Alert a = Alarm();
  a.items.reset();
  d.Dispatch(Ctx::Background(), a);
  auto hits = rx.hits();
  ASSERT_EQ(hits.size(), 1u);
  auto j = ParseJSON(hits[0].body);
  ASSERT_TRUE(j);
  EXPECT_TRUE((*j)["alert"]["items"].is_array());
  EXPECT_TRUE((*j)["alert"]["items"].empty());
}

// A self-signed certificate for 127.0.0.1 and its key, written as PEM into dir.
void WriteSelfSigned(const std::string& dir) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASSERT_NE(cert, nullptr);
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("corvane test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, const_cast<char*>("IP:127.0.0.1"));
  ASSERT_NE(san, nullptr);
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);

  FILE* f = fopen((dir + "/cert.pem").c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_X509(f, cert);
  fclose(f);
  f = fopen((dir + "/key.pem").c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(HttpClient, CertificatesAreAlwaysVerified) {
  TempFolder tmp("notify-tls");
  const std::string dir = tmp.path();
  WriteSelfSigned(dir);
  if (HasFatalFailure()) return;

  httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  server.Post("/hook", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  testing::Loopback<httplib::SSLServer> serving(server);
  std::string url = serving.Base("https") + "/hook";

  auto refused = HttpClient(5s).Do(Ctx::Background(), Req("POST", url));
  HttpClient trusting(5s);
  trusting.set_ca_file(dir + "/cert.pem");
  auto accepted = trusting.Do(Ctx::Background(), Req("POST", url));

  serving.Stop();

  ASSERT_FALSE(refused);
  EXPECT_TRUE(Contains(refused.error().text, "certificate")) << refused.error().text;
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_EQ(accepted->status, 204);
}

// A client told not to downgrade follows an https server's redirect to plain http no further,
// so a bearer token it carries never goes out in clear.
TEST(HttpClient, NoDowngradeRefusesARedirectToPlainHTTP) {
  TempFolder tmp("notify-tls");
  const std::string dir = tmp.path();
  WriteSelfSigned(dir);
  if (HasFatalFailure()) return;

  httplib::Server plain;
  std::atomic<int> clear_hits{0};
  plain.Post("/in-clear", [&](const httplib::Request&, httplib::Response& res) {
    ++clear_hits;
    res.status = 204;
  });
  testing::Loopback plain_serving(plain);
  const int plain_port = plain_serving.port();
  httplib::SSLServer tls((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  ASSERT_TRUE(tls.is_valid());
  tls.Post("/hook", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "http://127.0.0.1:" + std::to_string(plain_port) + "/in-clear");
  });
  testing::Loopback<httplib::SSLServer> tls_serving(tls);
  const std::string url = tls_serving.Base("https") + "/hook";

  HttpClient guarded(5s);
  guarded.set_ca_file(dir + "/cert.pem");
  guarded.set_no_downgrade(true);
  auto refused = guarded.Do(Ctx::Background(), Req("POST", url));
  const int hits_when_guarded = clear_hits.load();
  HttpClient open(5s);
  open.set_ca_file(dir + "/cert.pem");
  auto followed = open.Do(Ctx::Background(), Req("POST", url));

  tls_serving.Stop();
  plain_serving.Stop();

  EXPECT_FALSE(refused);
  EXPECT_EQ(hits_when_guarded, 0);
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->status, 204);
  EXPECT_EQ(clear_hits.load(), 1);
}

}  // namespace
}  // namespace corvane::notify
