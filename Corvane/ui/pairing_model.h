#pragma once

// The phone pairing block's logic: asks the daemon for a one-time code (which it gets from the
// hub), and shows it in two groups of four with its expiry.
#include <optional>

#include "Corvane/ui/view_model.h"

namespace corvane::app {

class PairingModel : public ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
  Q_PROPERTY(QString codeText READ codeText NOTIFY changed)
  Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)  // empty: no expiry
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QVariant error READ error NOTIFY changed)
  Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
  Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
  Q_PROPERTY(bool alreadyLinked READ alreadyLinked NOTIFY changed)

 public:
  using ViewModel::ViewModel;

  // Eight characters (as the user counts them) as two groups of four; any other length as is.
  static QString groupedCode(const QString& code);
  // "Valable jusqu'au …, une seule fois." with the date in the app's French form.
  static QString expiryLine(const Date& expiresAt);

  bool hasCode() const { return code_.has_value(); }
  QString codeText() const;
  QString expiryText() const;
  bool loading() const { return loading_; }
  QVariant error() const { return optionalText(error_); }
  QString buttonLabel() const;
  bool buttonEnabled() const { return !loading_ && connected(); }
  bool alreadyLinked() const;

  Q_INVOKABLE void startPairing();

 private:
  std::optional<PairCode> code_;
  bool loading_ = false;
  std::optional<std::string> error_;
};

}  // namespace corvane::app
