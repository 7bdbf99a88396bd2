#include "Corvane/core/guides.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

Item item(std::string kind, std::string name, std::optional<TextMap> meta = std::nullopt) {
  Item it;
  it.kind = Kind{std::move(kind)};
  it.key = name;
  it.name = std::move(name);
  it.meta = std::move(meta);
  return it;
}

Alert alert(std::string rule, std::vector<Item> items, Level level = Level::alert) {
  Alert a;
  a.rule = std::move(rule);
  a.title = "Titre brut";
  a.summary = "Résumé brut";
  a.level = level;
  a.items = std::move(items);
  return a;
}

const std::string kFallbackSerious = "Si vous reconnaissez cet élément, c'est normal.";

TEST(GuideTest, NamesAndCounts) {
  auto d = item("launch_daemon", "/Library/x/daemon");
  Guide one(alert("ID1", {d}));
  EXPECT_EQ(one.headline, "Un programme veut se lancer à chaque démarrage, avec tous les droits");
  EXPECT_EQ(one.what,
            "« daemon » vient de s'installer. Il démarrera tout seul à chaque allumage du Mac et "
            "pourra tout faire sur l'ordinateur, sans vous demander.");
  Guide three(alert("ID1", {d, d, d}));
  EXPECT_EQ(three.what,
            "« daemon » (et 2 autre(s)) vient de s'installer. Il démarrera tout seul à chaque "
            "allumage du Mac et pourra tout faire sur l'ordinateur, sans vous demander.");
  Guide id3(alert("ID3", {d, d, d}));
  EXPECT_EQ(id3.what,
            "« daemon » est en train de tourner sur le Mac avec les pleins pouvoirs, et il ne "
            "vient pas d'un éditeur connu.");
  Guide bare(alert("ID4", {}));
  EXPECT_EQ(bare.what,
            "« Titre brut » est un pilote : il parle directement au matériel ou au système. Les "
            "imprimantes, antivirus et VPN en installent.");
  Guide id5(alert("ID5", {d}));
  EXPECT_EQ(id5.headline, "Un pilote oublié : « daemon »");
  Guide id13(alert("ID13", {item("account", "bob")}));
  EXPECT_EQ(id13.what,
            "Compte « bob » a été ajouté sur ce Mac, ou a reçu les droits d'administrateur.");
  Guide id20(alert("ID20", {}));
  EXPECT_EQ(id20.todo, "Ouvrez les réglages de Corvane et relancez la surveillance.");
  Guide id21(alert("ID21", {item("secret", "t", TextMap{{"type", "aws_key"}})}));
  EXPECT_EQ(id21.headline, "Accès à Amazon est écrit en clair");
  Guide key(alert("ID21", {item("secret", "nothing here")}));
  EXPECT_EQ(key.headline, "Une clé d'accès est écrite en clair");
}

TEST(GuideTest, PortsOfId9) {
  struct Case {
    std::optional<TextMap> meta;
    bool sharing;
  } cases[] = {{TextMap{{"port", "5900"}}, true},
               {TextMap{{"port", "22"}}, true},
               {TextMap{{"port", "8080"}}, false},
               {TextMap{{"port", " 445"}}, false},
               {std::nullopt, false}};
  for (const auto& c : cases) {
    Guide g(alert("ID9", {item("listen_port", "nginx tcp 8080", c.meta)}));
    if (c.sharing) {
      EXPECT_EQ(g.headline, "Le partage est allumé sur ce Mac");
    } else {
      EXPECT_EQ(g.headline, "Un programme accepte des connexions du réseau");
      EXPECT_EQ(g.what, "« nginx » attend des connexions venant des autres appareils du réseau.");
    }
    EXPECT_EQ(g.todo, "Si vous ne vous en servez pas, éteignez-le dans les réglages du partage.");
  }
}

TEST(GuideTest, ProtectionsOfId16) {
  auto fw = item("protection", "firewall");
  fw.key = "protection:firewall";
  Guide summary(alert("ID16", {fw}, Level::summary));
  EXPECT_EQ(summary.headline, "Pare-feu : éteint");
  EXPECT_EQ(summary.what,
            "C'est la porte d'entrée du Mac. Allumé, il refuse les connexions que vous n'avez pas "
            "demandées. Ça ne gêne rien au quotidien.");
  EXPECT_EQ(
      summary.serious,
      "Ce n'est pas une attaque : c'était déjà comme ça. Mais le Mac est moins bien protégé.");
  Guide alarm(alert("ID16", {fw}, Level::alarm));
  EXPECT_EQ(alarm.serious,
            "Ça vient d'être éteint. Si ce n'est pas vous, c'est à regarder tout de suite.");
  Guide bare(alert("ID16", {}));
  EXPECT_EQ(bare.headline, "Titre brut : éteint");
  EXPECT_EQ(bare.what, "");
}

TEST(GuideTest, FallBack) {
  auto update = alert("UPDATE", {}, Level::summary);
  update.detail = TextMap{{"headline", "Une mise à jour attend"}, {"explain", "Installez-la."}};
  Guide g(update);
  EXPECT_EQ(g, (Guide{update}));
  EXPECT_EQ(g.headline, "Une mise à jour attend");
  EXPECT_EQ(g.what, "Installez-la.");
  EXPECT_EQ(g.serious, kFallbackSerious);
  EXPECT_EQ(g.todo, "Sinon, gardez-le sous surveillance.");
  update.detail = TextMap{{"headline", ""}};
  Guide empty(update);
  EXPECT_EQ(empty.headline, "Titre brut");
  EXPECT_EQ(empty.what, "Résumé brut");
  Guide lower(alert("id4", {item("kext", "x")}));
  EXPECT_EQ(lower.headline, "Titre brut");
  EXPECT_EQ(lower.serious, kFallbackSerious);
}

}  // namespace
}  // namespace corvane::app
