#pragma once

// Carrying an alert's remedy out from a view: App.remedies.perform(alert) opens the settings
// pane or shows the file through the OS workspace, or stops the item through the store;
// performed(alertID, error) follows, error null on success. (The remedy itself, for showing,
// is Plain.fix.)
#include <QObject>
#include <QString>
#include <QVariant>

#include "Corvane/core/remedies.h"

namespace corvane::app {

class AppStore;

class Remedies : public QObject {
  Q_OBJECT

 public:
  Remedies(AppStore& store, Workspace workspace, QObject* parent = nullptr)
      : QObject(parent), store_(store), workspace_(std::move(workspace)) {}

  Q_INVOKABLE void perform(const QVariant& alert);

 signals:
  void performed(const QString& alertID, const QVariant& error);

 private:
  AppStore& store_;
  Workspace workspace_;
};

}  // namespace corvane::app
