#pragma once

// MonMacModel: everything the "Mon Mac" window shows, worked out in C++ from the store each
// time the store publishes a change: the ten domains worst first with their texts, the header
// and donut sentences, the finding cards in findings order, and the start-up groups. It also
// loads the start-up inventory again whenever a scan or a decision may have changed it (the
// latest load wins; a failed one keeps the previous list) and carries out the cards' answers.
#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

#include "Corvane/core/app_store.h"
#include "Corvane/core/monmac.h"
#include "Corvane/core/remedies.h"
#include "Corvane/ui/view_model.h"

namespace corvane::app {

// A list for a Repeater whose rows keep their identity by a key: setting a new list removes,
// moves, inserts and updates rows instead of resetting, so a row's view lives as long as its
// key stays in the list, and so does the row's own state: whether an answer runs and the last
// failure. Roles: "record", "key", "cardBusy", "cardError" (null for none).
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  explicit KeyedListModel(QString keyField, QObject* parent = nullptr)
      : QAbstractListModel(parent), keyField_(std::move(keyField)) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }
  const QVariantList& rows() const { return rows_; }
  void setRows(const QVariantList& rows);
  // The row's state; nothing for a key not in the list.
  void setState(const QString& key, bool busy, const QVariant& error);
  bool busy(const QString& key) const { return state_.value(key).busy; }
  QVariant error(const QString& key) const { return state_.value(key).error; }

 signals:
  void countChanged();

 private:
  struct State {
    bool busy = false;
    QVariant error;
  };
  QString key(const QVariant& row) const { return row.toMap().value(keyField_).toString(); }
  QString keyField_;
  QVariantList rows_;
  QHash<QString, State> state_;
};

class MonMacModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
  Q_PROPERTY(bool showAll READ showAll WRITE setShowAll NOTIFY showAllChanged)
  Q_PROPERTY(QVariantList startup READ startupValue NOTIFY startupChanged)
  Q_PROPERTY(QVariantList domains READ domains NOTIFY changed)
  Q_PROPERTY(int normals READ normals NOTIFY changed)
  Q_PROPERTY(int checks READ checks NOTIFY changed)
  Q_PROPERTY(int dangers READ dangers NOTIFY changed)
  Q_PROPERTY(QString overall READ overallWord NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(QString centreTitle READ centreTitle NOTIFY changed)
  Q_PROPERTY(QString centreLine READ centreLine NOTIFY changed)
  Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
  Q_PROPERTY(QString freshness READ freshness NOTIFY freshnessChanged)
  Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
  Q_PROPERTY(bool scanEnabled READ scanEnabled NOTIFY changed)
  Q_PROPERTY(QVariantList findings READ findings NOTIFY changed)
  // The findings for the cards, kept by alert id.
  Q_PROPERTY(QObject* findingCards READ findingCards CONSTANT)
  Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
  Q_PROPERTY(QVariantList shownGroups READ shownGroups NOTIFY groupsChanged)
  Q_PROPERTY(QString toggleText READ toggleText NOTIFY groupsChanged)

 public:
  explicit MonMacModel(QObject* parent = nullptr);

  QObject* store() const { return store_; }
  void setStore(QObject* store);
  bool showAll() const { return showAll_; }
  void setShowAll(bool on);

  QVariantList startupValue() const;
  QVariantList domains() const;
  int normals() const { return count(Verdict::normal); }
  int checks() const { return count(Verdict::check); }
  int dangers() const { return count(Verdict::danger); }
  QString overallWord() const;
  QString summary() const;
  QString centreTitle() const;
  QString centreLine() const;
  QString accessibleLabel() const;
  QString freshness() const;
  bool scanning() const;
  bool scanEnabled() const;
  QVariantList findings() const;
  QObject* findingCards() { return &findingCards_; }
  QVariantList groups() const;
  QVariantList shownGroups() const;
  QString toggleText() const;

  const std::vector<InventoryEntry>& startup() const { return startup_; }
  const std::vector<StartupGroup>& startupGroupList() const { return groups_; }

  // The category under a point of the donut's square, or "" in the hole or outside the ring.
  Q_INVOKABLE QString segmentAt(double side, double x, double y) const;
  // A card's answer ("stop", "approve"): the card is busy at once and its last failure is
  // cleared; when the answer ends, the card, if it is still there, is no longer busy and, on
  // failure, shows "Ça n'a pas marché : …".
  Q_INVOKABLE void act(const QString& alertID, const QString& action);
  // The card's remedy carried out through the engine's workspace; it runs as act does.
  Q_INVOKABLE void performFix(const QString& alertID);
  Q_INVOKABLE void scanNow();
  // Writes the expert default at once, then switches on the next turn and opens "Mon poste".
  Q_INVOKABLE void switchToExpert();

  // The present moment for the freshness line.
  std::function<Date()> clock = [] { return QDateTime::currentDateTimeUtc(); };

 signals:
  void storeChanged();
  void showAllChanged();
  void startupChanged();
  void changed();
  void freshnessChanged();
  void groupsChanged();

 private:
  AppStore* appStore() const;
  int count(Verdict v) const;
  void storeMoved();
  void statusMoved();
  void loadStartup();
  void regroup();
  std::optional<Alert> openAlert(const QString& id) const;
  void finish(const QString& alertID, const corvane::Status& status);

  QPointer<QObject> store_;
  bool showAll_ = false;
  std::vector<InventoryEntry> startup_;
  std::vector<StartupGroup> groups_;
  std::vector<DomainStatus> domains_;  // in display order
  // What the start-up list was last asked for; none: never asked.
  struct LoadKey {
    std::optional<Date> lastScan;
    std::optional<CategoryCount> startup;
    int64_t quarantined = 0;
    bool operator==(const LoadKey&) const = default;
  };
  std::optional<LoadKey> loadedFor_;
  // Only the latest load may land: a newer last scan replaces one still under way.
  LoadTicket loads_;
  QTimer tick_;
  KeyedListModel findingCards_{"id"};
};

}  // namespace corvane::app
