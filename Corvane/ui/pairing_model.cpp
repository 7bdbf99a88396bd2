/*
 * Obtains a pairing code from the daemon and formats it, with its expiry, for display.
 * startPairing() requests the code, then reloads the store's channels before publishing it, so
 * loading_ covers both steps. The text getters read code_, and return an empty string or the
 * first-time label while there is none.
 */
#include "Corvane/ui/pairing_model.h"

#include <QLocale>
#include <QPointer>
#include <QTextBoundaryFinder>

namespace corvane::app {

QString PairingModel::groupedCode(const QString& code) {
  std::vector<qsizetype> starts;  // where each user-visible character begins
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, code);
  // Offsets are UTF-16 units, not characters. The size test drops the boundary at the end of the
  // text, and -1 ends the loop.
  for (qsizetype at = f.position(); at >= 0 && at < code.size(); at = f.toNextBoundary())
    starts.push_back(at);
  // Only eight characters are split: "ABCD1234" has starts[4] = 4 and becomes "ABCD 1234", while a
  // code of any other length is returned unchanged.
  if (starts.size() != 8) return code;
  return code.left(starts[4]) + " " + code.mid(starts[4]);
}

QString PairingModel::expiryLine(const Date& expiresAt) {
  const QLocale fr(QLocale::French, QLocale::France);
  const QDateTime local = expiresAt.toLocalTime();
  const QString when = fr.toString(local.date(), "d MMM yyyy") + " " +
                       fr.toString(local.time(), QLocale::ShortFormat);
  return tr("Valable jusqu'au %@, une seule fois.").replace("%@", when);
}

QString PairingModel::codeText() const {
  return code_ ? groupedCode(QString::fromStdString(code_->code)) : QString();
}

QString PairingModel::expiryText() const {
  return code_ && code_->expiresAt ? expiryLine(*code_->expiresAt) : QString();
}

QString PairingModel::buttonLabel() const {
  return code_ ? tr("Nouveau code") : tr("Relier mon téléphone");
}

bool PairingModel::alreadyLinked() const {
  // A code on screen takes precedence, so enabling the hub channel doesn't replace it with the
  // linked state.
  if (code_ || !store() || !store()->channels()) return false;
  const auto& enabled = store()->channels()->enabled;
  auto it = enabled.find("hub");
  return it != enabled.end() && it->second;
}

void PairingModel::startPairing() {
  if (!buttonEnabled()) return;
  loading_ = true;
  error_.reset();
  emit changed();
  QPointer<PairingModel> self(this);
  store()->daemon().request<PairCode>("pair_code", std::nullopt, 60, [self](Result<PairCode> r) {
    if (!self) return;
    if (!r) {
      // An earlier code_ is kept on failure, so the error can appear beside it.
      self->error_ = r.error().text;
      self->loading_ = false;
      emit self->changed();
      return;
    }
    auto done = [self, code = std::move(*r)] {
      if (!self) return;
      self->code_ = code;
      self->loading_ = false;
      emit self->changed();
    };
    if (self->store())
      self->store()->loadChannels(done);
    else
      done();
  });
}

}  // namespace corvane::app
