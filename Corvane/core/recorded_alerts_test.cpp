// The plain-language layer on alerts recorded from the real daemon (testdata/daemon_alerts):
// the texts and remedies are those of what the daemon really sends, not of hand-made records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Corvane/core/guides.h"
#include "Corvane/core/labels.h"
#include "Corvane/core/plainnames.h"
#include "Corvane/core/remedies.h"

namespace corvane::app {
namespace {

Alert recorded(const std::string& name) {
  std::ifstream in(std::filesystem::path(CORVANE_TESTDATA) / "daemon_alerts" / (name + ".json"));
  std::stringstream ss;
  ss << in.rdbuf();
  auto a = decodeRecord<Alert>(ss.str());
  EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error().message());
  return a ? *a : Alert{};
}

std::optional<Fix> settings(const char* url, const char* label) {
  return Fix{Fix::Settings{url, label}};
}
std::optional<Fix> reveal(const char* path) { return Fix{Fix::Reveal{path}}; }
std::optional<Fix> stop() { return Fix{Fix::Stop{}}; }

constexpr const char* kSharing = "x-apple.systempreferences:com.apple.preferences.sharing";

TEST(RecordedAlerts, GuidesNamesAndRemedies) {
  struct Case {
    const char* file;
    const char* name;  // displayName of the first item
    const char* headline;
    const char* what;
    std::optional<Fix> fix;
    const char* title;  // findingTitle
  } cases[] = {
      {"id1-launch-daemon", "Intruder",
       "Un programme veut se lancer à chaque démarrage, avec tous les droits",
       "« Intruder » vient de s'installer. Il démarrera tout seul à chaque allumage du Mac et "
       "pourra tout faire sur l'ordinateur, sans vous demander.",
       stop(), "Intruder · auteur inconnu"},
      {"id2-launch-agent", "Acme Sync", "Un programme va s'ouvrir avec votre session",
       "« Acme Sync » se lancera à chaque fois que vous ouvrez votre session sur ce Mac.", stop(),
       "Acme Sync · auteur inconnu"},
      {"id16-gatekeeper-off", "Contrôle des applications", "Contrôle des applications : éteint",
       "Il bloque les applications dont on ne connaît pas l'auteur. Éteint, n'importe quel "
       "téléchargement peut s'ouvrir.",
       settings("x-apple.systempreferences:com.apple.preference.security?General",
                "Ouvrir le réglage"),
       "Une protection du Mac à rallumer"},
      {"id9-smb-sharing", "smbd", "Le partage est allumé sur ce Mac",
       "Les appareils du même réseau peuvent voir ce que vous partagez ou se connecter au Mac.",
       settings(kSharing, "Ouvrir le partage"), "smbd · auteur inconnu"},
      {"id9-rustdesk-port", "RustDesk", "Un programme accepte des connexions du réseau",
       "« RustDesk » attend des connexions venant des autres appareils du réseau.",
       settings(kSharing, "Ouvrir le partage"), "RustDesk · auteur inconnu"},
      {"id21-aws-secret", "Accès à Amazon", "Accès à Amazon est écrit en clair",
       "Un mot de passe ou une clé d'accès est noté dans un fichier que n'importe quel programme "
       "peut lire.",
       reveal("/Users/ann/.aws/credentials"), "Laissé dans un fichier lisible"},
      {"id3-root-script", "Run", "Un programme inconnu tourne avec tous les droits",
       "« Run » est en train de tourner sur le Mac avec les pleins pouvoirs, et il ne vient pas "
       "d'un éditeur connu.",
       reveal("/Users/Shared/.updater/run.sh"), "Run · signé par personne"},
      {"id6-mdm-enrollment", "MDM enrollment", "Ce Mac peut être piloté par une entreprise",
       "« MDM enrollment » permet à une organisation de régler ce Mac et d'y installer des "
       "choses à distance.",
       settings("x-apple.systempreferences:com.apple.preferences.configurationprofiles",
                "Voir les profils"),
       "MDM enrollment · auteur inconnu"},
      {"id7-remote-login", "macOS", "Un outil de prise en main à distance est installé",
       "« macOS » permet à quelqu'un de voir votre écran et d'utiliser le Mac à distance.",
       settings(kSharing, "Ouvrir le partage"), "macOS · fourni par Apple"},
      {"id22-burst", "Remote Login (SSH) session from 192.168.1.5",
       "Beaucoup de changements d'un coup",
       "Plusieurs programmes se sont installés en même temps, dont « Remote Login (SSH) session "
       "from 192.168.1.5 ».",
       std::nullopt, "Remote Login (SSH) session from 192.168.1.5 · auteur inconnu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Alert a = recorded(c.file);
    ASSERT_FALSE(a.items.empty());
    EXPECT_EQ(displayName(a.items[0]), c.name);
    const Guide g(a);
    EXPECT_EQ(g.headline, c.headline);
    EXPECT_EQ(g.what, c.what);
    EXPECT_FALSE(g.serious.empty());
    EXPECT_FALSE(g.todo.empty());
    EXPECT_EQ(Fix::forAlert(a), c.fix);
    EXPECT_EQ(findingTitle(a), c.title);
  }
}

TEST(RecordedAlerts, LevelsTurnTheProtectionsSeriousText) {
  Alert a = recorded("id16-gatekeeper-off");
  EXPECT_EQ(Guide(a).serious,
            "Ça vient d'être éteint. Si ce n'est pas vous, c'est à regarder tout de suite.");
  a.level = Level::summary;
  EXPECT_EQ(
      Guide(a).serious,
      "Ce n'est pas une attaque : c'était déjà comme ça. Mais le Mac est moins bien protégé.");
}

TEST(RecordedAlerts, LabelsOfTheItems) {
  struct Case {
    const char* file;
    Category category;
    const char* subtitle;
    const char* signer;
  } cases[] = {
      {"id1-launch-daemon", Category::startup, "LaunchDaemon · root", "—"},
      {"id3-root-script", Category::rootProcesses, nullptr, "Non signé"},
      {"id7-remote-login", Category::remote, nullptr, "Apple"},
      {"id21-aws-secret", Category::secrets, nullptr, "—"},
      {"id9-smb-sharing", Category::network, nullptr, "—"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Alert a = recorded(c.file);
    ASSERT_FALSE(a.items.empty());
    EXPECT_EQ(a.items[0].kind.category(), c.category);
    if (c.subtitle) {
      EXPECT_EQ(subtitle(a.items[0]), c.subtitle);
    }
    EXPECT_EQ(signerLabel(a.items[0]), c.signer);
  }
}

// The whole recording as the store's open alerts, without counts: the worst wins per area.
TEST(RecordedAlerts, VerdictsAndOrderOfTheFindings) {
  std::vector<Alert> open;
  for (const char* f :
       {"id9-smb-sharing", "id21-aws-secret", "id7-remote-login", "id1-launch-daemon",
        "id2-launch-agent", "id16-gatekeeper-off", "id6-mdm-enrollment"})
    open.push_back(recorded(f));
  const auto all = DomainStatus::all(open, std::nullopt);
  auto of = [&](Category c) {
    for (const auto& d : all)
      if (d.category == c) return d;
    return all.front();
  };
  EXPECT_EQ(of(Category::startup).verdict, Verdict::danger);  // the new launch daemon
  EXPECT_EQ(of(Category::startup).open, 2);
  EXPECT_EQ(of(Category::protections).verdict, Verdict::danger);
  EXPECT_EQ(of(Category::network).verdict, Verdict::check);
  EXPECT_EQ(of(Category::drivers).verdict, Verdict::normal);
  EXPECT_EQ(overall(all), Verdict::danger);
  // Alarms first, then the alert and the summaries on secrets and remote access, then the rest.
  EXPECT_TRUE(findingPrecedes(recorded("id16-gatekeeper-off"), recorded("id2-launch-agent")));
  EXPECT_TRUE(findingPrecedes(recorded("id21-aws-secret"), recorded("id9-smb-sharing")));
  EXPECT_TRUE(findingPrecedes(recorded("id7-remote-login"), recorded("id6-mdm-enrollment")));
  EXPECT_FALSE(findingPrecedes(recorded("id9-smb-sharing"), recorded("id7-remote-login")));
}

}  // namespace
}  // namespace corvane::app
