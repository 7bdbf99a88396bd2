#include "Corvane/core/plainnames.h"

#include <QString>
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "internal/base/strings.h"

namespace corvane::app {
namespace {

std::string_view protectionKey(const Item& item) {
  std::string_view key = item.key;
  if (key.starts_with("protection:")) key.remove_prefix(std::string_view("protection:").size());
  return key;
}

struct Protection {
  std::string_view key;
  const char* name;
  const char* explanation;  // null: the update text
};

constexpr std::array kProtections = {
    Protection{"sip", "Protection du système",
               "Elle empêche les programmes de modifier le cœur de macOS. Elle ne s'éteint presque "
               "jamais par accident."},
    Protection{"gatekeeper", "Contrôle des applications",
               "Il bloque les applications dont on ne connaît pas l'auteur. Éteint, n'importe quel "
               "téléchargement peut s'ouvrir."},
    Protection{"filevault", "Chiffrement du disque",
               "Il rend le disque illisible sans votre mot de passe. Si le Mac est volé, vos "
               "fichiers restent privés."},
    Protection{"firewall", "Pare-feu",
               "C'est la porte d'entrée du Mac. Allumé, il refuse les connexions que vous n'avez "
               "pas demandées. Ça ne gêne rien au quotidien."},
    Protection{"xprotect", "Antivirus intégré d'Apple",
               "C'est l'antivirus livré avec macOS. Il doit rester actif et à jour."},
    Protection{"auto_update_check", "Recherche des mises à jour", nullptr},
    Protection{"auto_update_download", "Téléchargement des mises à jour", nullptr},
    Protection{"auto_update_macos", "Mises à jour de macOS", nullptr},
    Protection{"auto_update_security", "Correctifs de sécurité", nullptr},
    Protection{"auto_update_xprotect", "Mises à jour de l'antivirus", nullptr},
};

const Protection* findProtection(const Item& item) {
  auto key = protectionKey(item);
  for (const auto& p : kProtections)
    if (p.key == key) return &p;
  return nullptr;
}

// The first needle found wins; the short prefixes are those of the services' token formats.
constexpr std::array<std::pair<std::string_view, const char*>, 16> kSecretServices = {{
    {"github", "GitHub"},
    {"gh", "GitHub"},
    {"aws", "Amazon"},
    {"akia", "Amazon"},
    {"heroku", "Heroku"},
    {"slack", "Slack"},
    {"gcloud", "Google Cloud"},
    {"google", "Google"},
    {"azure", "Microsoft Azure"},
    {"npm", "npm"},
    {"docker", "Docker"},
    {"stripe", "Stripe"},
    {"openai", "OpenAI"},
    {"sk", "un service en ligne"},
    {"private_key", "une clé privée"},
    {"ssh", "une clé SSH"},
}};

constexpr std::array<std::string_view, 18> kLegalForms = {
    ", Inc.", ", Inc", " Inc.", " Inc", ", LLC",        " LLC",   " Ltd.", " Ltd",  " Limited",
    " GmbH",  " SAS",  " S.A.", " SA",  " Corporation", " Corp.", " AB",   " B.V.", " Pty"};

constexpr std::array<std::string_view, 16> kSchemeWords = {"com", "org", "net", "io", "dev", "app",
                                                           "de",  "fr",  "co",  "us", "uk",  "me",
                                                           "ch",  "jp",  "cn",  "eu"};

std::string lastComponent(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string withoutExtension(std::string_view name) {
  auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::optional<std::string> metaValue(const Item& item, const std::string& key) {
  if (!item.meta) return std::nullopt;
  auto it = item.meta->find(key);
  if (it == item.meta->end()) return std::nullopt;
  return it->second;
}

std::string LA(const char* french, const std::string& arg) {
  return QCoreApplication::translate("Corvane", french)
      .arg(QString::fromStdString(arg))
      .toStdString();
}

}  // namespace

std::string protectionName(const Item& item) {
  const auto* p = findProtection(item);
  return p ? L(p->name) : item.name;
}

std::string protectionExplanation(const Item& item) {
  const auto* p = findProtection(item);
  if (p && p->explanation) return L(p->explanation);
  return L(
      "Les mises à jour corrigent les failles que les pirates utilisent. Mieux vaut les "
      "laisser se faire toutes seules.");
}

std::string secretName(const Item& item) {
  auto source = metaValue(item, "tool");
  if (!source) source = metaValue(item, "type");
  auto text = ToLower(source ? *source : item.name);
  for (const auto& [needle, service] : kSecretServices)
    if (text.find(needle) != std::string::npos) return LA("Accès à %1", L(service));
  return L("Une clé d'accès");
}

std::optional<std::string> programPath(const Item& item) {
  std::vector<std::string> candidates;
  if (item.target) candidates.push_back(*item.target);
  if (item.path) candidates.push_back(*item.path);
  if (auto v = metaValue(item, "program")) candidates.push_back(*v);
  if (auto v = metaValue(item, "bundle_path")) candidates.push_back(*v);
  for (const auto& c : candidates) {
    auto low = ToLower(c);
    if (auto at = low.find(".app/"); at != std::string::npos) return c.substr(0, at) + ".app";
    if (low.ends_with(".app")) return c;
  }
  return std::nullopt;
}

std::optional<std::string> signerOrganisation(const Signer& signer) {
  if (signer.apple) return "Apple";
  if (!signer.name) return std::nullopt;
  auto text = std::string(TrimSpace(*signer.name));
  if (text.empty()) return std::nullopt;
  if (auto at = text.find(": "); at != std::string::npos) text = text.substr(at + 2);
  if (auto at = text.rfind(" ("); at != std::string::npos && text.ends_with(")"))
    text = text.substr(0, at);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> companyName(const Signer& signer) {
  auto org = signerOrganisation(signer);
  if (!org) return std::nullopt;
  for (auto form : kLegalForms) {
    if (org->ends_with(form)) {
      org->resize(org->size() - form.size());
      break;
    }
  }
  return std::string(Trim(*org, " ,."));
}

std::string displayName(const Item& item) {
  const auto& kind = item.kind.rawValue;
  if (kind == "protection") return protectionName(item);
  if (kind == "secret") return secretName(item);
  if (kind == "admin_member" || kind == "account") return LA("Compte « %1 »", item.name);
  // A periodic or legacy start-up file goes by its script's name ("110.clean-tmps"); the
  // dotted-name rule below would keep only its run order.
  if (kind == "periodic") return lastComponent(item.path.value_or(item.name));
  auto program = programPath(item);
  if (kind == "listen_port") {
    if (program) return withoutExtension(lastComponent(*program));
    auto b = item.name.find_first_not_of(' ');
    if (b == std::string::npos) return item.name;
    return item.name.substr(b, item.name.find(' ', b) - b);
  }
  if (program) {
    auto last = lastComponent(*program);
    if (last.ends_with(".app")) last.resize(last.size() - 4);
    return last;
  }
  if (item.signer.apple) return "macOS";
  const auto& name = item.name;
  if (name.find(' ') == std::string::npos && name.find('.') != std::string::npos) {
    std::string_view rest = name;
    std::optional<std::string> piece;
    while (true) {
      auto dot = rest.find('.');
      auto part = rest.substr(0, dot);
      if (std::ranges::find(kSchemeWords, ToLower(part)) == kSchemeWords.end()) {
        piece = std::string(part);
        break;
      }
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    if (piece && !piece->empty()) {
      if (auto company = companyName(item.signer)) return *company;
      return upperFirst(*piece);
    }
  }
  if (name.starts_with("/")) {
    if (auto company = companyName(item.signer)) return *company;
    return lastComponent(name);
  }
  return name;
}

std::string signerPhrase(const Item& item) {
  const auto& s = item.signer;
  if (s.apple) return L("fourni par Apple");
  switch (s.status) {
    case SignerStatus::unsigned_:
      return L("signé par personne");
    case SignerStatus::invalid:
      return L("signature abîmée");
    case SignerStatus::unknown: {
      auto org = signerOrganisation(s);
      return org ? LA("de %1", *org) : L("auteur inconnu");
    }
    case SignerStatus::signed_:
    case SignerStatus::package: {
      auto org = signerOrganisation(s);
      return org ? LA("de la société %1", *org) : L("d'un éditeur identifié");
    }
  }
  return L("auteur inconnu");
}

std::string startupKindPhrase(const Kind& kind) {
  const auto& k = kind.rawValue;
  if (k == "launch_daemon") return L("Démarre avec le Mac et tourne en arrière-plan.");
  if (k == "launch_agent") return L("Démarre quand vous ouvrez votre session.");
  if (k == "privileged_helper")
    return L("Aide installée par une application, avec tous les droits.");
  if (k == "login_item") return L("S'ouvre quand vous ouvrez votre session.");
  if (k == "cron" || k == "periodic") return L("Tâche qui revient à heure fixe.");
  if (k == "auth_plugin" || k == "pam")
    return L("Se branche sur l'écran de connexion et le mot de passe.");
  return label(kind);
}

std::string findingTitle(const Alert& alert) {
  if (alert.items.empty()) return alert.summary;
  if (alert.rule == "ID16") return L("Une protection du Mac à rallumer");
  if (alert.rule == "ID21") {
    if (alert.items.size() == 1) return L("Laissé dans un fichier lisible");
    return LA("%1 clés laissées dans des fichiers", std::to_string(alert.items.size()));
  }
  if (alert.rule == "ID5") return L("Resté après une désinstallation");
  const auto& first = alert.items.front();
  auto phrase = signerPhrase(first);
  auto name = displayName(first);
  auto company = companyName(first.signer);
  if (company && *company == name) return upperFirst(phrase);
  return name + " · " + phrase;
}

}  // namespace corvane::app
