#include "Corvane/core/guides.h"

#include <QString>
#include <algorithm>
#include <array>
#include <string_view>

#include "Corvane/core/l10n.h"
#include "Corvane/core/plainnames.h"

namespace corvane::app {
namespace {

// %1 is the first item's name, %2 the count of the other items.
std::string T(const char* french, const std::string& name = {}, const std::string& others = {}) {
  auto text = QCoreApplication::translate("Corvane", french);
  if (text.contains(QLatin1String("%2")))
    return text.arg(QString::fromStdString(name), QString::fromStdString(others)).toStdString();
  if (text.contains(QLatin1String("%1"))) text = text.arg(QString::fromStdString(name));
  return text.toStdString();
}

struct Row {
  std::string_view rule;
  const char* headline;
  const char* what;
  const char* serious;
  const char* todo;
};

constexpr std::array kRows = {
    Row{"ID1", "Un programme veut se lancer à chaque démarrage, avec tous les droits",
        "« %1 »%2 vient de s'installer. Il démarrera tout seul à chaque allumage du Mac et pourra "
        "tout faire sur l'ordinateur, sans vous demander.",
        "Si vous venez d'installer un logiciel, c'est souvent lui : beaucoup en ajoutent un. Si "
        "vous n'avez rien installé, c'est suspect : c'est ainsi que des pirates gardent la main "
        "sur un ordinateur.",
        "Vous ne savez pas d'où il vient ? Arrêtez-le. Rien n'est effacé : il est mis de côté, et "
        "vous pourrez le remettre en un clic."},
    Row{"ID2", "Un programme va s'ouvrir avec votre session",
        "« %1 »%2 se lancera à chaque fois que vous ouvrez votre session sur ce Mac.",
        "C'est courant : messageries, synchronisation, mises à jour. C'est grave seulement si "
        "vous ne reconnaissez pas le nom.",
        "Vous le reconnaissez ? Gardez-le. Sinon, arrêtez-le : vous pourrez le remettre."},
    Row{"ID3", "Un programme inconnu tourne avec tous les droits",
        "« %1 » est en train de tourner sur le Mac avec les pleins pouvoirs, et il ne vient pas "
        "d'un éditeur connu.",
        "Oui, à regarder tout de suite. Un programme qui a tous les droits peut lire, modifier ou "
        "envoyer n'importe quel fichier.",
        "Si vous ne savez pas ce que c'est, choisissez « Je ne sais pas, le surveiller » et "
        "demandez à quelqu'un de confiance. Ne redémarrez pas tout de suite."},
    Row{"ID4", "Une pièce a été ajoutée au cœur du Mac",
        "« %1 » est un pilote : il parle directement au matériel ou au système. Les imprimantes, "
        "antivirus et VPN en installent.",
        "Normal si vous venez d'installer un appareil ou un logiciel de ce genre. Sinon, c'est "
        "inhabituel.",
        "Si vous ne le reconnaissez pas, gardez-le sous surveillance et demandez conseil."},
    Row{"ID5", "Un pilote oublié : « %1 »",
        "Le logiciel qui l'avait installé a été supprimé, mais son pilote est resté sur le Mac.",
        "Pas dangereux en soi, mais il ne sert plus à rien. Un élément oublié n'est plus mis à "
        "jour.",
        "Vous pouvez le retirer, ou le garder si vous comptez réinstaller le logiciel."},
    Row{"ID6", "Ce Mac peut être piloté par une entreprise",
        "« %1 » permet à une organisation de régler ce Mac et d'y installer des choses à "
        "distance.",
        "Normal pour un Mac fourni par un employeur ou une école. Sur un Mac personnel, ce n'est "
        "pas normal.",
        "Si ce Mac est à vous et que vous n'avez rien accepté, retirez le profil et demandez "
        "conseil."},
    Row{"ID7", "Un outil de prise en main à distance est installé",
        "« %1 » permet à quelqu'un de voir votre écran et d'utiliser le Mac à distance.",
        "Utile si un proche ou un technicien vous aide. Mais les escrocs demandent souvent "
        "d'installer ce genre d'outil.",
        "Si personne ne vous aide en ce moment et que vous ne l'avez pas installé vous-même, "
        "retirez-le."},
    Row{"ID8", "Quelqu'un contrôle ce Mac à distance en ce moment",
        "Une session de prise en main à distance est ouverte via « %1 ».",
        "Oui, si vous n'êtes pas au courant. Quelqu'un voit votre écran et peut agir à votre "
        "place.",
        "Si ce n'est pas prévu : débranchez le Wi-Fi ou le câble réseau, puis appelez quelqu'un "
        "de confiance."},
    Row{"ID9", nullptr, nullptr,
        "Normal au bureau ou à la maison. Sur un Wi-Fi public (café, gare, hôtel), c'est risqué.",
        "Si vous ne vous en servez pas, éteignez-le dans les réglages du partage."},
    Row{"ID10", "Un nouveau VPN a été ajouté",
        "« %1 » peut faire passer votre connexion Internet par un autre ordinateur.",
        "Normal si vous l'avez installé (travail, confidentialité). Sinon, quelqu'un pourrait "
        "lire votre trafic.",
        "Vous ne le reconnaissez pas ? Retirez-le dans les réglages réseau."},
    Row{"ID11", "Un certificat a été ajouté au trousseau",
        "« %1 » permet de se faire passer pour n'importe quel site web auprès de ce Mac.",
        "Normal en entreprise ou avec certains antivirus. Sinon, c'est une technique d'espionnage "
        "connue.",
        "Si vous ne savez pas d'où il vient, gardez-le sous surveillance et demandez conseil."},
    Row{"ID12", "La façon dont le Mac trouve les sites a changé",
        "Un réglage réseau (« %1 ») a été modifié : il décide où le Mac va quand vous tapez une "
        "adresse.",
        "Certains VPN et bloqueurs de publicité le font. Un pirate peut aussi s'en servir pour "
        "vous envoyer sur de faux sites.",
        "Si vous n'avez rien installé de ce genre, gardez-le sous surveillance et demandez "
        "conseil."},
    Row{"ID13", "Un nouveau compte peut ouvrir une session",
        "%1 a été ajouté sur ce Mac, ou a reçu les droits d'administrateur.",
        "Normal si vous venez de créer un compte. Sinon, quelqu'un s'est fait une porte "
        "d'entrée.",
        "Vous ne le reconnaissez pas ? Ouvrez les réglages des comptes et supprimez-le."},
    Row{"ID14", "Les droits d'administrateur ont été modifiés",
        "Une règle permet maintenant de tout faire sur le Mac, parfois sans mot de passe.",
        "Réservé aux informaticiens. Si vous n'en êtes pas un, ce n'est pas normal.",
        "Gardez-le sous surveillance et demandez à quelqu'un de confiance."},
    Row{"ID15", "Une clé de connexion à distance a été ajoutée",
        "Quelqu'un peut maintenant se connecter à ce Mac depuis un autre ordinateur, sans mot de "
        "passe.",
        "Normal pour un développeur qui l'a ajoutée lui-même. Sinon, c'est grave.",
        "Si ce n'est pas vous, gardez-le sous surveillance et demandez conseil."},
    Row{"ID16", nullptr, nullptr, nullptr,
        "Ouvrez le réglage et rallumez-le. C'est gratuit et ça ne change rien à votre usage."},
    Row{"ID17", "L'antivirus ignore maintenant un dossier",
        "Une exception a été ajoutée : l'antivirus ne regarde plus « %1 ».",
        "Les pirates le font pour cacher leurs fichiers. Les informaticiens aussi, parfois.",
        "Si vous ne l'avez pas demandé, gardez-le sous surveillance et demandez conseil."},
    Row{"ID18", "Un programme s'est caché pour démarrer tout seul",
        "« %1 » utilise un moyen discret pour se lancer, que les logiciels normaux n'utilisent "
        "presque jamais.",
        "C'est inhabituel et souvent signe d'un logiciel malveillant.",
        "Gardez-le sous surveillance et demandez à quelqu'un de confiance."},
    Row{"ID19", "Un programme connu a été remplacé",
        "« %1 » était connu, mais il vient maintenant d'un autre éditeur.",
        "Ça arrive lors d'un rachat d'entreprise. Mais c'est aussi la marque d'un programme "
        "piégé.",
        "Si vous ne savez pas pourquoi, arrêtez-le : vous pourrez le remettre."},
    Row{"ID20", "Corvane a été arrêté ou modifié",
        "La surveillance a été coupée, ou sa mémoire de référence a été touchée.",
        "Si ce n'est pas vous, quelqu'un essaie de rendre Corvane aveugle.",
        "Ouvrez les réglages de Corvane et relancez la surveillance."},
    Row{"ID21", "%1 est écrit en clair",
        "Un mot de passe ou une clé d'accès est noté dans un fichier que n'importe quel programme "
        "peut lire.",
        "Un programme malveillant pourrait le copier et entrer dans ce compte. Ce n'est pas une "
        "attaque, c'est une porte mal fermée.",
        "Changez cette clé sur le site du service, puis supprimez le fichier ou rangez la clé "
        "dans le trousseau."},
    Row{"ID22", "Beaucoup de changements d'un coup",
        "Plusieurs programmes se sont installés en même temps, dont « %1 ».",
        "Normal juste après avoir installé un gros logiciel. Sinon, c'est typique d'une "
        "installation non voulue.",
        "Vous venez d'installer quelque chose ? Gardez. Sinon, arrêtez : tout peut être remis."},
};

// The ports of the macOS sharing services: SMB, AFP, screen sharing, remote login and
// remote management.
constexpr std::array<std::string_view, 5> kSharingPorts = {"445", "548", "5900", "22", "3283"};

std::string portOf(const Alert& alert) {
  if (alert.items.empty() || !alert.items.front().meta) return {};
  const auto& meta = *alert.items.front().meta;
  auto it = meta.find("port");
  return it == meta.end() ? std::string{} : it->second;
}

}  // namespace

Guide::Guide(const Alert& alert) {
  const Row* row = nullptr;
  for (const auto& r : kRows)
    if (r.rule == alert.rule) row = &r;
  if (!row) {
    headline = alert.detailValue("headline").value_or(alert.title);
    what = alert.detailValue("explain").value_or(alert.summary);
    serious = L("Si vous reconnaissez cet élément, c'est normal.");
    todo = L("Sinon, gardez-le sous surveillance.");
    return;
  }
  const std::string name = alert.items.empty() ? alert.title : displayName(alert.items.front());
  std::string others;
  if (alert.items.size() >= 2)
    others = T(" (et %1 autre(s))", std::to_string(alert.items.size() - 1));

  if (alert.rule == "ID9") {
    auto port = portOf(alert);
    if (std::ranges::find(kSharingPorts, port) != kSharingPorts.end()) {
      headline = T("Le partage est allumé sur ce Mac");
      what =
          T("Les appareils du même réseau peuvent voir ce que vous partagez ou se connecter "
            "au Mac.");
    } else {
      headline = T("Un programme accepte des connexions du réseau");
      what = T("« %1 » attend des connexions venant des autres appareils du réseau.", name);
    }
  } else if (alert.rule == "ID16") {
    if (!alert.items.empty()) {
      headline = T("%1 : éteint", protectionName(alert.items.front()));
      what = protectionExplanation(alert.items.front());
    } else {
      headline = T("%1 : éteint", alert.title);
    }
    serious = alert.level == Level::summary
                  ? T("Ce n'est pas une attaque : c'était déjà comme ça. Mais le Mac est moins "
                      "bien protégé.")
                  : T("Ça vient d'être éteint. Si ce n'est pas vous, c'est à regarder tout de "
                      "suite.");
  } else if (alert.rule == "ID21" && name == L("Une clé d'accès")) {
    // The headline agrees with its name: "Accès à …" is masculine, a key feminine.
    headline = T("%1 est écrite en clair", name);
    what = T(row->what, name, others);
  } else {
    headline = T(row->headline, name);
    what = T(row->what, name, others);
  }
  if (row->serious) serious = T(row->serious);
  todo = T(row->todo);
}

}  // namespace corvane::app
