#include "Corvane/core/defaults.h"

#include <QStringList>

namespace corvane::app {

SettingsDefaults::SettingsDefaults()
    : settings_(std::make_unique<QSettings>("dev.pelmor.corvane", "Corvane")) {}

SettingsDefaults::SettingsDefaults(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

std::optional<std::vector<std::string>> SettingsDefaults::stringList(const std::string& key) {
  QVariant v = settings_->value(QString::fromStdString(key));
  if (!v.isValid()) return std::nullopt;
  // A settings file gives a one-element list back as a plain text.
  if (v.typeId() != QMetaType::QStringList && v.typeId() != QMetaType::QString &&
      v.typeId() != QMetaType::QVariantList) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  if (v.typeId() == QMetaType::QVariantList) {
    for (const QVariant& e : v.toList()) {
      if (e.typeId() != QMetaType::QString) return std::nullopt;
      out.push_back(e.toString().toStdString());
    }
    return out;
  }
  for (const QString& s : v.toStringList()) out.push_back(s.toStdString());
  return out;
}

void SettingsDefaults::setStringList(const std::string& key, const std::vector<std::string>& v) {
  QStringList list;
  for (const auto& s : v) list << QString::fromStdString(s);
  settings_->setValue(QString::fromStdString(key), list);
  settings_->sync();
}

std::optional<std::string> SettingsDefaults::string(const std::string& key) {
  QVariant v = settings_->value(QString::fromStdString(key));
  if (!v.isValid() || v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString().toStdString();
}

void SettingsDefaults::setString(const std::string& key, const std::string& v) {
  settings_->setValue(QString::fromStdString(key), QString::fromStdString(v));
  settings_->sync();
}

bool SettingsDefaults::boolean(const std::string& key) {
  return settings_->value(QString::fromStdString(key), false).toBool();
}

void SettingsDefaults::setBoolean(const std::string& key, bool v) {
  settings_->setValue(QString::fromStdString(key), v);
  settings_->sync();
}

}  // namespace corvane::app
