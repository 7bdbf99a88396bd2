#include "Corvane/core/typography.h"

#include <QStringList>
#include <array>

namespace corvane::app {

namespace {

constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kWordJoiner(0x2060);
// A last word this short is kept with the one before it.
constexpr int kShortLastWord = 6;

bool isSpace(QChar c) { return c == u' ' || c == kNoBreakSpace; }

// The pronouns an imperative takes after a hyphen.
bool pronounAt(const QString& s, qsizetype at) {
  static const std::array<QString, 11> pronouns = {"le",  "la",   "les",  "lui", "leur", "moi",
                                                   "toi", "nous", "vous", "y",   "en"};
  for (const QString& p : pronouns) {
    if (s.mid(at, p.size()).compare(p, Qt::CaseInsensitive) != 0) continue;
    const qsizetype end = at + p.size();
    if (end == s.size() || !s[end].isLetter()) return true;
  }
  return false;
}

}  // namespace

QString frenchTypography(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const QChar prev = i > 0 ? text[i - 1] : QChar();
    const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
    if (c == u' ' && (prev == u'«' || next == u'»' || next == u':' || next == u';' ||
                      next == u'?' || next == u'!')) {
      out += kNoBreakSpace;
      continue;
    }
    out += c;
    if (c == u'-' && prev.isLetter() && pronounAt(text, i + 1)) out += kWordJoiner;
    // A path's first slash: at the start or after a space, with the path going on.
    if (c == u'/' && (i == 0 || isSpace(prev) || prev == u'«' || prev == u'(') && !next.isNull() &&
        !next.isSpace() && next != u'/' && next != kWordJoiner)
      out += kWordJoiner;
  }
  // The last word of each paragraph.
  QStringList paragraphs = out.split(u'\n');
  for (QString& p : paragraphs) {
    qsizetype end = p.size();
    while (end > 0 && p[end - 1].isSpace()) --end;
    if (end == 0) continue;
    qsizetype space = end - 1;
    while (space >= 0 && !isSpace(p[space])) --space;
    // Bound already, one word only, or a long last word: nothing to do.
    if (space <= 0 || p[space] == kNoBreakSpace || end - space - 1 > kShortLastWord ||
        p.left(space).trimmed().isEmpty())
      continue;
    p[space] = kNoBreakSpace;
  }
  return paragraphs.join(u'\n');
}

}  // namespace corvane::app
