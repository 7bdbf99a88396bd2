#pragma once

// The simple menu-bar panel: the verdict, the first findings, the service card and the footer.
#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <vector>

#include "Corvane/core/models.h"
#include "Corvane/ui/view_model.h"

namespace corvane::app {

class SimpleMenuModel : public ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool showWrongCopy READ showWrongCopy NOTIFY changed)
  Q_PROPERTY(bool connected READ connected NOTIFY changed)
  Q_PROPERTY(bool showUpdateCard READ showUpdateCard NOTIFY changed)
  Q_PROPERTY(bool showServiceCard READ showServiceCard NOTIFY changed)
  Q_PROPERTY(QString verdict READ verdict NOTIFY changed)
  Q_PROPERTY(QString verdictLabel READ verdictLabel NOTIFY changed)
  Q_PROPERTY(QString heroTitle READ heroTitleText NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY subtitleChanged)
  Q_PROPERTY(int findingCount READ findingCount NOTIFY changed)
  Q_PROPERTY(QString findingsHeading READ findingsHeading NOTIFY changed)
  Q_PROPERTY(QVariantList findings READ findings NOTIFY changed)
  Q_PROPERTY(QString moreText READ moreText NOTIFY changed)
  Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
  Q_PROPERTY(bool serviceBusy READ serviceBusy NOTIFY changed)
  Q_PROPERTY(QVariant serviceError READ serviceError NOTIFY changed)
  Q_PROPERTY(QString serviceTitle READ serviceTitle NOTIFY changed)
  Q_PROPERTY(QString serviceSubtitle READ serviceSubtitle NOTIFY changed)
  Q_PROPERTY(bool serviceButtonShown READ serviceButtonShown NOTIFY changed)
  Q_PROPERTY(QString serviceButtonLabel READ serviceButtonLabel NOTIFY changed)
  Q_PROPERTY(bool phoneLinked READ phoneLinked NOTIFY changed)
  Q_PROPERTY(QString footerText READ footerText NOTIFY changed)

 public:
  explicit SimpleMenuModel(QObject* parent = nullptr);

  bool showWrongCopy() const;
  bool connected() const;
  bool showUpdateCard() const;
  bool showServiceCard() const;
  Verdict verdictValue() const;
  QString verdict() const;
  QString verdictLabel() const;
  QString heroTitleText() const;
  QString subtitle() const;
  // The open alerts in findings order (the store's list stays as it is).
  std::vector<Alert> sortedFindings() const;
  int findingCount() const;
  QString findingsHeading() const;
  // The first four: {id, alert, item, headline, title, chip, rank}.
  QVariantList findings() const;
  QString moreText() const;
  bool scanning() const;
  bool serviceBusy() const;
  QVariant serviceError() const;
  QString serviceTitle() const;
  QString serviceSubtitle() const;
  bool serviceButtonShown() const;
  QString serviceButtonLabel() const;
  bool phoneLinked() const;
  QString footerText() const;

  Q_INVOKABLE void openMonMac();
  Q_INVOKABLE void scanNow();
  Q_INVOKABLE void installUpdate();
  // Restarts the service when it is installed, else opens the onboarding window.
  Q_INVOKABLE void serviceAction();
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void openAlert(const QString& id);
  Q_INVOKABLE void quit();

  // The subtitle's reference moment, renewed every 15 seconds; tests set the clock and tick.
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
  void tick();

 signals:
  // With every change, and alone on a tick: the rest of the panel stays as it is.
  void subtitleChanged();

 protected:
  void shown() override;

 private:
  QTimer ticker_;
  QDateTime now_;
};

}  // namespace corvane::app
