#include "internal/notify/backlog.h"

#include <algorithm>

#include "internal/base/strings.h"

namespace corvane::notify {

namespace {

constexpr char kKey[] = "hub_unsent";
constexpr size_t kMaxUnsent = 200;

}  // namespace

HubBacklog::HubBacklog(store::KV* kv, ReadAlert read, LogFunc logf)
    : kv_(kv), read_(std::move(read)), logf_(std::move(logf)) {}

std::vector<std::string> HubBacklog::Unsent() {
  auto v = kv_->Meta(kKey);
  if (!v || v->empty()) return {};
  return Split(*v, ",");
}

void HubBacklog::Mark(const std::string& alert_id) {
  std::lock_guard lock(mu_);
  std::vector<std::string> list = Unsent();
  if (std::find(list.begin(), list.end(), alert_id) != list.end()) return;
  list.push_back(alert_id);
  if (list.size() > kMaxUnsent) list.erase(list.begin(), list.end() - kMaxUnsent);
  (void)kv_->SetMeta(kKey, Join(list, ","));
}

void HubBacklog::Flush(const Ctx& ctx, const std::function<Alert(const Alert&)>& outbound,
                       const Send& send) {
  std::lock_guard lock(mu_);
  std::vector<std::string> list = Unsent();
  if (list.empty()) return;
  std::vector<std::string> left;
  for (size_t i = 0; i < list.size(); ++i) {
    auto a = read_(list[i]);
    if (!a) continue;
    if (auto st = send(ctx, outbound(*a)); !st) {
      logf_(fmt::sprintf("hub: resend %s: %s", list[i], st.error().text));
      left.assign(list.begin() + static_cast<std::ptrdiff_t>(i), list.end());
      break;
    }
  }
  (void)kv_->SetMeta(kKey, Join(left, ","));
}

}  // namespace corvane::notify
