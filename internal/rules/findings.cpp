#include <fmt/format.h>

#include <optional>
#include <set>

#include "internal/base/strings.h"
#include "internal/rules/rules.h"
#include "internal/rules/traits.h"

namespace corvane::rules {
namespace {

constexpr std::string_view kVpnMetaKeys[] = {"account", "tailnet", "exit_node", "provider",
                                             "type",    "server",  "remote",    "modified"};
constexpr std::string_view kLaunchMetaKeys[] = {"arguments",    "label",       "user_name",
                                                "uid",          "interpreter", "bundle_program",
                                                "plist_sha256", "plist_uid",   "symlink"};

Finding MakeFinding(std::string_view rule, const inventory::Item& item, std::string reason) {
  return Finding{std::string(rule), std::string(RuleLevel(rule)), item, std::move(reason), false};
}

bool OneOf(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  for (auto k : kinds) {
    if (kind == k) return true;
  }
  return false;
}

std::vector<std::string> ReasonList(const baseline::Change& c) {
  std::vector<std::string> out;
  for (const auto& r : c.reasons) {
    if (r == "meta" && !c.meta_keys.empty()) {
      out.push_back(Join(c.meta_keys, ", "));
    } else {
      out.push_back(r);
    }
  }
  return out;
}

template <size_t N>
bool AnyKey(const baseline::Change& c, const std::string_view (&keys)[N]) {
  for (const auto& k : c.meta_keys) {
    for (auto want : keys) {
      if (k == want) return true;
    }
  }
  return false;
}

std::string SudoersReason(const inventory::Item& item) {
  if (EqualFold(item.Meta("nopasswd"), "true")) {
    return "NOPASSWD présent : élévation sans mot de passe";
  }
  return "règles d'élévation de privilèges modifiées";
}

bool QuietChange(const baseline::Change& c) {
  const auto& item = c.item;
  if (item.kind == "dns" || item.kind == "proxy") return true;
  return SealedSystem(item.path) && item.signer.apple;
}

}  // namespace

std::optional<Finding> Engine::Added(const std::set<std::string>& known,
                                     const inventory::Item& item) const {
  const std::string& k = item.kind;
  if (OneOf(k, {"launch_daemon", "privileged_helper"})) {
    if (AppleSystem(item)) return MakeFinding("UPDATE", item, "composant système Apple");
    if (OwnLaunch(item)) return std::nullopt;
    return MakeFinding("ID1", item, "nouveau service lancé au démarrage avec des droits élevés");
  }
  if (OneOf(k, {"launch_agent", "login_item", "cron", "periodic"})) {
    if (AppleSystem(item)) return MakeFinding("UPDATE", item, "composant système Apple");
    return MakeFinding("ID2", item, "nouvel élément lancé à l'ouverture de session");
  }
  if (OneOf(k, {"kext", "system_extension"})) {
    if (IsOrphan(item)) {
      return MakeFinding("ID5", item, "extension toujours enregistrée sans son application");
    }
    if (AppleSystem(item)) return MakeFinding("UPDATE", item, "composant système Apple");
    return MakeFinding("ID4", item, "nouveau code au niveau système");
  }
  if (k == "root_process") {
    std::string why = SuspiciousRootProcess(known, item);
    if (why.empty()) return std::nullopt;
    return MakeFinding("ID3", item, std::move(why));
  }
  if (OneOf(k, {"mdm_enrollment", "mdm_profile", "fleet_agent"})) {
    return MakeFinding("ID6", item,
                       "le poste peut recevoir des commandes, profils ou logiciels à distance");
  }
  if (k == "remote_tool") {
    return MakeFinding("ID7", item, "un outil de prise de main à distance est installé");
  }
  if (k == "remote_session") {
    return MakeFinding("ID8", item, "quelqu'un est connecté à distance en ce moment");
  }
  if (k == "listen_port") {
    PortExposure e = ExposedPort(item);
    if (!e.exposed) return std::nullopt;
    return MakeFinding(
        "ID9", item,
        fmt::format("port {} ouvert sur toutes les interfaces ({})", e.port, e.address));
  }
  if (k == "vpn") return MakeFinding("ID10", item, "nouveau profil ou compte VPN");
  if (k == "root_cert") {
    return MakeFinding("ID11", item, "un certificat racine permet d'intercepter le trafic chiffré");
  }
  if (OneOf(k, {"dns", "hosts", "proxy"})) {
    NetworkRisk r = NetworkRiskOf(nullptr, item);
    if (!r.risky) return std::nullopt;
    return MakeFinding("ID12", item, std::move(r.reason));
  }
  if (OneOf(k, {"account", "admin_member"})) {
    return MakeFinding("ID13", item, "nouveau compte ou nouveau membre administrateur");
  }
  if (k == "sudoers") return MakeFinding("ID14", item, SudoersReason(item));
  if (k == "ssh_key") return MakeFinding("ID15", item, "nouvelle clé SSH autorisée à se connecter");
  if (k == "av_exclusion") return MakeFinding("ID17", item, "nouvelle exclusion de l'antivirus");
  if (OneOf(k, {"pam", "auth_plugin"})) {
    return MakeFinding("ID18", item, "nouveau module d'authentification");
  }
  if (k == "secret") return MakeFinding("ID21", item, "secret ou jeton en clair");
  return std::nullopt;
}

std::optional<Finding> Engine::Changed(const baseline::Change& c) const {
  const inventory::Item& cur = c.item;
  static const inventory::Item kNone;
  const inventory::Item& prev = c.previous ? *c.previous : kNone;
  const std::string& k = cur.kind;

  if (k == "vpn") {
    if (c.Has("sha256") || c.Has("target") || AnyKey(c, kVpnMetaKeys)) {
      return MakeFinding("ID10", cur, "profil VPN modifié (" + Join(ReasonList(c), ", ") + ")");
    }
    return std::nullopt;
  }
  if (OneOf(k, {"dns", "hosts", "proxy"})) {
    NetworkRisk r = NetworkRiskOf(&prev, cur);
    if (!r.risky) return std::nullopt;
    return MakeFinding("ID12", cur, r.reason + " (" + Join(ReasonList(c), ", ") + ")");
  }
  if (k == "package") {
    if (c.Has("sha256") || c.Has("meta")) return MakeFinding("UPDATE", cur, "paquet mis à jour");
    return std::nullopt;
  }
  if (k == "sudoers") return MakeFinding("ID14", cur, SudoersReason(cur));
  if (k == "protection") {
    if (Enabled(prev) && !Enabled(cur)) {
      return MakeFinding("ID16", cur, "protection passée d'active à inactive");
    }
    return std::nullopt;
  }
  if (OneOf(k, {"pam", "auth_plugin"})) {
    return MakeFinding("ID18", cur, "module d'authentification modifié");
  }
  if (OneOf(k, {"kext", "system_extension"}) && IsOrphan(cur) && !IsOrphan(prev)) {
    return MakeFinding("ID5", cur, "extension toujours enregistrée sans son application");
  }
  if (OneOf(k, {"secret", "root_cert", "remote_session"})) return std::nullopt;

  // The general steps.
  const bool daemon_like = OneOf(k, {"launch_daemon", "privileged_helper"});
  const bool agent_like = OneOf(k, {"cron", "periodic", "login_item", "launch_agent"});
  if (daemon_like && OwnLaunch(cur)) return std::nullopt;
  if (c.Has("target")) {
    if (agent_like) return MakeFinding("ID2", cur, "l'agent lance désormais " + cur.target);
    if (daemon_like) return MakeFinding("ID1", cur, "le service lance désormais " + cur.target);
  }
  if (c.Has("sha256") || c.Has("signer")) {
    if (cur.signer.status == inventory::kUnknown && !c.Has("sha256")) return std::nullopt;
    if (SealedSystem(cur.path) && (cur.signer.apple || cur.signer.status == inventory::kUnknown)) {
      return std::nullopt;
    }
    if (baseline::SameSigner(prev.signer, cur.signer) && Trustworthy(cur)) {
      return MakeFinding("UPDATE", cur, "même éditeur (" + SignerText(cur.signer) + ")");
    }
    if ((prev.signer.status == inventory::kUnknown || prev.signer.status.empty()) &&
        Trustworthy(cur)) {
      return MakeFinding("UPDATE", cur,
                         "éditeur désormais vérifié (" + SignerText(cur.signer) + ")");
    }
    return MakeFinding("ID19", cur,
                       fmt::format("avant : {}, maintenant : {}", SignerText(prev.signer),
                                   SignerText(cur.signer)));
  }
  if (AnyKey(c, kLaunchMetaKeys)) {
    std::string reason = "fichier de lancement modifié (" + Join(c.meta_keys, ", ") + ")";
    if (OneOf(k, {"login_item", "launch_agent"})) return MakeFinding("ID2", cur, reason);
    if (daemon_like) return MakeFinding("ID1", cur, reason);
  }
  return std::nullopt;
}

FindingSet Engine::Findings(const std::vector<baseline::Change>& changes,
                            const baseline::ItemMap& reference) const {
  FindingSet out;
  // The reference's signers, listed only when a change needs them: most scans bring none.
  std::optional<std::set<std::string>> listed;
  auto known = [&]() -> const std::set<std::string>& {
    if (!listed) listed = KnownSigners(reference);
    return *listed;
  };
  std::set<std::string> removed_paths;
  for (const auto& c : changes) {
    if (c.type == baseline::kRemoved && !c.item.path.empty()) removed_paths.insert(c.item.path);
  }
  for (const auto& c : changes) {
    std::optional<Finding> f;
    if (c.type == baseline::kAdded) {
      f = Added(known(), c.item);
    } else if (c.type == baseline::kChanged) {
      f = Changed(c);
      if (!f && QuietChange(c)) out.accepted.push_back(c.item);
    }
    if (!f || Disabled(f->rule)) continue;
    std::string id = SignerIdentity(f->item.signer);
    if (!id.empty() && !f->item.signer.apple && !known().contains(id)) f->new_publisher = true;
    if (f->rule == "UPDATE") out.accepted.push_back(f->item);
    out.findings.push_back(std::move(*f));
  }
  if (!Disabled("ID5")) {
    for (const auto& c : changes) {
      if (c.type == baseline::kRemoved) continue;
      if (c.item.kind != "kext" && c.item.kind != "system_extension") continue;
      if (IsOrphan(c.item)) continue;
      std::string app = AppPath(c.item);
      if (app.empty() || !removed_paths.contains(app)) continue;
      out.findings.push_back(
          MakeFinding("ID5", c.item, "l'application qui l'a installée a disparu : " + app));
    }
  }
  return out;
}

}  // namespace corvane::rules
