#pragma once

// The app's user defaults ("notifiedAlertIDs", "socketPath", "expertMode"): QSettings on
// every platform (the user defaults database on Apple), an in-memory twin for tests.
#include <QSettings>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // None when absent or not a list of texts.
  virtual std::optional<std::vector<std::string>> stringList(const std::string& key) = 0;
  virtual void setStringList(const std::string& key, const std::vector<std::string>& v) = 0;
  virtual std::optional<std::string> string(const std::string& key) = 0;
  virtual void setString(const std::string& key, const std::string& v) = 0;
  virtual bool boolean(const std::string& key) = 0;  // false when absent
  virtual void setBoolean(const std::string& key, bool v) = 0;
};

class SettingsDefaults : public UserDefaults {
 public:
  // The app's own settings; a file path gives a settings file of its own (tests).
  SettingsDefaults();
  explicit SettingsDefaults(const QString& iniPath);

  std::optional<std::vector<std::string>> stringList(const std::string& key) override;
  void setStringList(const std::string& key, const std::vector<std::string>& v) override;
  std::optional<std::string> string(const std::string& key) override;
  void setString(const std::string& key, const std::string& v) override;
  bool boolean(const std::string& key) override;
  void setBoolean(const std::string& key, bool v) override;

 private:
  std::unique_ptr<QSettings> settings_;
};

class FakeDefaults : public UserDefaults {
 public:
  std::map<std::string, std::vector<std::string>> lists;
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> bools;

  std::optional<std::vector<std::string>> stringList(const std::string& key) override {
    auto it = lists.find(key);
    if (it == lists.end()) return std::nullopt;
    return it->second;
  }
  void setStringList(const std::string& key, const std::vector<std::string>& v) override {
    lists[key] = v;
  }
  std::optional<std::string> string(const std::string& key) override {
    auto it = texts.find(key);
    if (it == texts.end()) return std::nullopt;
    return it->second;
  }
  void setString(const std::string& key, const std::string& v) override { texts[key] = v; }
  bool boolean(const std::string& key) override { return bools.count(key) && bools[key]; }
  void setBoolean(const std::string& key, bool v) override { bools[key] = v; }
};

}  // namespace corvane::app
