#include "Corvane/core/plainnames.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

Item item(std::string kind, std::string name, Signer signer = {}) {
  Item it;
  it.kind = Kind{std::move(kind)};
  it.key = name;
  it.name = std::move(name);
  it.signer = std::move(signer);
  return it;
}

Signer signedBy(std::string name) {
  return Signer{.status = SignerStatus::signed_, .name = std::move(name)};
}

TEST(PlainNamesTest, DisplayName) {
  auto inBundle = item("launch_daemon", "com.acme.helper");
  inBundle.target = "/Applications/Acme Tool.app/Contents/MacOS/helper";
  auto upperApp = item("login_item", "x");
  upperApp.path = "/Applications/Big.APP";
  auto listening = item("listen_port", "  nginx tcp 8080");
  auto listeningApp = item("listen_port", "zoom tcp 1234");
  listeningApp.meta = TextMap{{"program", "/Applications/zoom.us.app/Contents/MacOS/zoom.us"}};
  auto firewall = item("protection", "Pare-feu (raw)");
  firewall.key = "protection:firewall";
  auto periodic = item("periodic", "110.clean-tmps");
  periodic.path = "/etc/periodic/daily/110.clean-tmps";
  auto secret = item("secret", "token");
  secret.meta = TextMap{{"tool", "github"}};
  struct Case {
    Item it;
    std::string want;
  } cases[] = {
      {item("launch_agent", "com.dropbox.sync.agent",
            signedBy("Developer ID Application: Dropbox LLC (TEAM1)")),
       "Dropbox"},
      {item("launch_agent", "com.dropbox.sync.agent"), "Dropbox"},
      {item("launch_agent", "org.app.com"), "org.app.com"},
      {inBundle, "Acme Tool"},
      {upperApp, "Big.APP"},
      {item("account", "bob"), "Compte « bob »"},
      {item("admin_member", "eve"), "Compte « eve »"},
      {listening, "nginx"},
      {listeningApp, "zoom.us"},
      {firewall, "Pare-feu"},
      {secret, "Accès à GitHub"},
      {item("secret", "nothing here"), "Une clé d'accès"},
      {item("kext", "apple thing", Signer{.apple = true}), "macOS"},
      {item("cron", "/usr/local/bin/backup"), "backup"},
      {item("cron", "/usr/local/bin/x", signedBy("Acme, Inc.")), "Acme"},
      {item("vpn", "Mon VPN"), "Mon VPN"},
      {periodic, "110.clean-tmps"},
      {item("periodic", "320.whatis"), "320.whatis"},
      {item("periodic", "rc.local"), "rc.local"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayName(c.it), c.want) << c.it.name;
  EXPECT_EQ(programPath(inBundle), "/Applications/Acme Tool.app");
  EXPECT_EQ(programPath(upperApp), "/Applications/Big.APP");
  EXPECT_EQ(programPath(listening), std::nullopt);
}

TEST(PlainNamesTest, Protections) {
  auto p = item("protection", "Mises à jour auto");
  p.key = "protection:auto_update_other";
  EXPECT_EQ(protectionName(p), "Mises à jour auto");
  EXPECT_EQ(protectionExplanation(p),
            "Les mises à jour corrigent les failles que les pirates utilisent. Mieux vaut les "
            "laisser se faire toutes seules.");
  p.key = "xprotect";
  EXPECT_EQ(protectionName(p), "Antivirus intégré d'Apple");
  p.key = "protection:Firewall";
  EXPECT_EQ(protectionName(p), "Mises à jour auto");
}

TEST(PlainNamesTest, SignersAndCompanies) {
  struct Case {
    std::string name;
    std::optional<std::string> org, company;
  } cases[] = {
      {"Developer ID Application: Acme Corp. (AB12)", "Acme Corp.", "Acme"},
      {"  Foo (beta  ", "Foo (beta", "Foo (beta"},
      {"A (x) B (y)", "A (x) B", "A (x) B"},
      {"Zed GmbH", "Zed GmbH", "Zed"},
      {"Inc", "Inc", "Inc"},
      {"Big SA, Inc.", "Big SA, Inc.", "Big SA"},
      {"   ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signerOrganisation(signedBy(c.name)), c.org) << c.name;
    EXPECT_EQ(companyName(signedBy(c.name)), c.company) << c.name;
  }
  EXPECT_EQ(signerOrganisation(Signer{.name = "x", .apple = true}), "Apple");
  EXPECT_EQ(signerOrganisation(Signer{}), std::nullopt);
}

TEST(PlainNamesTest, PhrasesAndTitles) {
  EXPECT_EQ(signerPhrase(item("x", "x", Signer{.apple = true})), "fourni par Apple");
  EXPECT_EQ(signerPhrase(item("x", "x", Signer{.status = SignerStatus::unsigned_})),
            "signé par personne");
  EXPECT_EQ(signerPhrase(item("x", "x", Signer{.status = SignerStatus::invalid})),
            "signature abîmée");
  EXPECT_EQ(signerPhrase(item("x", "x", Signer{.name = "Bob"})), "de Bob");
  EXPECT_EQ(signerPhrase(item("x", "x")), "auteur inconnu");
  EXPECT_EQ(signerPhrase(item("x", "x", signedBy("Acme Inc"))), "de la société Acme Inc");
  EXPECT_EQ(signerPhrase(item("x", "x", Signer{.status = SignerStatus::package})),
            "d'un éditeur identifié");

  EXPECT_EQ(startupKindPhrase(Kind{"periodic"}), "Tâche qui revient à heure fixe.");
  EXPECT_EQ(startupKindPhrase(Kind{"login_item"}), "S'ouvre quand vous ouvrez votre session.");
  EXPECT_EQ(startupKindPhrase(Kind{"unknown_kind"}), "unknown_kind");

  Alert a;
  a.summary = "résumé brut";
  EXPECT_EQ(findingTitle(a), "résumé brut");
  a.items = {item("secret", "k"), item("secret", "k"), item("secret", "k")};
  a.rule = "ID21";
  EXPECT_EQ(findingTitle(a), "3 clés laissées dans des fichiers");
  a.items.resize(1);
  EXPECT_EQ(findingTitle(a), "Laissé dans un fichier lisible");
  a.rule = "ID16";
  EXPECT_EQ(findingTitle(a), "Une protection du Mac à rallumer");
  a.rule = "ID5";
  EXPECT_EQ(findingTitle(a), "Resté après une désinstallation");
  a.rule = "ID1";
  a.items = {item("launch_agent", "com.dropbox.sync", signedBy("Dropbox, Inc."))};
  EXPECT_EQ(findingTitle(a), "De la société Dropbox, Inc.");
  a.items = {item("launch_agent", "com.dropbox.sync")};
  EXPECT_EQ(findingTitle(a), "Dropbox · auteur inconnu");
}

}  // namespace
}  // namespace corvane::app
