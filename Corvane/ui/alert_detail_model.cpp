#include "Corvane/ui/alert_detail_model.h"

#include <QLocale>
#include <QPointer>
#include <algorithm>

#include "Corvane/core/app_store.h"
#include "Corvane/core/l10n.h"
#include "Corvane/core/labels.h"
#include "Corvane/core/remedies.h"
#include "Corvane/ui/expert.h"
#include "Corvane/ui/kit.h"
#include "Corvane/ui/window_manager.h"

namespace corvane::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

bool given(const std::optional<std::string>& s) { return s && !s->empty(); }

std::optional<AlertAction> actionFrom(const QString& text) {
  for (AlertAction a : {AlertAction::approve, AlertAction::watch, AlertAction::stop})
    if (text.toStdString() == rawValue(a)) return a;
  return std::nullopt;
}

// The local time of day with its seconds, as the window writes every time.
QString timeOfDay(const Date& at) {
  return QLocale(QLocale::French, QLocale::France).toString(at.toLocalTime(), "HH:mm:ss");
}

// One piece of a fact's value; colours are palette names.
QVariantMap part(const QString& text, bool mono, const char* color, int gap = 0,
                 bool selectable = false, const QString& tooltip = {}) {
  return {{"text", text},
          {"mono", mono},
          {"color", color},
          {"gap", gap},
          {"selectable", selectable},
          {"tooltip", tooltip}};
}

QVariantList signerParts(const Alert& alert, const Signer& s) {
  switch (s.status) {
    case SignerStatus::unsigned_:
      return {part(localized("Non signé"), false, "orange")};
    case SignerStatus::invalid:
      return {part(localized("Signature invalide"), false, "redSoft")};
    case SignerStatus::package:
      return {part(localized("Fichier d'un paquet %@").replace("%@", q(s.name.value_or(""))), false,
                   "textPrimary")};
    case SignerStatus::unknown:
      return {part(given(s.name) ? q(*s.name) : localized("Inconnu"), false, "textSecondary")};
    case SignerStatus::signed_:
      break;
  }
  const QString name = given(s.name) ? q(*s.name)
                       : s.apple     ? QStringLiteral("Apple")
                                     : localized("Signé");
  QVariantList out{part(name, false, "textPrimary")};
  if (given(s.teamID))
    out.push_back(
        part(" " + localized("(équipe %@)").replace("%@", q(*s.teamID)), false, "textMuted"));
  if (s.notarized) out.push_back(part(" · " + localized("notarisé"), false, "textPrimary"));
  // The daemon writes exactly "true"; any other spelling is no mention.
  if (alert.detail) {
    auto it = alert.detail->find("new_publisher");
    if (it != alert.detail->end() && it->second == "true")
      out.push_back(part(localized("éditeur jamais vu sur ce poste"), false, "orange", 6));
  }
  return out;
}

QVariantMap fact(const char* id, const QString& label, const QVariantList& parts,
                 const QString& note = {}) {
  QString value;
  for (const auto& p : parts) value += p.toMap().value("text").toString();
  return {{"id", id}, {"label", label}, {"note", note}, {"parts", parts}, {"valueText", value}};
}

}  // namespace

bool offersStop(const Alert& alert) {
  return std::any_of(alert.items.begin(), alert.items.end(),
                     [](const Item& i) { return stoppable(i.kind); });
}

const Item* AlertDetailModel::firstItem() const {
  return alert_ && !alert_->items.empty() ? &alert_->items.front() : nullptr;
}

QVariant AlertDetailModel::item() const {
  const Item* i = firstItem();
  return i ? toVariant(*i) : QVariant();
}

QString AlertDetailModel::level() const {
  return q(std::string(rawValue(alert_ ? alert_->level : Level::alarm)));
}

QString AlertDetailModel::levelTagText() const {
  return q(levelTag(alert_ ? alert_->level : Level::alarm));
}

QString AlertDetailModel::tileColor() const {
  return levelColor(alert_ ? alert_->level : Level::alarm, false);
}

QString AlertDetailModel::glyphColor() const {
  return levelColor(alert_ ? alert_->level : Level::alarm, true);
}

QString AlertDetailModel::header() const { return q(expertHeader(alert_ ? &*alert_ : nullptr)); }

