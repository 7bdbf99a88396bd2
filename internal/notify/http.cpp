#include "internal/notify/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "internal/base/strings.h"

namespace corvane::notify {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Reply bytes up to the cap; past it the transfer is abandoned.
struct Sink {
  std::string* body;
  size_t cap;
  bool truncated = false;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  size_t room = sink->cap - sink->body->size();
  if (len > room) {
    sink->body->append(data, room);
    sink->truncated = true;
    return 0;  // Ends the transfer with CURLE_WRITE_ERROR; what was read stands.
  }
  sink->body->append(data, len);
  return len;
}

std::string UrlPart(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return "";
  std::string out(value);
  curl_free(value);
  return out;
}

// Go's proxy-from-environment never proxies these; libcurl would, through http_proxy.
bool IsLoopbackHost(std::string host) {
  host = ToLower(host);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

// libcurl's detail with every trace of the URL's secret parts removed.
std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.size() < 2) continue;
    for (size_t pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos)) {
      text.replace(pos, s.size(), "[redacted]");
      pos += 10;
    }
  }
  return text;
}

}  // namespace

bool PlainHTTPToRemote(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  if (ToLower(UrlPart(url.get(), CURLUPART_SCHEME)) != "http") return false;
  return !IsLoopbackHost(UrlPart(url.get(), CURLUPART_HOST));
}

Result<HttpResponse> HttpClient::Do(const Ctx& ctx, const HttpRequest& req) const {
  GlobalInit();
  if (auto err = ctx.Err()) return Fail(*err);

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, req.url.c_str(), 0) != CURLUE_OK) {
    return Fail(ErrorCode::kInvalid, "http: invalid URL");
  }
  std::string scheme = ToLower(UrlPart(url.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") {
    return Failf(ErrorCode::kInvalid, "http: unsupported URL scheme %s", Quote(scheme));
  }
  std::string host = UrlPart(url.get(), CURLUPART_HOST);
  std::string path = UrlPart(url.get(), CURLUPART_PATH);
  std::string query = UrlPart(url.get(), CURLUPART_QUERY);
  const std::vector<std::string> secrets = {req.url, path, query};
  const std::string method = req.method.empty() ? "GET" : ToUpper(req.method);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Failf("http: %s: cannot start a transfer", method);
  CURL* h = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpResponse resp;
  Sink sink{&resp.body, max_body_};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : req.headers) add_header(name + ": " + value);
  add_header("Expect:");  // No 100-continue round trip.

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   no_downgrade_ && scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (IsLoopbackHost(host)) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (timeout_ > Duration::zero()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
  }
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // POSTFIELDS sends the body as it is; libcurl turns a POST into a GET on 301, 302 and 303
    // as browsers and Go's client do.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return Failf("http: %s: cannot start a transfer", method);
  }
  CURLcode code = CURLE_OK;
  bool finished = false;
  {
    // Cancellation wakes the poll at once instead of at its next timeout.
    CURLM* m = multi.get();
    Ctx::Callback wake = ctx.OnCancel([m] { curl_multi_wakeup(m); });
    while (true) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(m, h);
        return Failf("http: %s: %s", method, curl_multi_strerror(mc));
      }
      if (running == 0) break;
      if (ctx.Done()) break;
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(m, h);
        return Failf("http: %s: %s", method, curl_multi_strerror(mc));
      }
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        code = msg->data.result;
        finished = true;
      }
    }
  }  // The wake-up is unregistered (and waited for) before the handles go.

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi.get(), h);

  if (!finished) {
    if (auto err = ctx.Err()) return Fail(*err);
    return Failf("http: %s: transfer did not finish", method);
  }
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.truncated)) {
    resp.status = static_cast<int>(status);
    resp.truncated = sink.truncated;
    return resp;
  }
  if (auto err = ctx.Err()) return Fail(*err);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return Failf(ErrorCode::kTimeout, "http: %s: timed out after %s", method,
                 FormatDuration(timeout_));
  }
  // libcurl's detail names the host and port at most; the scrub keeps the rest of the URL out.
  std::string detail(TrimSpace(Scrub(errbuf, secrets)));
  return Failf("http: %s: %s", method, detail.empty() ? curl_easy_strerror(code) : detail);
}

}  // namespace corvane::notify
