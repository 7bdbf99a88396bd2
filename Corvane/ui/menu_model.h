#pragma once

// The expert panel's logic: the service's state line, the open alerts worst first, the
// counters, the update banner and the service card, and the menu's actions. The panel keeps
// nothing of its own: everything comes from the store and goes back to it, to the window
// manager or to the expertMode default.
#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <vector>

#include "Corvane/core/models.h"
#include "Corvane/ui/view_model.h"

namespace corvane::app {

class MenuModel : public ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool connected READ connected NOTIFY changed)
  // "connected", "connecting" or "down".
  Q_PROPERTY(QString linkState READ linkState NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusLineChanged)
  Q_PROPERTY(bool hubShown READ hubShown NOTIFY changed)
  Q_PROPERTY(QString hubText READ hubText NOTIFY changed)
  Q_PROPERTY(QColor hubColor READ hubColor NOTIFY changed)
  Q_PROPERTY(QColor hubBorder READ hubBorder NOTIFY changed)
  Q_PROPERTY(bool showWrongCopy READ showWrongCopy NOTIFY changed)
  Q_PROPERTY(bool updateShown READ updateShown NOTIFY changed)
  Q_PROPERTY(QString updateText READ updateText NOTIFY changed)
  Q_PROPERTY(bool serviceBusy READ serviceBusy NOTIFY changed)
  Q_PROPERTY(QVariant serviceError READ serviceError NOTIFY changed)
  Q_PROPERTY(bool serviceInstalled READ serviceInstalled NOTIFY changed)
  // The first five open alerts that are no summary, worst first, as the store carries them.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(int pendingCount READ pendingCount NOTIFY changed)
  Q_PROPERTY(QString alertHeading READ alertHeading NOTIFY changed)
  Q_PROPERTY(QString moreText READ moreText NOTIFY changed)
  Q_PROPERTY(QString summaryText READ summaryText NOTIFY changed)
  // Each {label, value}.
  Q_PROPERTY(QVariantList counters READ counters NOTIFY countersChanged)
  Q_PROPERTY(QString serviceCardTitle READ serviceCardTitle NOTIFY changed)
  Q_PROPERTY(QString serviceCardText READ serviceCardText NOTIFY changed)
  Q_PROPERTY(QString endpoint READ endpoint NOTIFY changed)
  Q_PROPERTY(QString downMessage READ downMessage NOTIFY changed)
  Q_PROPERTY(bool scanEnabled READ scanEnabled NOTIFY changed)
  Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed)
  Q_PROPERTY(QString exportTitle READ exportTitle NOTIFY changed)

 public:
  explicit MenuModel(QObject* parent = nullptr);

  bool connected() const { return ViewModel::connected(); }
  QString linkState() const;
  QString statusLine() const;
  bool hubShown() const;
  QString hubText() const;
  QColor hubColor() const;
  QColor hubBorder() const;
  bool showWrongCopy() const;
  bool updateShown() const;
  QString updateText() const;
  bool serviceBusy() const;
  QVariant serviceError() const;
  bool serviceInstalled() const;
  // The open alerts that are no summary, worst first.
  std::vector<Alert> pending() const;
  QVariantList rows() const { return rows_; }
  int pendingCount() const;
  QString alertHeading() const;
  // "et N autres…" past five rows; empty otherwise.
  QString moreText() const;
  // "N pour le rapport du jour" with at least one summary; empty otherwise.
  QString summaryText() const;
  QVariantList counters() const { return counters_; }
  QString serviceCardTitle() const;
  QString serviceCardText() const;
  QString endpoint() const;
  QString downMessage() const;
  bool scanEnabled() const;
  bool exportEnabled() const;
  QString exportTitle() const;

  Q_INVOKABLE void openAlert(const QString& id);
  Q_INVOKABLE void openPoste();
  // "Mon poste" on the journal.
  Q_INVOKABLE void openJournal();
  Q_INVOKABLE void scanNow();
  Q_INVOKABLE void exportEvidence();
  Q_INVOKABLE void installUpdate();
  Q_INVOKABLE void restartService();
  Q_INVOKABLE void reconnect();
  Q_INVOKABLE void openOnboarding();
  Q_INVOKABLE void openChannels();
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void switchToSimple();
  Q_INVOKABLE void quit();

  // The moment the status line measures the last scan against, renewed every 10 seconds.
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
  void tick();

 signals:
  // With every change, and alone on a tick.
  void statusLineChanged();
  void rowsChanged();
  void countersChanged();

 protected:
  void shown() override;

 private:
  void refreshLists();

  QVariantList rows_;
  QVariantList counters_;
  QTimer ticker_;
  QDateTime now_;
};

}  // namespace corvane::app
