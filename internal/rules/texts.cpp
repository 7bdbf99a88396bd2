#include "internal/rules/texts.h"

#include <fmt/format.h>

#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/rules/traits.h"

namespace corvane::rules {
namespace {

std::vector<std::string> LaunchNotes(const inventory::Item& item) {
  std::vector<std::string> notes;
  if (!item.owner.empty()) notes.push_back(item.owner);
  if (item.Meta("run_at_load") == "true") notes.push_back("au démarrage");
  if (item.Meta("keep_alive") == "true") notes.push_back("relancé s'il s'arrête");
  return notes;
}

std::string Get(const Detail& d, const std::string& key) {
  auto it = d.find(key);
  return it == d.end() ? std::string() : it->second;
}

std::string GroupText(int others) {
  if (others == 1) return "Arrivé avec 1 autre changement";
  return fmt::format("Arrivé avec {} autres changements", others);
}

bool ShellSafe(std::string_view v) {
  for (unsigned char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("_%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string SingleQuote(std::string_view v) {
  if (ShellSafe(v)) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// An item known by its label alone keeps it, even empty.
std::string LaunchLabel(const inventory::Item& item) {
  std::string label = item.Meta("label");
  return item.path.empty() ? label : inventory::LaunchLabel(label, item.path);
}

}  // namespace

std::string DisplayName(const inventory::Item& item) {
  if (!item.name.empty()) return item.name;
  if (!item.path.empty()) return BaseName(item.path);
  return item.key;
}

std::string InstalledAt(const inventory::Item& item) {
  std::string v = item.Meta("installed_at");
  return v.empty() ? item.Meta("source_installed_at") : v;
}

Detail Describe(const inventory::Item& item) {
  Detail d;
  d["kind"] = item.kind;
  d["key"] = item.key;
  d["what"] = item.path.empty() ? item.name : item.path;
  if (!item.target.empty()) {
    std::string launches = item.target;
    auto notes = LaunchNotes(item);
    if (!notes.empty()) launches += " (" + Join(notes, ", ") + ")";
    d["launches"] = launches;
  }
  if (!item.signer.status.empty() && item.signer.status != inventory::kUnknown) {
    d["signer"] = SignerText(item.signer);
  }
  if (!item.source.empty()) {
    std::string source = item.source;
    std::string at = InstalledAt(item);
    if (!at.empty()) source += ", installé à " + at;
    d["source"] = source;
  }
  if (!item.sha256.empty()) d["sha256"] = item.sha256;
  std::string parent = item.Meta("parent");
  if (!parent.empty()) d["parent"] = parent;
  return d;
}

void AppDetail(Detail* d, int others, std::string_view device, const Finding& first) {
  const auto& item = first.item;
  std::string headline(RuleShort(first.rule));
  if (!device.empty()) headline += " sur " + std::string(device);
  (*d)["headline"] = headline;
  std::string explain(RuleExplain(first.rule));
  if (!first.reason.empty()) explain += " (" + first.reason + ")";
  (*d)["explain"] = explain;
  if (!item.target.empty()) {
    (*d)["runs"] = item.target;
    auto notes = LaunchNotes(item);
    if (!notes.empty()) (*d)["runs_note"] = Join(notes, ", ");
  }
  std::string signer = Get(*d, "signer");
  (*d)["signed"] = signer.empty() ? "inconnu" : signer;
  std::string source = Get(*d, "source");
  if (!source.empty()) (*d)["placed_by"] = source;
  if (first.new_publisher) (*d)["new_publisher"] = "Éditeur jamais vu sur ce poste";
  if (others >= 1) (*d)["group"] = GroupText(others);
  std::string howto = RemoveHowto(item);
  if (!howto.empty()) (*d)["remove_howto"] = howto;
}

std::string SummaryText(const Detail& d, int others, const Finding& first) {
  std::vector<std::string> lines;
  lines.push_back("Quoi : " + Get(d, "what"));
  if (auto v = Get(d, "launches"); !v.empty()) lines.push_back("Lance : " + v);
  if (auto v = Get(d, "signer"); !v.empty()) lines.push_back("Signé : " + v);
  if (auto v = Get(d, "source"); !v.empty()) lines.push_back("Posé par : " + v);
  if (auto v = Get(d, "sha256"); !v.empty()) lines.push_back("Empreinte : " + ShortHash(v));
  // The detail's reason is the bounded copy of the finding's.
  std::string reason = d.contains("reason") ? Get(d, "reason") : first.reason;
  if (!reason.empty()) lines.push_back("Pourquoi : " + reason);
  if (others >= 1) lines.push_back(GroupText(others));
  return Join(lines, "\n");
}

std::string QuotePath(std::string_view path) {
  if (path.empty()) return "<chemin>";
  return SingleQuote(path);
}

std::string QuoteWord(std::string_view word) {
  if (word.empty()) return "''";
  return SingleQuote(word);
}

std::string ShortHash(std::string_view hash) {
  if (hash.size() <= 12) return std::string(hash);
  return std::string(hash.substr(0, 4)) + "…" + std::string(hash.substr(hash.size() - 4));
}

std::string RemoveHowto(const inventory::Item& item) {
  const std::string& k = item.kind;
  if (k == "launch_daemon") {
    return "sudo launchctl bootout system/" + QuoteWord(LaunchLabel(item)) + " && sudo rm " +
           QuotePath(item.path);
  }
  if (k == "launch_agent") {
    return "launchctl bootout gui/$(id -u)/" + QuoteWord(LaunchLabel(item)) + " && rm " +
           QuotePath(item.path);
  }
  if (k == "privileged_helper") {
    return "Arrêter d'abord le service qui l'utilise, puis : sudo rm " + QuotePath(item.path);
  }
  if (k == "login_item") return "Réglages Système > Général > Ouverture : retirer " + item.name;
  if (k == "cron") return "crontab -e (compte " + item.owner + ") et retirer la ligne";
  if (k == "pam" || k == "auth_plugin") {
    return "Restaurer " + QuotePath(item.path) +
           " depuis une sauvegarde ; ne pas supprimer à l'aveugle";
  }
  if (k == "kext") {
    return "sudo kmutil unload -b " + QuoteWord(TrimPrefix(item.key, "kext:")) +
           " puis supprimer " + QuotePath(item.path);
  }
  if (k == "system_extension") {
    return "systemextensionsctl uninstall " + QuoteWord(item.Meta("team_id")) + " " +
           QuoteWord(item.Meta("bundle_id")) + " (ou désinstaller l'application qui l'a posée)";
  }
  if (k == "mdm_profile") {
    return "Réglages Système > Confidentialité et sécurité > Profils : supprimer " + item.name;
  }
  if (k == "mdm_enrollment") {
    return "Demander à l'organisation de retirer le poste, puis supprimer le profil "
           "d'inscription dans Réglages Système > Profils";
  }
  if (k == "fleet_agent" || k == "remote_tool") {
    return "Désinstaller " + item.name + " avec son désinstalleur officiel";
  }
  if (k == "remote_session") return "Couper le réseau puis quitter " + item.name;
  if (k == "listen_port") {
    return "Arrêter le programme " + item.Meta("process") + " ou le lier à 127.0.0.1";
  }
  if (k == "account") return "Réglages Système > Utilisateurs et groupes : supprimer " + item.name;
  if (k == "admin_member") {
    return "sudo dseditgroup -o edit -d " + QuoteWord(item.name) + " -t user admin";
  }
  if (k == "ssh_key") return "Retirer la ligne de la clé dans " + QuotePath(item.path);
  if (k == "sudoers") return "sudo visudo -f " + QuotePath(item.path);
  if (k == "root_cert") {
    return "Trousseaux d'accès > Système : supprimer le certificat " + item.name;
  }
  if (k == "secret") {
    return "Révoquer le jeton chez son émetteur, puis le retirer de " + QuotePath(item.path);
  }
  return "";
}

}  // namespace corvane::rules
