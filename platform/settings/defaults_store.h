#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/core/date.h"
#include "platform/json/json_writer.h"

namespace platform {

// The typed user-defaults store. Two layers: registered defaults (in memory, never
// written) under the persistent values, which live in one JSON file and are written
// atomically, coalesced within one turn of the main loop. Dates are stored as
// {"$date": <seconds since 2001>}.
class DefaultsStore : public QObject {
  Q_OBJECT

 public:
  using Value = json::Json;

  // In memory only when `file` is empty.
  explicit DefaultsStore(std::filesystem::path file = {}, QObject* parent = nullptr);
  ~DefaultsStore() override;

  // $XDG_CONFIG_HOME/OstrelRecorder/defaults.json
  static std::filesystem::path standardFile();

  void registerDefaults(const std::map<std::string, Value>& defaults);

  std::optional<Value> object(const std::string& key) const;
  bool hasPersistentValue(const std::string& key) const;

  // Absent or unconvertible values read as false / 0 / nullopt, as the platform's do.
  bool boolForKey(const std::string& key) const;
  long long integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<Date> dateForKey(const std::string& key) const;
  std::optional<Value> arrayForKey(const std::string& key) const;
  std::optional<Value> dictionaryForKey(const std::string& key) const;

  void set(const std::string& key, Value value);
  void setBool(const std::string& key, bool value) { set(key, Value(value)); }
  void setInteger(const std::string& key, long long value) { set(key, Value(value)); }
  void setDouble(const std::string& key, double value) { set(key, Value(value)); }
  void setString(const std::string& key, const std::string& value) { set(key, Value(value)); }
  void setDate(const std::string& key, Date value);
  void removeObject(const std::string& key);

  // Writes pending changes now. Returns false when the file could not be written.
  bool synchronize();

 Q_SIGNALS:
  void changed(const QString& key);

 private:
  void load();
  void scheduleWrite();
  void notifyIfChanged(const std::string& key, const std::optional<Value>& before);

  std::filesystem::path file_;
  std::map<std::string, Value> registered_;
  std::map<std::string, Value> persistent_;
  bool dirty_ = false;
  bool writeScheduled_ = false;
};

}  // namespace platform
