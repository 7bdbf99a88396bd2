#pragma once

// "Mon poste"'s logic: the section shown (a category, the quarantine or the journal), its
// load (the latest one wins), the filter, the folded reference rows, the sidebar's badges, the
// footer, and the rows of the inventory and journal tables ready to draw.
#include <QtQml/qqmlregistration.h>

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

#include "Corvane/core/models.h"
#include "Corvane/ui/view_model.h"

namespace corvane::app {

// The filter as the owner typed it, blanks around removed and in lower case; empty keeps all.
std::string filterQuery(std::string_view typed);
bool entryMatches(const InventoryEntry& e, const std::string& query);
bool alertMatches(const Alert& a, const std::string& query);

class PosteModel : public ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
  Q_PROPERTY(bool showReference READ showReference NOTIFY changed)
  Q_PROPERTY(bool isJournal READ isJournal NOTIFY sectionChanged)
  // Each {section, title, badge, badgeColor}, the categories in display order.
  Q_PROPERTY(QVariantList sidebar READ sidebar NOTIFY sidebarChanged)
  Q_PROPERTY(QString quarantineBadge READ quarantineBadge NOTIFY changed)
  Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY changed)
  Q_PROPERTY(QString sectionSubtitle READ sectionSubtitle NOTIFY changed)
  Q_PROPERTY(QString baselineLine READ baselineLine NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // The spinner while a first load runs; the error once nothing is loading in its place.
  Q_PROPERTY(bool spinnerShown READ spinnerShown NOTIFY changed)
  Q_PROPERTY(QVariant shownError READ shownError NOTIFY changed)
  // The inventory table: entry rows {key, name, subtitle, signer, since, state, stateLabel,
  // pillColor, pillBorder, pending, alertID} and, while the reference is folded, one row
  // {summary: true, line, signer}.
  Q_PROPERTY(QVariantList inventoryRows READ inventoryRows NOTIFY inventoryRowsChanged)
  // The journal: each alert as the store carries it, with {levelColor, levelSoft, ruleText,
  // when, statusLabel, statusColor}.
  Q_PROPERTY(QVariantList journalRows READ journalRows NOTIFY journalRowsChanged)

 public:
  explicit PosteModel(QObject* parent = nullptr);

  QString section() const { return section_; }
  void setSection(const QString& section);
  QString filter() const { return filter_; }
  void setFilter(const QString& filter);
  bool showReference() const { return showReference_; }
  bool isJournal() const { return section_ == "journal"; }
  QVariantList sidebar() const { return sidebar_; }
  QString quarantineBadge() const;
  QString sectionTitle() const;
  QString sectionSubtitle() const;
  QString baselineLine() const;
  QString versionText() const;
  bool loading() const { return loading_; }
  bool spinnerShown() const;
  QVariant shownError() const;
  QVariantList inventoryRows() const { return inventoryRows_; }
  QVariantList journalRows() const { return journalRows_; }

  const std::vector<InventoryEntry>& entries() const { return entries_; }
  const std::vector<Alert>& journal() const { return journal_; }

  // The folded reference rows open.
  Q_INVOKABLE void unfold();
  Q_INVOKABLE void restore(const QString& key);
  Q_INVOKABLE void openAlert(const QString& id);

 signals:
  void sectionChanged();
  void sidebarChanged();
  void inventoryRowsChanged();
  void journalRowsChanged();

 protected:
  void shown() override;

 private:
  void refreshLists();
  QVariantList computeSidebar() const;
  QVariantList computeInventoryRows() const;
  QVariantList computeJournalRows() const;
  void load();
  void takePending();
  // The quarantined entries of the categories from the index on, gathered in turn.
  void loadQuarantine(int ticket, size_t index, std::vector<InventoryEntry> gathered);
  void failed(int ticket, const std::string& message);
  bool current(int ticket, const QString& section) const;

  QString section_ = "startup";
  QString filter_;
  bool showReference_ = false;
  std::vector<InventoryEntry> entries_;
  std::vector<Alert> journal_;
  bool loading_ = false;
  std::optional<QString> error_;
  LoadTicket loads_;
  QVariantList sidebar_;
  QVariantList inventoryRows_;
  QVariantList journalRows_;
};

}  // namespace corvane::app
