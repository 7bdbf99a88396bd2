#include "internal/notify/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#if !defined(__APPLE__)
#include <dlfcn.h>
#endif

#include <chrono>
#include <memory>

#include "internal/base/strings.h"

namespace corvane::notify {
namespace {

// The libcurl functions used here, named without their curl_ prefix (curl's headers make some
// of the full names macros).
// clang-format off
#define CORVANE_CURL_FUNCTIONS(X)                                                              \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror) \
  X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform)  \
  X(multi_poll) X(multi_wakeup) X(multi_info_read) X(multi_strerror) X(slist_append)          \
  X(slist_free_all) X(url) X(url_set) X(url_get) X(url_cleanup) X(free)
// clang-format on

struct Curl {
#define CORVANE_CURL_MEMBER(f) decltype(&::curl_##f) f = nullptr;
  CORVANE_CURL_FUNCTIONS(CORVANE_CURL_MEMBER)
#undef CORVANE_CURL_MEMBER
};

// On Linux libcurl is opened at the first transfer: it brings two dozen libraries (TLS, LDAP,
// Kerberos, SSH, ...) that a daemon which never sends anything should not keep mapped. The
// result, the library or why it could not be had, stays for the life of the process.
struct Loaded {
  Curl curl;
  std::string error;
};

const Loaded& Library() {
  static const Loaded loaded = [] {
    Loaded l;
#if defined(__APPLE__)
#define CORVANE_CURL_LINKED(f) l.curl.f = &::curl_##f;
    CORVANE_CURL_FUNCTIONS(CORVANE_CURL_LINKED)
#undef CORVANE_CURL_LINKED
#else
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = ::dlerror();
      l.error = why != nullptr ? why : "libcurl.so.4: cannot be opened";
      return l;
    }
#define CORVANE_CURL_SYMBOL(f)                                               \
  l.curl.f = reinterpret_cast<decltype(l.curl.f)>(::dlsym(lib, "curl_" #f)); \
  if (l.curl.f == nullptr) {                                                 \
    l.error = "libcurl.so.4 has no curl_" #f;                                \
    return l;                                                                \
  }
    CORVANE_CURL_FUNCTIONS(CORVANE_CURL_SYMBOL)
#undef CORVANE_CURL_SYMBOL
#endif
    l.curl.global_init(CURL_GLOBAL_DEFAULT);
    return l;
  }();
  return loaded;
}

// The library's functions, or nullptr when it could not be had (Library().error says why).
const Curl* Lib() {
  const Loaded& l = Library();
  return l.error.empty() ? &l.curl : nullptr;
}

struct EasyDeleter {
  void operator()(CURL* h) const { Lib()->easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { Lib()->multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { Lib()->slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { Lib()->url_cleanup(u); }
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

std::string UrlPart(const Curl& c, CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (c.url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return "";
  std::string out(value);
  c.free(value);
  return out;
}

// Loopback hosts are never sent through a proxy taken from the environment; libcurl would
// send them through http_proxy.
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
  const Curl* c = Lib();
  if (c == nullptr) return false;  // Nothing can be sent without libcurl; Do says why.
  std::unique_ptr<CURLU, UrlDeleter> url(c->url());
  if (!url || c->url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  if (ToLower(UrlPart(*c, url.get(), CURLUPART_SCHEME)) != "http") return false;
  return !IsLoopbackHost(UrlPart(*c, url.get(), CURLUPART_HOST));
}

Result<HttpResponse> HttpClient::Do(const Ctx& ctx, const HttpRequest& req) const {
  const Curl* c = Lib();
  if (c == nullptr) return Failf("http: libcurl is not available: %s", Library().error);
  if (auto err = ctx.Err()) return Fail(*err);

  std::unique_ptr<CURLU, UrlDeleter> url(c->url());
  if (!url || c->url_set(url.get(), CURLUPART_URL, req.url.c_str(), 0) != CURLUE_OK) {
    return Fail(ErrorCode::kInvalid, "http: invalid URL");
  }
  std::string scheme = ToLower(UrlPart(*c, url.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") {
    return Failf(ErrorCode::kInvalid, "http: unsupported URL scheme %s", Quote(scheme));
  }
  std::string host = UrlPart(*c, url.get(), CURLUPART_HOST);
  std::string path = UrlPart(*c, url.get(), CURLUPART_PATH);
  std::string query = UrlPart(*c, url.get(), CURLUPART_QUERY);
  const std::vector<std::string> secrets = {req.url, path, query};
  const std::string method = req.method.empty() ? "GET" : ToUpper(req.method);

  std::unique_ptr<CURL, EasyDeleter> easy(c->easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(c->multi_init());
  if (!easy || !multi) return Failf("http: %s: cannot start a transfer", method);
  CURL* h = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpResponse resp;
  Sink sink{&resp.body, max_body_};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = c->slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  bool has_type = false;
  for (const auto& [name, value] : req.headers) {
    add_header(name + ": " + value);
    has_type = has_type || EqualFold(name, "Content-Type");
  }
  add_header("Expect:");  // No 100-continue round trip.
  // libcurl would label any POST as a form; a request says what it carries or nothing.
  if (!has_type) add_header("Content-Type:");

  c->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  c->easy_setopt(h, CURLOPT_CURLU, url.get());
  c->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                 no_downgrade_ && scheme == "https" ? "https" : "http,https");
  c->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  c->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  c->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) c->easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  c->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (IsLoopbackHost(host)) c->easy_setopt(h, CURLOPT_PROXY, "");
  c->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  c->easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  c->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (timeout_ > Duration::zero()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
    c->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
  }
  if (method == "GET") {
    c->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    c->easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // POSTFIELDS sends the body as it is; libcurl turns a POST into a GET on 301, 302 and 303
    // as browsers do.
    c->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    c->easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (method != "POST") c->easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (c->multi_add_handle(multi.get(), h) != CURLM_OK) {
    return Failf("http: %s: cannot start a transfer", method);
  }
  CURLcode code = CURLE_OK;
  bool finished = false;
  {
    // Cancellation wakes the poll at once instead of at its next timeout.
    CURLM* m = multi.get();
    Ctx::Callback wake = ctx.OnCancel([c, m] { c->multi_wakeup(m); });
    while (true) {
      int running = 0;
      CURLMcode mc = c->multi_perform(m, &running);
      if (mc != CURLM_OK) {
        c->multi_remove_handle(m, h);
        return Failf("http: %s: %s", method, c->multi_strerror(mc));
      }
      if (running == 0) break;
      if (ctx.Done()) break;
      mc = c->multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        c->multi_remove_handle(m, h);
        return Failf("http: %s: %s", method, c->multi_strerror(mc));
      }
    }
    int queued = 0;
    while (CURLMsg* msg = c->multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        code = msg->data.result;
        finished = true;
      }
    }
  }  // The wake-up is unregistered (and waited for) before the handles go.

  long status = 0;
  c->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  c->multi_remove_handle(multi.get(), h);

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
  return Failf("http: %s: %s", method, detail.empty() ? c->easy_strerror(code) : detail);
}

}  // namespace corvane::notify
