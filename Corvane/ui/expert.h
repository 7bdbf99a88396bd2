#pragma once

// The logic of the expert presentation's views (the panel, the alert window, "Mon poste" and
// its tables) that is more than a binding: orders, the removal commands, the notes of an
// alert. Plain functions on the app's records, and the QML singleton Expert over them; also
// PosteSelection, the section "Mon poste" shows next.
#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariant>
#include <string>
#include <vector>

#include "Corvane/core/models.h"

class QQmlEngine;
class QJSEngine;

namespace corvane::app {

// Stable: by level (alarm, alert, summary), then the later `at` first.
void sortBySeverity(std::vector<Alert>& alerts);
// Stable: the later `at` first.
void sortByTimeDescending(std::vector<Alert>& alerts);
// By state (pending, quarantined, watch, approved, baseline, reference), then by name in the
// Finder's order (runs of digits by value).
bool rowPrecedes(const InventoryEntry& a, const InventoryEntry& b);
void sortEntries(std::vector<InventoryEntry>& entries);

// The terminal lines that remove a launch item by hand, each value quoted for the shell.
std::vector<std::string> removalCommands(const Item& item);
// The value between double quotes with \ " $ ` escaped.
std::string doubleQuoted(std::string_view value);
// 16 characters or fewer whole; otherwise the first 6, "…" and the last 8.
std::string shortFingerprint(std::string_view sha256);
// The note on changes that arrived together; empty when there is none.
std::string groupNote(const Alert& alert);
std::string footerNote(const Alert& alert);
// The folded reference row: its first line and its signer cell.
std::string referenceSummaryLine(const std::vector<InventoryEntry>& reference);
std::string referenceSummarySigner(const std::vector<InventoryEntry>& reference);

class Expert : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // Lists of alerts or entries as the store's properties carry them.
  Q_INVOKABLE QVariantList sortBySeverity(const QVariant& alerts) const;
  Q_INVOKABLE QVariantList sortByTimeDescending(const QVariant& alerts) const;
  Q_INVOKABLE QVariantList sortEntries(const QVariant& entries) const;
  Q_INVOKABLE QStringList removalCommands(const QVariant& item) const;
  Q_INVOKABLE QString shortFingerprint(const QString& sha256) const;
  Q_INVOKABLE QString groupNote(const QVariant& alert) const;
  Q_INVOKABLE QString footerNote(const QVariant& alert) const;
  Q_INVOKABLE QString referenceSummaryLine(const QVariant& entries) const;
  Q_INVOKABLE QString referenceSummarySigner(const QVariant& entries) const;
};

// The section "Mon poste" shows next: a category's text, "quarantine" or "journal"; empty
// for none. One instance for the whole run; the window takes the section out when shown.
class PosteSelection : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString pending READ pending WRITE setPending NOTIFY pendingChanged)

 public:
  static PosteSelection& shared();
  static PosteSelection* create(QQmlEngine*, QJSEngine*);

  QString pending() const { return pending_; }
  void setPending(const QString& section);
  // The pending section, which becomes none.
  Q_INVOKABLE QString take();

 signals:
  void pendingChanged();

 private:
  // Private, so that QML takes the shared instance through create().
  PosteSelection() = default;
  QString pending_;
};

}  // namespace corvane::app
