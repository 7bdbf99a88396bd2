#pragma once

#include <QCoreApplication>
#include <string>

namespace corvane::app {

// The owner's texts are French in the code and go through Qt's translation lookup with the
// French text as key; without a translation the text comes back unchanged. (Inside a QObject's
// own functions a plain tr() is QObject::tr, which looks the text up under the class's name.)
inline QString localized(const char* french) {
  return QCoreApplication::translate("Corvane", french);
}
inline QString tr(const char* french) { return localized(french); }
inline std::string L(const char* french) { return localized(french).toStdString(); }

// The text with its first character upper-cased; that character may be a multi-byte letter.
inline std::string upperFirst(const std::string& s) {
  QString q = QString::fromStdString(s);
  if (!q.isEmpty()) q[0] = q[0].toUpper();
  return q.toStdString();
}

}  // namespace corvane::app
