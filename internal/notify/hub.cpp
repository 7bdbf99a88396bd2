#include "internal/notify/hub.h"

#include <set>

#include "internal/base/crypto.h"
#include "internal/base/strings.h"
#include "internal/base/version.h"

namespace corvane::notify {

namespace {

constexpr size_t kMaxItems = 500;
constexpr Duration kPhonesLimit = std::chrono::seconds(4);

bool SensitiveKind(std::string_view kind) {
  static constexpr std::string_view kKinds[] = {
      "secret", "account", "admin_member", "ssh_key", "sudoers", "hosts", "dns", "proxy", "vpn"};
  for (auto k : kKinds) {
    if (kind == k) return true;
  }
  return false;
}

// An alert identifier as the hub sent it, fit for one log line: an odd one (control bytes, or
// longer than any identifier we make) is quoted and cut, so the hub cannot write log lines.
std::string LogID(std::string_view id) {
  constexpr size_t kMax = 64;
  bool plain = id.size() <= kMax;
  for (unsigned char c : id) plain = plain && c >= 0x20 && c != 0x7f;
  if (plain) return std::string(id);
  return Quote(id.substr(0, kMax)) + (id.size() > kMax ? "…" : "");
}

}  // namespace

#ifndef CORVANE_HUB_BASE_URL
#define CORVANE_HUB_BASE_URL "https://hub.corvane.app"
#endif

std::string_view BuiltInHubURL() { return CORVANE_HUB_BASE_URL; }

std::string SafeName(std::string_view name) {
  std::string s(TrimSpace(name));
  if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos) {
    std::string_view v = s;
    while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
    if (size_t slash = v.rfind('/'); slash != std::string_view::npos) v = v.substr(slash + 1);
    s = std::string(v == "/" ? "" : v);
  }
  if (!s.empty() && (s.front() == '~' || s.find('@') != std::string::npos)) return "";
  // Cut on a character boundary so the JSON stays valid text.
  if (s.size() > 120) {
    size_t cut = 120;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

Alert Minimal(const Alert& alert) {
  Alert m = Heading(alert);
  size_t count = alert.items ? alert.items->size() : 0;
  if (count > 0) {
    m.items.emplace();
    for (const auto& it : *alert.items) {
      inventory::Item x;
      x.kind = it.kind;
      x.key = it.kind + ":" + HexEncode(Sha256(it.key).substr(0, 8));
      x.signer = it.signer;
      x.first_seen = it.first_seen;
      x.name = SensitiveKind(it.kind) ? "" : SafeName(it.name);
      m.items->push_back(std::move(x));
    }
  }
  std::string title = alert.title;
  if (size_t cut = title.find(" : "); cut != std::string::npos) title.resize(cut);
  if (m.items && !m.items->empty() && !m.items->front().name.empty()) {
    title += " : " + m.items->front().name;
  }
  m.title = title;
  m.summary = count > 1 ? fmt::format("{} éléments. Le détail est sur le Mac.", count)
                        : "Le détail est sur le Mac.";
  return m;
}

corvane::Status CheckHubURL(std::string_view url) {
  if (PlainHTTPToRemote(url)) {
    return Fail(ErrorCode::kInvalid, "hub: refusing plain http for a remote hub");
  }
  return Ok();
}

Hub::Hub(std::string base_url, std::string device, std::string enroll_token, store::KV* kv)
    : base_url_(std::move(base_url)),
      device_(std::move(device)),
      enroll_token_(std::move(enroll_token)),
      kv_(kv) {
  client.set_no_downgrade(true);
  // A token belongs to the hub that issued it: when the configuration now names another hub
  // (the file edited by hand, say), this Mac enrols there afresh instead of handing it over.
  const std::string issuer = meta("hub_token_url");
  if (kv_ != nullptr && !issuer.empty() && issuer != base_url_) {
    for (const char* key : {"hub_token", "hub_device_id", "hub_pair_code", "hub_token_url"}) {
      (void)kv_->SetMeta(key, "");
    }
  }
}

std::shared_ptr<Hub> NewHub(std::string base_url, std::string device, std::string enroll_token,
                            store::KV* kv) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  return std::make_shared<Hub>(std::move(base_url), std::move(device), std::move(enroll_token), kv);
}

std::string Hub::meta(std::string_view key) const {
  if (kv_ == nullptr) return "";
  auto v = kv_->Meta(key);
  return v ? *v : "";
}

std::string Hub::DeviceID() const { return meta("hub_device_id"); }
std::string Hub::PairCode() const { return meta("hub_pair_code"); }

std::string Hub::State() const {
  std::lock_guard lock(mu_);
  return ok_ ? "ok" : "error";
}

void Hub::setStatus(bool ok) {
  std::lock_guard lock(mu_);
  ok_ = ok;
}

std::pair<int, corvane::Status> Hub::send(const Ctx& ctx, std::string_view method,
                                          std::string_view path, const std::string& bearer,
                                          const Json* body, Json* reply) {
  HttpRequest req;
  req.method = std::string(method);
  req.url = base_url_ + std::string(path);
  req.headers.emplace_back("User-Agent", std::string("corvaned/") + kVersion);
  if (body != nullptr) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = DumpJSON(*body);
  }
  if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + bearer);
  auto resp = client.Do(ctx, req);
  if (!resp) return {0, Fail(resp.error())};
  if (resp->status >= 300) {
    std::string text(TrimSpace(resp->body));
    if (text.size() > 200) text.resize(200);
    return {resp->status, Failf("hub: %s %s: %d %s", req.method, std::string(path), resp->status,
                                ValidUTF8(text))};
  }
  if (reply != nullptr && !TrimSpace(resp->body).empty()) {
    auto j = ParseJSON(resp->body);
    if (!j) {
      return {resp->status,
              Fail(j.error().Wrap(fmt::sprintf("hub: %s %s: ", req.method, std::string(path))))};
    }
    *reply = std::move(*j);
  }
  return {resp->status, Ok()};
}

