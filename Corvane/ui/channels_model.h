#pragma once

// The channels window's logic: the daemon's channels in display order with their states, one
// test at a time through the daemon ("test_alert"), and on the Mac's own row what the system
// notification settings keep from showing.
#include <map>
#include <optional>

#include "Corvane/ui/view_model.h"

namespace corvane::app {

QString channelTitle(const QString& id);
QString channelDetail(const QString& id);
// The grey line under a channel's title; for "native" it follows the notification settings.
QString channelDetailLine(const QString& id, const std::optional<NotificationState>& notif);

class ChannelsModel : public ViewModel {
  Q_OBJECT
  QML_ELEMENT
  // Rows of {name, title, detail, active, testing, testEnabled, result: null or {ok, text}}.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  // The rows' names alone, announced only when they change, so that the views keep their
  // rows (and a press under way) across the store's refreshes.
  Q_PROPERTY(QStringList names READ names NOTIFY namesChanged)
  Q_PROPERTY(bool hasChannels READ hasChannels NOTIFY changed)
  Q_PROPERTY(bool linkConnected READ linkConnected NOTIFY changed)

 public:
  explicit ChannelsModel(QObject* parent = nullptr);

  QVariantList rows() const;
  QStringList names() const { return names_; }
  // The row of that name, as in rows(); empty when there is none.
  Q_INVOKABLE QVariantMap row(const QString& name) const;
  bool hasChannels() const { return store() && store()->channels().has_value(); }
  bool linkConnected() const { return connected(); }

  Q_INVOKABLE void sendTest(const QString& id);

 signals:
  void namesChanged();

 protected:
  void shown() override;

 private:
  QStringList names_;
  std::map<QString, corvane::Status> results_;
  std::optional<QString> testing_;
  std::optional<NotificationState> notif_;
};

}  // namespace corvane::app
