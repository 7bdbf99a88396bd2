#include <algorithm>

#include "internal/base/crypto.h"
#include "internal/base/strings.h"
#include "internal/evidence/evidence.h"

namespace corvane::evidence {

namespace {

// Readme lines never go through a format string: a "%" in a device name stays as it is.
void Line(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\n');
}

std::string TwoDigits(int v) { return fmt::format("{:02d}", v); }

// 01/03/2026 à 08:15:00
std::string LongUTC(Time t) {
  int y, mo, d, h, mi, s;
  t.UTC().Civil(&y, &mo, &d, &h, &mi, &s);
  return TwoDigits(d) + "/" + TwoDigits(mo) + "/" + fmt::format("{:04d}", y) + " à " +
         TwoDigits(h) + ":" + TwoDigits(mi) + ":" + TwoDigits(s);
}

// 01/03 08:15
std::string ShortUTC(Time t) {
  int y, mo, d, h, mi, s;
  t.UTC().Civil(&y, &mo, &d, &h, &mi, &s);
  return TwoDigits(d) + "/" + TwoDigits(mo) + " " + TwoDigits(h) + ":" + TwoDigits(mi);
}

constexpr size_t kListedAlerts = 20;

}  // namespace

std::string Sums(const std::map<std::string, std::string>& files) {
  std::string out;
  // std::map keeps the names in byte order already.
  for (const auto& [name, data] : files) {
    if (name == kSums || name == kSignature) continue;
    out += Sha256Hex(data);
    out += "  ";
    out += name;
    out += '\n';
  }
  return out;
}

std::string SignedMessage(std::string_view sums) {
  return std::string(kMessagePrefix) + Sha256Hex(sums);
}

std::string Fingerprint(std::string_view public_key_hex) {
  auto key = HexDecode(public_key_hex);
  if (!key) return "";
  std::string hex = ToUpper(HexEncode(Sha256(*key).substr(0, 8)));
  return hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4) + "-" +
         hex.substr(12, 4);
}

std::string Readme(std::string_view device, std::string_view version, Time at,
                   std::string_view public_key_hex, const std::vector<inventory::Alert>& alerts,
                   size_t snapshot_items, const std::vector<std::string>& problems,
                   size_t quarantine_entries) {
  std::string out;
  Line(out, "DOSSIER DE PREUVES CORVANE");
  Line(out, "");
  Line(out, std::string("Ordinateur : ") + std::string(device));
  Line(out, "Créé le    : " + LongUTC(at) + " (heure UTC)");
  Line(out, std::string("Corvane    : ") + std::string(version));
  Line(out, "Empreinte de la clé de cet ordinateur : " + Fingerprint(public_key_hex));
  Line(out, "");
  Line(out, "À FAIRE MAINTENANT");
  Line(out, "- N'éteins pas l'ordinateur et ne supprime rien.");
  Line(out, "- Ne paie personne et ne rappelle aucun numéro affiché à l'écran.");
  Line(out, "- Copie ce dossier sur une clé USB et donne-le à un professionnel de confiance,");
  Line(out, "  à ta banque ou à la police (plateforme de lutte contre la cybercriminalité).");
  Line(out, "");
  Line(out, "CE QUE CORVANE A VU");
  if (alerts.empty()) {
    Line(out, "- Aucune alerte enregistrée.");
  } else {
    size_t open = 0;
    for (const auto& a : alerts) open += a.status == inventory::kOpen;
    Line(out,
         fmt::format("- {} alerte(s) au total, dont {} encore à traiter.", alerts.size(), open));
    std::vector<const inventory::Alert*> sorted;
    sorted.reserve(alerts.size());
    for (const auto& a : alerts) sorted.push_back(&a);
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const inventory::Alert* a, const inventory::Alert* b) { return b->at.Before(a->at); });
    for (size_t i = 0; i < sorted.size() && i < kListedAlerts; ++i) {
      const auto& a = *sorted[i];
      Line(out, "- " + ShortUTC(a.at) + "  [" + a.level + "] " + a.title);
    }
    if (sorted.size() > kListedAlerts) {
      Line(out,
           fmt::format("- … et {} autre(s), voir alerts.json.", sorted.size() - kListedAlerts));
    }
  }
  if (quarantine_entries > 0) {
    Line(out, fmt::format("- {} élément(s) mis à l'écart, copiés dans le dossier quarantine/.",
                          quarantine_entries));
  }
  Line(out, "");
  Line(out, "CONTENU DU DOSSIER");
  Line(out, fmt::format("- snapshot.json   : l'état de l'ordinateur au moment de l'export ({} "
                        "éléments :",
                        snapshot_items));
  Line(out,
       "                    programmes au démarrage, processus, connexions, comptes, prise en "
       "main à distance).");
  Line(out, "- alerts.json     : toutes les alertes, avec les éléments en cause.");
  Line(out,
       "- journal.json    : le journal chaîné de tout ce que Corvane a fait (chaque ligne dépend "
       "de la précédente).");
  Line(out,
       "- items.json, baseline.json, approvals.json, quarantine.json, status.json : l'état "
       "enregistré.");
  Line(out,
       "- integrity.json  : le résultat des contrôles d'intégrité et la clé publique de cet "
       "ordinateur.");
  Line(out, "- SHA256SUMS      : l'empreinte de chaque fichier.");
  Line(out, "- SHA256SUMS.sig  : la signature de cette liste par Corvane sur cet ordinateur.");
  if (!problems.empty()) {
    Line(out, "");
    Line(out, "RELEVÉS INCOMPLETS");
    for (const auto& p : problems) {
      std::string text;
      for (char c : TrimSpace(p)) {
        text.push_back(c);
        if (c == '\n') text += "  ";
      }
      Line(out, "- " + text);
    }
  }
  Line(out, "");
  Line(out, "VÉRIFIER QUE RIEN N'A ÉTÉ MODIFIÉ");
  Line(out, "  corvane verify-export <ce dossier>");
  Line(out, "La commande recalcule chaque empreinte et contrôle la signature.");
  Line(out, "Compare l'empreinte de clé affichée avec celle écrite plus haut.");
  return out;
}

bool ClimbsOut(std::string_view cleaned) {
  return cleaned.starts_with("/") || cleaned.starts_with("..");
}

}  // namespace corvane::evidence
