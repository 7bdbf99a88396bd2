#include "Corvane/core/remedies.h"

#include <algorithm>

#include "Corvane/core/app_store.h"
#include "Corvane/core/l10n.h"

namespace corvane::app {
namespace {

Category categoryOf(const Alert& alert) {
  return alert.items.empty() ? Category::startup : alert.items.front().kind.category();
}

}  // namespace

int findingRank(const Alert& alert) {
  switch (alertTone(alert)) {
    case Level::alarm:
      return 0;
    case Level::alert:
      return 1;
    case Level::summary:
      break;
  }
  return 2;
}

Level alertTone(const Alert& alert) {
  if (alert.level != Level::summary || alert.items.empty()) return alert.level;
  switch (categoryOf(alert)) {
    case Category::rootProcesses:
    case Category::remote:
    case Category::protections:
    case Category::secrets:
      return Level::alert;
    default:
      return Level::summary;
  }
}

namespace {

Fix settings(const char* url, const char* buttonLabel) {
  return Fix{Fix::Settings{url, L(buttonLabel)}};
}

}  // namespace

std::string protectionSettingsURL(const Item& item) {
  std::string_view key = item.key;
  if (key.starts_with("protection:")) key.remove_prefix(std::string_view("protection:").size());
  if (key == "firewall") return "x-apple.systempreferences:com.apple.preference.security?Firewall";
  if (key == "filevault")
    return "x-apple.systempreferences:com.apple.preference.security?FileVault";
  if (key == "gatekeeper" || key == "sip" || key == "xprotect")
    return "x-apple.systempreferences:com.apple.preference.security?General";
  return "x-apple.systempreferences:com.apple.preferences.softwareupdate";
}

bool stoppable(const Kind& kind) {
  const auto& k = kind.rawValue;
  return k == "launch_daemon" || k == "launch_agent" || k == "privileged_helper";
}

std::optional<Fix> Fix::forAlert(const Alert& alert) {
  if (alert.items.empty()) return std::nullopt;
  const auto& item = alert.items.front();
  const auto& kind = item.kind.rawValue;
  if (stoppable(item.kind) && alert.status == AlertStatus::open) return Fix{Stop{}};
  if (kind == "protection")
    return Fix{Settings{protectionSettingsURL(item), L("Ouvrir le réglage")}};
  if (kind == "login_item")
    return settings("x-apple.systempreferences:com.apple.LoginItems-Settings.extension",
                    "Ouvrir le réglage");
  if (kind == "listen_port" || kind == "remote_tool")
    return settings("x-apple.systempreferences:com.apple.preferences.sharing", "Ouvrir le partage");
  if (kind == "mdm_profile" || kind == "mdm_enrollment")
    return settings("x-apple.systempreferences:com.apple.preferences.configurationprofiles",
                    "Voir les profils");
  if (kind == "admin_member" || kind == "account")
    return settings("x-apple.systempreferences:com.apple.preferences.users", "Ouvrir les comptes");
  if (item.path && !item.path->empty()) return Fix{Reveal{*item.path}};
  return std::nullopt;
}

void Fix::perform(const Alert& alert, AppStore& store, const Workspace& workspace,
                  std::function<void(corvane::Status)> done) const {
  if (const auto* s = std::get_if<Settings>(&action)) {
    if (workspace.openURL) workspace.openURL(s->url);
    if (done) done({});
  } else if (const auto* r = std::get_if<Reveal>(&action)) {
    if (workspace.reveal) workspace.reveal(r->path);
    if (done) done({});
  } else {
    store.act(alert.id, AlertAction::stop, [done = std::move(done)](Result<Alert> result) {
      if (!done) return;
      if (!result) {
        done(std::unexpected(result.error()));
      } else {
        done({});
      }
    });
  }
}

std::string label(Verdict v) {
  switch (v) {
    case Verdict::normal:
      return L("Normal");
    case Verdict::check:
      return L("À vérifier");
    case Verdict::danger:
      return L("Dangereux");
  }
  return L("Normal");
}

DomainStatus::DomainStatus(Category c, const std::vector<Alert>& openAlerts,
                           const std::optional<Counts>& counts)
    : category(c) {
  int64_t matching = 0;
  bool alarm = false;
  for (const auto& a : openAlerts) {
    if (categoryOf(a) != c) continue;
    ++matching;
    alarm = alarm || a.level == Level::alarm;
  }
  int64_t pending = 0;
  if (counts) {
    if (auto it = counts->byCategory.find(c); it != counts->byCategory.end()) {
      pending = it->second.pending;
      total = it->second.total;
    }
  }
  verdict =
      alarm ? Verdict::danger : (matching > 0 || pending != 0 ? Verdict::check : Verdict::normal);
  open = matching > 0 ? matching : pending;
}

DomainStatus::DomainStatus(Category c, const AppStore& store)
    : DomainStatus(c, store.openAlerts(), store.counts()) {}

std::vector<DomainStatus> DomainStatus::all(const std::vector<Alert>& openAlerts,
                                            const std::optional<Counts>& counts) {
  std::vector<DomainStatus> out;
  for (auto c : kAllCategories) out.emplace_back(c, openAlerts, counts);
  return out;
}

std::vector<DomainStatus> DomainStatus::all(const AppStore& store) {
  return all(store.openAlerts(), store.counts());
}

Verdict overall(const std::vector<DomainStatus>& statuses) {
  Verdict worst = Verdict::normal;
  for (const auto& s : statuses) worst = std::max(worst, s.verdict);
  return worst;
}

Verdict overall(const AppStore& store) { return overall(DomainStatus::all(store)); }

bool findingPrecedes(const Alert& a, const Alert& b) {
  auto ra = findingRank(a), rb = findingRank(b);
  if (ra != rb) return ra < rb;
  return a.at > b.at;
}

void sortFindings(std::vector<Alert>& alerts) {
  std::stable_sort(alerts.begin(), alerts.end(), findingPrecedes);
}

}  // namespace corvane::app
