#include "internal/rules/rules.h"

#include <charconv>
#include <unordered_map>

#include "internal/base/crypto.h"

#ifndef CORVANE_MAKER_TEAM_ID
#define CORVANE_MAKER_TEAM_ID "PELMOR0001"
#endif

namespace corvane::rules {
namespace {

struct RuleRow {
  std::string_view level, title, short_name, explain;
};

const std::unordered_map<std::string_view, RuleRow>& Table() {
  static const std::unordered_map<std::string_view, RuleRow> kTable = {
      {"ID1",
       {"alarm", "Nouveau service système ou aide privilégiée", "nouveau service root",
        "Un programme a été installé pour démarrer avec le Mac, avec tous les droits. C'est "
        "ainsi que s'installent les agents de gestion, les outils de prise de main et les "
        "logiciels malveillants."}},
      {"ID2",
       {"alert", "Nouvel agent de session ou élément d'ouverture", "nouvel agent de session",
        "Un programme démarrera désormais à chaque ouverture de session."}},
      {"ID3",
       {"alarm", "Processus root suspect", "processus root suspect",
        "Un programme tourne avec tous les droits alors qu'il n'est pas signé, vient d'un "
        "éditeur inconnu ou d'un dossier où n'importe qui peut écrire."}},
      {"ID4",
       {"alarm", "Nouveau pilote ou extension système", "nouveau pilote ou extension système",
        "Du code a été ajouté au niveau du système (pilote ou extension). Il voit et peut "
        "modifier beaucoup de choses."}},
      {"ID5",
       {"summary", "Pilote ou extension orphelin", "pilote orphelin à nettoyer",
        "Une extension système est toujours enregistrée alors que l'application qui l'a "
        "installée a disparu. Plus personne ne la met à jour."}},
      {"ID6",
       {"alarm", "Nouvelle gestion à distance du poste", "poste inscrit à une gestion à distance",
        "Le Mac peut maintenant recevoir des profils, des certificats, des VPN et des logiciels "
        "à distance, sans rien demander."}},
      {"ID7",
       {"alert", "Outil de prise de main installé", "outil de prise de main installé",
        "Un outil qui permet de prendre la main sur ce Mac à distance est installé."}},
      {"ID8",
       {"alarm", "Session de prise de main entrante active", "prise de main à distance en cours",
        "Quelqu'un est connecté à distance sur ce Mac en ce moment. Si ce n'est pas vous, "
        "coupez tout de suite."}},
      {"ID9",
       {"alert", "Nouveau port ouvert sur toutes les interfaces",
        "port ouvert sur toutes les interfaces",
        "Un programme accepte des connexions venant de tout le réseau, pas seulement de ce "
        "Mac."}},
      {"ID10",
       {"alert", "Nouveau profil ou compte VPN", "nouveau VPN",
        "Un nouveau VPN, compte VPN ou point de sortie relie ce Mac à un autre réseau."}},
      {"ID11",
       {"alarm", "Certificat racine ajouté", "certificat racine ajouté",
        "Un certificat racine permet de lire le trafic chiffré de ce Mac (sites, messageries, "
        "banques)."}},
      {"ID12",
       {"alert", "DNS, proxy ou hosts modifié", "réglage réseau modifié",
        "Le DNS, le proxy ou le fichier hosts ont changé : le trafic peut être détourné."}},
      {"ID13",
       {"alarm", "Nouveau compte ou administrateur", "nouveau compte administrateur",
        "Un compte a été créé ou a reçu les droits d'administrateur."}},
      {"ID14",
       {"alarm", "sudoers modifié", "droits sudo modifiés",
        "Les règles sudo ont changé ; NOPASSWD permet de devenir root sans mot de passe."}},
      {"ID15",
       {"alarm", "Nouvelle clé SSH autorisée", "nouvelle clé SSH autorisée",
        "Une nouvelle clé permet de se connecter à ce Mac par SSH sans mot de passe."}},
      {"ID16",
       {"alarm", "Protection du système désactivée", "protection désactivée",
        "Une protection du système est passée d'active à inactive."}},
      {"ID17",
       {"alarm", "Exclusion antivirus ajoutée", "exclusion antivirus ajoutée",
        "Une exclusion empêche l'antivirus de regarder certains fichiers. C'est un geste "
        "classique d'attaquant."}},
      {"ID18",
       {"alarm", "Mécanisme de persistance discret", "persistance discrète",
        "Un mécanisme de démarrage discret (authentification, PAM, plugin) a été ajouté ou "
        "modifié."}},
      {"ID19",
       {"alarm", "Élément approuvé remplacé par un autre éditeur", "élément approuvé remplacé",
        "Un élément déjà approuvé a été remplacé par un binaire d'un autre éditeur."}},
      {"ID20",
       {"alarm", "Agent arrêté ou photo de référence altérée", "agent ou photo de référence altéré",
        "L'agent a été arrêté ou ses données ont été modifiées sans passer par lui."}},
      {"ID21",
       {"summary", "Secret ou jeton en clair trouvé", "secret en clair",
        "Un secret ou un jeton est stocké en clair sur ce Mac. Seul son début est montré."}},
      {"ID22",
       {"alarm", "Rafale de changements", "rafale de changements",
        "Plusieurs changements sensibles en peu de temps : typique d'une installation non "
        "voulue."}},
      {"UPDATE",
       {"summary", "Mise à jour légitime", "mise à jour légitime",
        "Un composant déjà approuvé a été mis à jour par le même éditeur."}},
  };
  return kTable;
}

const RuleRow* Row(std::string_view rule) {
  const auto& t = Table();
  auto it = t.find(rule);
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace

const std::string_view kMakerTeamID = CORVANE_MAKER_TEAM_ID;

std::string_view RuleLevel(std::string_view rule) {
  const RuleRow* r = Row(rule);
  return r ? r->level : std::string_view();
}
std::string_view RuleTitle(std::string_view rule) {
  const RuleRow* r = Row(rule);
  return r ? r->title : std::string_view();
}
std::string_view RuleShort(std::string_view rule) {
  const RuleRow* r = Row(rule);
  return r ? r->short_name : std::string_view();
}
std::string_view RuleExplain(std::string_view rule) {
  const RuleRow* r = Row(rule);
  return r ? r->explain : std::string_view();
}

int RuleNumber(std::string_view rule) {
  if (rule.starts_with("ID")) rule.remove_prefix(2);
  int n = 0;
  auto [p, ec] = std::from_chars(rule.data(), rule.data() + rule.size(), n);
  if (ec != std::errc() || p != rule.data() + rule.size() || rule.empty()) return 1000;
  return n;
}

std::optional<int> Rank(std::string_view level) {
  for (size_t i = 0; i < std::size(inventory::kLevels); ++i) {
    if (level == inventory::kLevels[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

Engine::Engine(Options opts)
    : Now([] { return Time::Now(); }),
      opts_(std::move(opts)),
      redactor_(redact::NewText(opts_.secret_prefixes)) {}

Engine New(Options opts) { return Engine(std::move(opts)); }

Time Engine::now() const { return (Now ? Now() : Time::Now()).UTC(); }

inventory::Item Engine::RedactItem(const inventory::Item& item) const {
  return redact::RedactItem(redactor_, item);
}

bool Engine::Disabled(std::string_view rule) const {
  return opts_.disabled.contains(std::string(rule));
}

std::string NewID() { return RandomHex(8); }
std::string NewNonce() { return RandomHex(8); }

}  // namespace corvane::rules
