#pragma once

// The expert alert window's logic: the alert of an id, loaded once and followed through the
// store's known alerts, its texts, the facts of its first item, the decisions it offers and
// their outcome. The view lays these out and calls perform(); nothing is worked out in QML.
#include <QtQml/qqmlregistration.h>

#include <QString>
#include <QVariant>
#include <optional>

#include "Corvane/core/models.h"
#include "Corvane/ui/alert_view_model.h"

namespace corvane::app {

// Whether the daemon can stop something of the alert: it stops launch items only, and refuses
// the whole decision when none of the alert's items is one.
bool offersStop(const Alert& alert);

class AlertDetailModel : public AlertViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant item READ item NOTIFY alertChanged)
  Q_PROPERTY(QString level READ level NOTIFY alertChanged)
  Q_PROPERTY(QString levelTag READ levelTagText NOTIFY alertChanged)
  // Palette names: the icon tile's and the glyph's colours.
  Q_PROPERTY(QString tileColor READ tileColor NOTIFY alertChanged)
  Q_PROPERTY(QString glyphColor READ glyphColor NOTIFY alertChanged)
  Q_PROPERTY(QString header READ header NOTIFY alertChanged)
  Q_PROPERTY(QString metaLine READ metaLine NOTIFY changed)
  Q_PROPERTY(QString headline READ headline NOTIFY alertChanged)
  Q_PROPERTY(QString explanation READ explanation NOTIFY alertChanged)
  // Each {id, label, note, parts: [{text, mono, color, gap, selectable, tooltip}], valueText}.
  Q_PROPERTY(QVariantList facts READ facts NOTIFY alertChanged)
  Q_PROPERTY(QString groupNote READ groupNote NOTIFY alertChanged)
  Q_PROPERTY(QString footerNote READ footerNote NOTIFY alertChanged)
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY alertChanged)
  Q_PROPERTY(bool decisionsEnabled READ decisionsEnabled NOTIFY changed)
  Q_PROPERTY(bool offersStop READ offersStopValue NOTIFY alertChanged)
  Q_PROPERTY(QString busy READ busy NOTIFY changed)
  Q_PROPERTY(QVariant error READ error NOTIFY changed)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY alertChanged)
  Q_PROPERTY(QString statusColor READ statusColor NOTIFY alertChanged)
  Q_PROPERTY(QString doneMessage READ doneMessageText NOTIFY alertChanged)
  Q_PROPERTY(bool offersPoste READ offersPoste NOTIFY alertChanged)

 public:
  using AlertViewModel::AlertViewModel;

  QVariant item() const;
  QString level() const;
  QString levelTagText() const;
  QString tileColor() const;
  QString glyphColor() const;
  QString header() const;
  QString metaLine() const;
  QString headline() const;
  QString explanation() const;
  QVariantList facts() const;
  QString groupNote() const;
  QString footerNote() const;
  // The alert's detail text of a key ("remove_howto"), empty when absent.
  Q_INVOKABLE QString detailValue(const QString& key) const;
  bool isOpen() const;
  bool decisionsEnabled() const;
  bool offersStopValue() const { return alert_ && offersStop(*alert_); }
  // "approve", "watch", "stop", or empty while no decision runs.
  QString busy() const { return busy_; }
  QVariant error() const { return error_ ? QVariant(*error_) : QVariant(); }
  QString statusLabel() const;
  QString statusColor() const;
  QString doneMessageText() const;
  bool offersPoste() const;

  // One decision ("approve", "watch", "stop") on the alert shown; the window stays open on
  // the outcome.
  Q_INVOKABLE void perform(const QString& action);
  // "Mon poste" on the category of the alert's item.
  Q_INVOKABLE void openPoste();

  // The present moment for the day in the meta line.
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

 private:
  const Item* firstItem() const;

  QString busy_;
  std::optional<QString> error_;
};

}  // namespace corvane::app
