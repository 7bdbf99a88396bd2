#include "Corvane/ui/channels_model.h"

#include <QPointer>

namespace corvane::app {

QString channelTitle(const QString& id) {
  if (id == "native") return tr("Sur ce Mac");
  if (id == "email") return tr("E-mail");
  if (id == "telegram") return tr("Telegram");
  if (id == "hub") return tr("Corvane sur le téléphone");
  if (id == "whatsapp") return tr("WhatsApp");
  if (id == "webhook") return tr("Webhook");
  return id;
}

QString channelDetail(const QString& id) {
  if (id == "native") return tr("Notification avec les trois boutons, sur ce Mac");
  if (id == "email") return tr("Regroupé pour les alertes, tout de suite pour les alarmes");
  if (id == "telegram") return tr("Message du bot, avec boutons de réponse");
  if (id == "hub") return tr("Push vers Corvane sur votre téléphone");
  return QString();
}

QString channelDetailLine(const QString& id, const std::optional<NotificationState>& notif) {
  if (id == "native" && notif) {
    const bool allowed = notif->authorization == 2 || notif->authorization == 3;
    if (allowed && notif->alertStyle != 2)
      return tr(
          "Notifications en « Bannières » : choisissez « Alertes » pour garder les boutons "
          "à l'écran.");
    if (!allowed && notif->authorization != 0)
      return tr("Notifications refusées pour Corvane dans Réglages Système.");
  }
  return channelDetail(id);
}

ChannelsModel::ChannelsModel(QObject* parent) : ViewModel(parent) {
  connect(this, &ViewModel::changed, this, [this] {
    QStringList now;
    for (const QVariant& r : rows()) now << r.toMap()["name"].toString();
    if (now == names_) return;
    names_ = now;
    emit namesChanged();
  });
}

QVariantMap ChannelsModel::row(const QString& name) const {
  for (const QVariant& r : rows())
    if (r.toMap()["name"].toString() == name) return r.toMap();
  return {};
}

QVariantList ChannelsModel::rows() const {
  QVariantList out;
  if (!hasChannels()) return out;
  const Channels& ch = *store()->channels();
  for (const std::string& n : ch.orderedNames()) {
    const QString name = QString::fromStdString(n);
    auto it = ch.enabled.find(n);
    const bool active = it != ch.enabled.end() && it->second;
    QVariant result;
    if (auto r = results_.find(name); r != results_.end()) {
      result = QVariantMap{{"ok", bool(r->second)},
                           {"text", r->second ? tr("Message de test envoyé.")
                                              : QString::fromStdString(r->second.error().text)}};
    }
    out.push_back(QVariantMap{
        {"name", name},
        {"title", channelTitle(name)},
        {"detail", channelDetailLine(name, notif_)},
        {"active", active},
        {"testing", testing_ == name},
        {"testEnabled", active && !testing_ && connected()},
        {"result", result},
    });
  }
  return out;
}

void ChannelsModel::shown() {
  if (!store()) return;
  QPointer<ChannelsModel> self(this);
  store()->loadChannels([self] {
    if (!self || !self->services_->notificationState) return;
    self->services_->notificationState([self](NotificationState s) {
      if (!self) return;
      self->notif_ = s;
      emit self->changed();
    });
  });
}

void ChannelsModel::sendTest(const QString& id) {
  if (!store() || testing_) return;
  testing_ = id;
  results_.erase(id);
  emit changed();
  QPointer<ChannelsModel> self(this);
  store()->daemon().send("test_alert", TextMap{{"channel", id.toStdString()}}, 60,
                         [self, id](corvane::Status s) {
                           if (!self) return;
                           self->results_.insert_or_assign(id, std::move(s));
                           self->testing_.reset();
                           emit self->changed();
                         });
}

}  // namespace corvane::app
