#pragma once

// The base of the windows' logic objects: made by a view's QML, it finds the services of its
// engine once the view is complete, follows the store's published state (one change signal
// for every derived property) and starts its on-display work. Outside an installed engine it
// stays inert and shows its initial state.
#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>

#include "Corvane/core/l10n.h"
#include "Corvane/ui/app_context.h"

namespace corvane::app {

class ViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ANONYMOUS

 public:
  using QObject::QObject;
  void classBegin() override {}
  // Attaches the engine's services unless a caller attached some first.
  void componentComplete() override;

  // Sets the services by hand (tests of the logic without a view); runs shown() when there
  // are services.
  void attach(ViewServices* services);

 signals:
  void changed();

 protected:
  // The view is shown: the on-display reads start here. Services are set; the store may be
  // missing.
  virtual void shown() {}
  AppStore* store() const { return services_ ? services_->store : nullptr; }
  bool connected() const;
  // The app runs from a copy outside the Applications folder (never so in demo mode).
  bool wrongCopy() const;
  ViewServices* services_ = nullptr;
};

// Tickets for loads that may overlap: only the last one handed out is current, so a newer
// load replaces one still under way.
class LoadTicket {
 public:
  int next() { return ++last_; }
  bool current(int ticket) const { return ticket == last_; }

 private:
  int last_ = 0;
};

// Puts next in slot when it differs; true then. A view rebuilds every row of a list it is
// handed again, so models hand a list out again only when it changed.
bool replaceIfChanged(QVariantList& slot, QVariantList next);

// The "%lld" placeholders of a text filled in order with plain decimal digits.
QString fillNumbers(QString text, std::initializer_list<long long> numbers);
// An optional text for the views: null when absent.
QVariant optionalText(const std::optional<std::string>& text);

}  // namespace corvane::app
