#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace corvane::notify {

// One outgoing request. The URL may hold a secret (webhook paths, bot tokens): it is never
// written into an error text or a log line.
struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", …
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent for every method but GET and HEAD
};

struct HttpResponse {
  int status = 0;
  std::string body;        // at most the client's cap
  bool truncated = false;  // the reply held more than the cap; the rest was not read
};

// A small HTTP client on libcurl shared by the channels that talk to web services.
// Only http and https (also across redirects, which are followed); certificates are always
// verified; the proxy of the environment is ignored for loopback hosts; each request ends at
// the client's time limit or when the caller's context ends, whichever comes first.
// A value that any number of threads may use at once: each request has its own handle.
class HttpClient {
 public:
  static constexpr size_t kDefaultMaxBody = 4 * 1024 * 1024;

  // A limit of zero or less means no limit of the client's own (the context still counts).
  explicit HttpClient(Duration timeout, size_t max_body = kDefaultMaxBody)
      : timeout_(timeout), max_body_(max_body) {}

  // Sends the request and reads at most max_body bytes of the reply (0: the reply body is not
  // read at all). Any HTTP status is a response; the error is for transport failures:
  //   kTimeout  "http: POST: timed out after 15s" (the client's limit), or the context's
  //             "context deadline exceeded";
  //   kCanceled "context canceled";
  //   kInvalid  "http: invalid URL", "http: unsupported URL scheme \"ftp\"";
  //   kOther    "http: POST: <libcurl's description>".
  Result<HttpResponse> Do(const Ctx& ctx, const HttpRequest& req) const;

  Duration timeout() const { return timeout_; }
  size_t max_body() const { return max_body_; }

  // Certificates of another authority (tests with their own CA); verification stays on.
  void set_ca_file(std::string path) { ca_file_ = std::move(path); }
  // An https request then follows redirects to https only, so headers it carries (a bearer
  // token) never go out in clear.
  void set_no_downgrade(bool on) { no_downgrade_ = on; }

 private:
  Duration timeout_;
  size_t max_body_;
  std::string ca_file_;
  bool no_downgrade_ = false;
};

// Whether url is plain http to a host off the loopback (an unparsable URL is not: the client
// refuses it on its own).
bool PlainHTTPToRemote(std::string_view url);

}  // namespace corvane::notify
