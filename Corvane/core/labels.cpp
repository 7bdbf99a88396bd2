#include "Corvane/core/labels.h"

#include <QLocale>
#include <map>

#include "Corvane/core/l10n.h"

namespace corvane::app {
namespace {

QLocale labelLocale() { return QLocale(QLocale::French, QLocale::France); }

}  // namespace

std::string label(const Kind& kind) {
  // The few labels that are names stay as they are; the others are looked up.
  static const std::map<std::string, std::pair<const char*, bool>> kTable = {
      {"launch_daemon", {"LaunchDaemon", false}},
      {"launch_agent", {"LaunchAgent", false}},
      {"privileged_helper", {"Aide privilégiée", true}},
      {"login_item", {"Élément d'ouverture", true}},
      {"cron", {"Tâche cron", true}},
      {"periodic", {"Tâche périodique", true}},
      {"auth_plugin", {"Module d'autorisation", true}},
      {"pam", {"Module PAM", true}},
      {"root_process", {"Processus root", true}},
      {"system_extension", {"Extension système", true}},
      {"kext", {"Extension du noyau", true}},
      {"mdm_enrollment", {"Inscription MDM", true}},
      {"mdm_profile", {"Profil de configuration", true}},
      {"fleet_agent", {"Agent de parc", true}},
      {"remote_tool", {"Outil de prise de main", true}},
      {"remote_session", {"Session à distance", true}},
      {"listen_port", {"Port ouvert", true}},
      {"vpn", {"VPN", false}},
      {"dns", {"DNS", false}},
      {"proxy", {"Proxy", false}},
      {"hosts", {"Fichier hosts", true}},
      {"root_cert", {"Certificat racine", true}},
      {"admin_member", {"Administrateur", true}},
      {"account", {"Compte", true}},
      {"sudoers", {"Règle sudo", true}},
      {"ssh_key", {"Clé SSH", true}},
      {"protection", {"Protection", true}},
      {"package", {"Paquet", true}},
      {"secret", {"Secret", true}},
  };
  auto it = kTable.find(kind.rawValue);
  if (it == kTable.end()) return kind.rawValue;
  return it->second.second ? L(it->second.first) : it->second.first;
}

std::string title(Category c) {
  static const char* const kTitles[] = {
      "Démarrage auto",    "Processus root", "Pilotes et extensions", "Gestion à distance",
      "Prise de main",     "Réseau",         "Comptes et droits",     "Protections",
      "Secrets et jetons", "Logiciels"};
  return L(kTitles[static_cast<int>(c)]);
}

std::string subtitle(Category c) {
  static const char* const kSubtitles[] = {
      "Services système, agents de session, aides privilégiées, tâches planifiées",
      "Programmes qui tournent avec tous les droits",
      "Extensions système et extensions du noyau",
      "Inscription MDM, profils de configuration, agents de parc",
      "Outils et sessions de prise de main à distance",
      "Ports ouverts, VPN, DNS, proxy, hosts, certificats racine",
      "Administrateurs, comptes, règles sudo, clés SSH",
      "SIP, Gatekeeper, FileVault, pare-feu, XProtect, mises à jour",
      "Jetons et clés trouvés sur le poste, en analyse ponctuelle",
      "Paquets et applications installés"};
  return L(kSubtitles[static_cast<int>(c)]);
}

std::string plainTitle(Category c) {
  static const char* const kPlain[] = {"Démarrage automatique",
                                       "Programmes actifs",
                                       "Pilotes",
                                       "Gestion par une entreprise",
                                       "Prise en main à distance",
                                       "Réseau",
                                       "Comptes",
                                       "Protections du Mac",
                                       "Clés d'accès",
                                       "Logiciels"};
  return L(kPlain[static_cast<int>(c)]);
}

std::string label(Level level) {
  static const char* const kLabels[] = {"alarme", "alerte", "résumé"};
  return L(kLabels[static_cast<int>(level)]);
}

std::string plainLabel(Level level) {
  static const char* const kLabels[] = {"Urgent", "À faire", "Conseil"};
  return L(kLabels[static_cast<int>(level)]);
}

std::string subtitle(const Item& item) {
  std::optional<std::string> note;
  if (item.meta && item.meta->count("note")) {
    note = item.meta->at("note");
  } else {
    note = item.owner;
  }
  std::string kindLabel = label(item.kind);
  if (note && !note->empty()) return kindLabel + " · " + *note;
  return kindLabel;
}

std::string signerLabel(const Item& item) {
  const Signer& s = item.signer;
  switch (s.status) {
    case SignerStatus::signed_:
      if (s.name) return *s.name;
      return s.apple ? "Apple" : L("Signé");
    case SignerStatus::unsigned_:
      return L("Non signé");
    case SignerStatus::invalid:
      return L("Signature invalide");
    case SignerStatus::package:
      return s.name ? *s.name : L("Paquet");
    case SignerStatus::unknown:
      return s.name ? *s.name : "—";
  }
  return "—";
}

std::string shortDate(const Date& date) {
  return labelLocale().toString(date.toLocalTime(), "d MMM").toStdString();
}

std::string dayLabel(const Date& date, const Date& now) {
  QDate day = date.toLocalTime().date(), today = now.toLocalTime().date();
  if (day == today) return L("aujourd'hui");
  if (day == today.addDays(-1)) return L("hier");
  return shortDate(date);
}

std::string timeLabel(const Date& date, const Date& now) {
  if (date.toLocalTime().date() == now.toLocalTime().date()) {
    return labelLocale().toString(date.toLocalTime(), "HH:mm").toStdString();
  }
  return shortDate(date);
}

std::string relativeAge(const Date& date, const Date& now) {
  qint64 age = (now.toMSecsSinceEpoch() - date.toMSecsSinceEpoch()) / 1000;
  if (age < 0) age = 0;
  auto fmt = [](const char* french, qint64 n) {
    return QCoreApplication::translate("Corvane", french).arg(n).toStdString();
  };
  if (age <= 59) return fmt("il y a %1 s", age);
  if (age <= 3599) return fmt("il y a %1 min", age / 60);
  if (age <= 86399) return fmt("il y a %1 h", age / 3600);
  return L("le ") + shortDate(date);
}

std::string label(AlertStatus s) {
  switch (s) {
    case AlertStatus::open:
      return L("À traiter");
    case AlertStatus::approved:
      return L("Approuvé");
    case AlertStatus::watch:
      return L("En observation");
    case AlertStatus::stopped:
      break;
  }
  return L("Arrêté");
}

std::string label(ItemState s) {
  switch (s) {
    case ItemState::approved:
    case ItemState::baseline:
      return L("Approuvé");
    case ItemState::watch:
      return L("En observation");
    case ItemState::quarantined:
      return L("En quarantaine");
    case ItemState::pending:
      return L("À décider");
    case ItemState::reference:
      break;
  }
  return L("Référence");
}

std::string heroTitle(Verdict v) {
  switch (v) {
    case Verdict::normal:
      return L("Votre Mac est protégé");
    case Verdict::check:
      return L("Votre Mac va bien");
    case Verdict::danger:
      break;
  }
  return L("À regarder maintenant");
}

std::string keepTitle(const Alert& alert) {
  if (alert.rule == "ID16") return L("C'est voulu, ne plus le dire");
  if (alert.rule == "ID21") return L("C'est moi, je le garde");
  return L("C'est réglé");
}

std::string doneMessage(AlertStatus status, Presentation presentation) {
  if (presentation == Presentation::expert) {
    switch (status) {
      case AlertStatus::approved:
        return L("Vous avez confirmé que c'est vous. L'élément entre dans la photo de référence.");
      case AlertStatus::watch:
        return L("Reste signalé. Corvane vous le rappellera demain.");
      case AlertStatus::stopped:
        return L("Arrêté et mis en quarantaine. Restaurable depuis Mon poste.");
      case AlertStatus::open:
        break;
    }
    return {};
  }
  switch (status) {
    case AlertStatus::approved:
      return L("Gardé. Corvane ne vous en reparlera plus.");
    case AlertStatus::watch:
      return L("Sous surveillance. Vous serez prévenu s'il change.");
    case AlertStatus::stopped:
      return L("Arrêté et mis de côté. Vous pouvez le remettre depuis « Mon Mac ».");
    case AlertStatus::open:
      break;
  }
  return {};
}

std::string levelTag(Level level) {
  switch (level) {
    case Level::alarm:
      return L("ALARME");
    case Level::summary:
      return L("RÉSUMÉ");
    case Level::alert:
      break;
  }
  return L("ALERTE");
}

std::string expertHeader(const Alert* alert) {
  if (alert && alert->level == Level::summary) return L("Corvane — résumé");
  if (alert && alert->level == Level::alert) return L("Corvane — alerte");
  return L("Corvane — alarme");
}

std::string ownerMessage(const std::string& message) {
  // The daemon lists each item it could not stop by key, with the actor's own reason.
  if (message.starts_with("rien n'a pu être arrêté"))
    return L("rien n'a pu être arrêté, l'élément est resté en place.");
  return message;
}

std::string failureText(const std::string& message) {
  return tr("Ça n'a pas marché : %1")
      .arg(QString::fromStdString(ownerMessage(message)))
      .toStdString();
}

}  // namespace corvane::app
