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
  Q_PROPERTY(bool hasChannels READ hasChannels NOTIFY changed)
  Q_PROPERTY(bool linkConnected READ linkConnected NOTIFY changed)

 public:
  using ViewModel::ViewModel;

  QVariantList rows() const;
  bool hasChannels() const { return store() && store()->channels().has_value(); }
  bool linkConnected() const { return connected(); }

  Q_INVOKABLE void sendTest(const QString& id);

 protected:
  void shown() override;

 private:
  std::map<QString, corvane::Status> results_;
  std::optional<QString> testing_;
  std::optional<NotificationState> notif_;
};

}  // namespace corvane::app