std::pair<int, corvane::Status> Hub::authed(const Ctx& ctx, std::string_view method,
                                            std::string_view path, const Json* body, Json* reply) {
  if (token().empty()) {
    if (auto e = Enroll(ctx); !e) return {0, Fail(e.error())};
  }
  auto [status, st] = send(ctx, method, path, token(), body, reply);
  if (status == 401) {
    if (kv_ != nullptr) (void)kv_->SetMeta("hub_token", "");
    st = Fail("hub: device token rejected");
  }
  setStatus(static_cast<bool>(st));
  return {status, st};
}

Result<Enrollment> Hub::Enroll(const Ctx& ctx) {
  if (std::string t = token(); !t.empty()) return Enrollment{DeviceID(), t, PairCode()};
  Json body = Json::object();
  body["name"] = device_;
  body["os"] = "macos";
  body["version"] = kVersion;
  Json reply;
  auto [status, st] = send(ctx, "POST", "/v1/desktop/enroll", enroll_token_, &body, &reply);
  Enrollment e;
  auto text = [&](const char* key) {
    if (reply.is_object()) {
      if (auto it = reply.find(key); it != reply.end() && it->is_string()) {
        return it->get<std::string>();
      }
    }
    return std::string();
  };
  if (st) {
    e = {text("id"), text("token"), text("pair_code")};
    if (status != 200 && status != 201) {
      st = Failf("hub: enroll returned %d", status);
    } else if (e.token.empty()) {
      st = Fail("hub: enroll returned no token");
    }
  }
  if (!st) {
    setStatus(false);
    return std::unexpected(st.error());
  }
  if (kv_ != nullptr) {
    TRY(kv_->SetMeta("hub_token", e.token));
    TRY(kv_->SetMeta("hub_device_id", e.id));
    TRY(kv_->SetMeta("hub_pair_code", e.pair_code));
    TRY(kv_->SetMeta("hub_token_url", base_url_));
  }
  setStatus(true);
  return e;
}

corvane::Status Hub::Heartbeat(const Ctx& ctx, std::string_view state, int64_t open_alarms,
                               int64_t open_alerts) {
  Json body = Json::object();
  if (!device_.empty()) body["name"] = device_;
  body["state"] = std::string(state);
  body["version"] = kVersion;
  body["open_alarms"] = open_alarms;
  body["open_alerts"] = open_alerts;
  return authed(ctx, "POST", "/v1/desktop/heartbeat", &body, nullptr).second;
}