QString AlertDetailModel::metaLine() const {
  if (!alert_) return {};
  QStringList parts{q(alert_->rule),
                    q(dayLabel(alert_->at, clock())) + " " + timeOfDay(alert_->at)};
  std::string device = alert_->device.value_or("");
  if (device.empty() && store() && store()->status()) device = store()->status()->device;
  parts << q(device);
  parts.removeAll(QString());
  return parts.join(" · ");
}

QString AlertDetailModel::headline() const {
  if (!alert_) return {};
  return q(alert_->detailValue("headline").value_or(alert_->title));
}

QString AlertDetailModel::explanation() const {
  if (!alert_) return {};
  return q(alert_->detailValue("explain").value_or(alert_->summary));
}

QVariantList AlertDetailModel::facts() const {
  const Item* item = firstItem();
  if (!item) return {};
  const Alert& a = *alert_;
  QVariantList out;
  std::string what = a.detailValue("what").value_or("");
  if (what.empty()) what = given(item->path) ? *item->path : item->key;
  out.push_back(fact("what", localized("Quoi"), {part(q(what), true, "textPrimary", 0, true)}));
  std::string runs = a.detailValue("runs").value_or(item->target.value_or(""));
  if (!runs.empty())
    out.push_back(fact("runs", localized("Lance"), {part(q(runs), true, "textPrimary", 0, true)},
                       q(a.detailValue("runs_note").value_or(""))));
  out.push_back(fact("signed", localized("Signé"), signerParts(a, item->signer)));
  if (auto placed = a.detailValue("placed_by")) {
    out.push_back(fact("placed", localized("Posé par"), {part(q(*placed), false, "textPrimary")}));
  } else if (given(item->source)) {
    const Date when = item->firstSeen.value_or(a.at);
    out.push_back(fact(
        "placed", localized("Posé par"),
        {part(localized("paquet "), false, "textPrimary"),
         part(q(*item->source), true, "textPrimary"),
         part(localized(", installé à %@").replace("%@", timeOfDay(when)), false, "textPrimary")}));
  }
  if (given(item->sha256))
    out.push_back(fact("sha", localized("Empreinte"),
                       {part("sha256 " + q(shortFingerprint(*item->sha256)), true, "textSecondary",
                             0, true, q(*item->sha256))}));
  return out;
}

QString AlertDetailModel::groupNote() const {
  return alert_ ? q(corvane::app::groupNote(*alert_)) : QString();
}

QString AlertDetailModel::footerNote() const {
  return alert_ ? q(corvane::app::footerNote(*alert_)) : QString();
}

QString AlertDetailModel::detailValue(const QString& key) const {
  return alert_ ? q(alert_->detailValue(key.toStdString()).value_or("")) : QString();
}

bool AlertDetailModel::isOpen() const { return alert_ && alert_->status == AlertStatus::open; }

bool AlertDetailModel::decisionsEnabled() const { return busy_.isEmpty() && connected(); }

QString AlertDetailModel::statusLabel() const {
  return alert_ ? q(label(alert_->status)) : QString();
}

QString AlertDetailModel::statusColor() const {
  return alert_ ? corvane::app::statusColor(alert_->status) : "textMuted";
}

QString AlertDetailModel::doneMessageText() const {
  return alert_ ? q(doneMessage(alert_->status, Presentation::expert)) : QString();
}

bool AlertDetailModel::offersPoste() const {
  return alert_ && alert_->status == AlertStatus::stopped;
}

void AlertDetailModel::perform(const QString& action) {
  const auto a = actionFrom(action);
  if (!a || !busy_.isEmpty() || !alert_ || !store()) return;
  if (*a == AlertAction::stop && !offersStop(*alert_)) return;
  error_.reset();
  busy_ = action;
  emit changed();
  QPointer<AlertDetailModel> self(this);
  ViewServices* services = services_;
  const std::string id = alert_->id;
  // The decision finishes when the window is gone meanwhile; the services outlive it.
  store()->act(id, *a, [self, services, id](Result<Alert> r) {
    if (r && services->removeDeliveredNotification) services->removeDeliveredNotification(id);
    if (!self) return;
    self->busy_.clear();
    if (r) {
      self->setAlert(std::move(*r));
    } else {
      self->error_ = q(ownerMessage(r.error().text));
      emit self->changed();
    }
  });
}

void AlertDetailModel::openPoste() {
  if (!services_ || !services_->windows) return;
  const Item* i = firstItem();
  services_->windows->openPoste(i ? q(std::string(rawValue(i->kind.category()))) : QString());
}

}  // namespace corvane::app
