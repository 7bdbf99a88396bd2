#include "Corvane/ui/view_texts.h"

#include "Corvane/core/l10n.h"

namespace corvane::app {

QString heroTitle(Verdict v) {
  switch (v) {
    case Verdict::normal:
      return tr("Votre Mac est protégé");
    case Verdict::check:
      return tr("Votre Mac va bien");
    case Verdict::danger:
      break;
  }
  return tr("À regarder maintenant");
}

QString keepTitle(const Alert& alert) {
  if (alert.rule == "ID16") return tr("C'est voulu, ne plus le dire");
  if (alert.rule == "ID21") return tr("C'est moi, je le garde");
  return tr("C'est réglé");
}

QString doneMessage(AlertStatus status, Presentation presentation) {
  if (presentation == Presentation::expert) {
    switch (status) {
      case AlertStatus::approved:
        return tr("Vous avez confirmé que c'est vous. L'élément entre dans la photo de référence.");
      case AlertStatus::watch:
        return tr("Reste signalé. Corvane vous le rappellera demain.");
      case AlertStatus::stopped:
        return tr("Arrêté et mis en quarantaine. Restaurable depuis Mon poste.");
      case AlertStatus::open:
        break;
    }
    return {};
  }
  switch (status) {
    case AlertStatus::approved:
      return tr("Gardé. Corvane ne vous en reparlera plus.");
    case AlertStatus::watch:
      return tr("Sous surveillance. Vous serez prévenu s'il change.");
    case AlertStatus::stopped:
      return tr("Arrêté et mis de côté. Vous pouvez le remettre depuis « Mon Mac ».");
    case AlertStatus::open:
      break;
  }
  return {};
}

Level alertTone(const Alert& alert) {
  if (alert.level != Level::summary || alert.items.empty()) return alert.level;
  switch (alert.items.front().kind.category()) {
    case Category::rootProcesses:
    case Category::remote:
    case Category::protections:
    case Category::secrets:
      return Level::alert;
    default:
      return Level::summary;
  }
}

QString levelTag(Level level) {
  switch (level) {
    case Level::alarm:
      return tr("ALARME");
    case Level::summary:
      return tr("RÉSUMÉ");
    case Level::alert:
      break;
  }
  return tr("ALERTE");
}

QString expertHeader(const Alert* alert) {
  if (alert && alert->level == Level::summary) return tr("Corvane — résumé");
  if (alert && alert->level == Level::alert) return tr("Corvane — alerte");
  return tr("Corvane — alarme");
}

QString ownerMessage(const std::string& message) {
  // The daemon lists each item it could not stop by key, with the actor's own reason.
  if (message.starts_with("rien n'a pu être arrêté"))
    return tr("rien n'a pu être arrêté, l'élément est resté en place.");
  return QString::fromStdString(message);
}

QString failureText(const std::string& message) {
  return tr("Ça n'a pas marché : %1").arg(ownerMessage(message));
}

}  // namespace corvane::app
