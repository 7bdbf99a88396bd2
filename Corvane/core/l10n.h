#pragma once

#include <QCoreApplication>
#include <string>

namespace corvane::app {

// The owner's texts are French in the code and go through Qt's translation lookup with the
// French text as key; without a translation the text comes back unchanged.
inline std::string L(const char* french) {
  return QCoreApplication::translate("Corvane", french).toStdString();
}

}  // namespace corvane::app