corvane::Status Hub::Test(const Ctx& ctx) { return Heartbeat(ctx, "up", 0, 0); }

int64_t Hub::Phones(const Ctx& ctx, Duration max_age) {
  const Time t = Now();
  {
    std::lock_guard lock(mu_);
    if (!phones_at_.IsZero() && t.Sub(phones_at_) < max_age) return phones_;
  }
  if (token().empty()) return 0;
  Json reply;
  auto [status, st] =
      authed(ctx.WithTimeout(kPhonesLimit), "GET", "/v1/desktop/me", nullptr, &reply);
  int64_t count = -1;
  if (st && status == 200 && reply.is_object()) {
    if (auto it = reply.find("viewers"); it != reply.end() && it->is_number_integer()) {
      count = it->get<int64_t>();
    }
  }
  std::lock_guard lock(mu_);
  phones_ = count;
  phones_at_ = t;
  return count;
}

corvane::Status Hub::Send(const Ctx& ctx, const Alert& alert) {
  Alert cut = alert;
  if (cut.items && cut.items->size() > kMaxItems) cut.items->resize(kMaxItems);
  Json body = inventory::ToJSON(Minimal(cut));
  return authed(ctx, "POST", "/v1/desktop/alerts", &body, nullptr).second;
}

void Hub::report(const Ctx& ctx, const std::string& id, const Alert& alert) {
  Alert out = redact ? redact(alert) : alert;
  if (auto st = Send(ctx, out); !st && logf) {
    logf(fmt::sprintf("hub: report %s: %s", LogID(id), st.error().text));
  }
}

Result<std::vector<RemoteAction>> Hub::PollActions(const Ctx& ctx) {
  Json reply;
  auto [status, st] = authed(ctx, "GET", "/v1/desktop/actions", nullptr, &reply);
  (void)status;
  if (!st) return std::unexpected(st.error());
  std::vector<RemoteAction> done;
  if (!reply.is_array() || !on_action) return done;
  // Refusals make one line per poll, naming the first few: a hub that sends the same stale
  // action by the thousand must not flood the log, nor get the same report back each time.
  constexpr size_t kNamed = 3;
  size_t refused = 0;
  std::string named;
  std::set<std::string> reported;
  // Each entry on its own: a malformed one is skipped, never the whole list.
  for (const auto& j : reply) {
    if (!j.is_object()) continue;
    RemoteAction a;
    auto text = [&](const char* key) {
      auto it = j.find(key);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    a = {text("alert_id"), text("action"), text("nonce"), text("at")};
    if (!ValidAction(a.action)) continue;
    ActionResult r = on_action(ctx, a.alert_id, a.action, a.nonce, "hub");
    if (!r.status) {
      if (++refused <= kNamed) {
        named += fmt::sprintf("%s%s on %s (%s)", named.empty() ? "" : ", ", a.action,
                              LogID(a.alert_id), r.status.error().text);
      }
      if (!r.alert.id.empty() && r.alert.status != inventory::kOpen &&
          reported.insert(a.alert_id).second) {
        report(ctx, a.alert_id, r.alert);
      }
      continue;
    }
    done.push_back(a);
    report(ctx, a.alert_id, r.alert);
  }
  if (refused > 0 && logf) {
    logf(fmt::sprintf("hub: %d action(s) refused: %s%s", refused, named,
                      refused > kNamed ? fmt::sprintf(", and %d more", refused - kNamed) : ""));
  }
  return done;
}

Result<PairCodeReply> Hub::PairCodeRefresh(const Ctx& ctx) {
  Json reply;
  auto [status, st] = authed(ctx, "POST", "/v1/desktop/pair-code", nullptr, &reply);
  (void)status;
  if (!st) return std::unexpected(st.error());
  PairCodeReply p;
  if (reply.is_object()) {
    if (auto it = reply.find("pair_code"); it != reply.end() && it->is_string()) {
      p.pair_code = it->get<std::string>();
    }
    if (auto it = reply.find("expires_at"); it != reply.end() && it->is_string()) {
      p.expires_at = it->get<std::string>();
    }
  }
  if (kv_ != nullptr) (void)kv_->SetMeta("hub_pair_code", p.pair_code);
  return p;
}

}  // namespace corvane::notify
