/*
 * Keeps settings in two maps, with the persistent one laid over the registered one, and saves the
 * persistent one as a JSON object. Reads go through object(), which picks the layer, and the typed
 * getters then convert what it returns. A mutation takes the effective value first, changes a map,
 * schedules a write if the persistent layer changed, and signals only if the effective value
 * differs afterwards. The dirty_ flag links changes to synchronize(), which may run from the event
 * loop, a direct call or the destructor.
 */
#include "platform/settings/defaults_store.h"

#include <QMetaObject>

#include <cmath>
#include <limits>
#include <system_error>

#include "platform/core/standard_paths.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"
#include "platform/log/logger.h"

namespace platform {
namespace {

const log::Logger& logger() {
  static const log::Logger instance("Defaults");
  return instance;
}

// Requires "$date" to be the only key, so {"$date": 5, "x": 1} stays an ordinary dictionary. The
// contains() test must precede the lookup, since operator[] on a const object requires the key to
// exist.
bool isDateValue(const json::Json& value) {
  return value.is_object() && value.size() == 1 && value.contains("$date") && value["$date"].is_number();
}

}  // namespace

DefaultsStore::DefaultsStore(std::filesystem::path file, QObject* parent)
    : QObject(parent), file_(std::move(file)) {
  load();
}

DefaultsStore::~DefaultsStore() {
  // Qt drops queued calls to a destroyed object, so a write still waiting for the event loop has
  // to happen here.
  if (dirty_) synchronize();
}

std::filesystem::path DefaultsStore::standardFile() {
  return StandardPaths::configHome() / "OstrelRecorder" / "defaults.json";
}

void DefaultsStore::load() {
  if (file_.empty()) return;
  auto bytes = fs::AtomicFile::read(file_);
  if (!bytes) return;  // no file yet
  auto document = json::parseDocument(*bytes);
  if (!document || !document->is_object()) {
    // Keep the unreadable file for inspection instead of overwriting it with defaults.
    std::error_code ignored;
    auto aside = file_;
    aside += ".unreadable";
    std::filesystem::rename(file_, aside, ignored);
    logger().error("defaults file unreadable, moved aside to " + aside.string());
    // The store then starts with no persistent values, and the next write creates a new file under
    // the original name.
    return;
  }
  for (auto it = document->begin(); it != document->end(); ++it) persistent_[it.key()] = it.value();
}

// Merges into earlier registrations: keys not named here keep their defaults. A key with a
// persistent value emits nothing, because its effective value stays the same.
void DefaultsStore::registerDefaults(const std::map<std::string, Value>& defaults) {
  for (const auto& [key, value] : defaults) {
    auto before = object(key);
    registered_[key] = value;
    notifyIfChanged(key, before);
  }
}

std::optional<DefaultsStore::Value> DefaultsStore::object(const std::string& key) const {
  if (auto it = persistent_.find(key); it != persistent_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

// Tells a stored value from a registered default, even when the two are equal.
bool DefaultsStore::hasPersistentValue(const std::string& key) const { return persistent_.count(key) > 0; }

bool DefaultsStore::boolForKey(const std::string& key) const {
  auto value = object(key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // The match is exact: "Yes" and "2" read as false, although the number 2 reads as true.
    return text == "YES" || text == "yes" || text == "true" || text == "TRUE" || text == "1";
  }
  return false;
}

long long DefaultsStore::integerForKey(const std::string& key) const {
  auto value = object(key);
  if (!value) return 0;
  if (value->is_number_integer()) return value->get<long long>();
  if (value->is_number_float()) {
    // Saturated at the ends of the range: beyond them the conversion is undefined.
    const double d = value->get<double>();
    if (!std::isfinite(d)) return 0;
    // As a double this literal rounds up to 2^63, one past the largest long long. The test
    // therefore has to be >=, and the largest double below it still converts exactly.
    if (d >= 9223372036854775807.0) return std::numeric_limits<long long>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
  }
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_string()) {
    try {
      // Parses a leading number, so "42px" gives 42. Text without one, such as "abc", or a number
      // out of range throws and reads as 0.
      return std::stoll(value->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

double DefaultsStore::doubleForKey(const std::string& key) const {
  auto value = object(key);
  if (!value) return 0;
  if (value->is_number()) return value->get<double>();
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_string()) {
    try {
      return std::stod(value->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

std::optional<std::string> DefaultsStore::stringForKey(const std::string& key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) return std::to_string(value->get<long long>());
  if (value->is_number_float()) return json::numberText(value->get<double>());
  // Booleans, arrays, objects and null have no string form here.
  return std::nullopt;
}

std::optional<Date> DefaultsStore::dateForKey(const std::string& key) const {
  auto value = object(key);
  if (!value || !isDateValue(*value)) return std::nullopt;
  return Date::fromReferenceSeconds((*value)["$date"].get<double>());
}

std::optional<DefaultsStore::Value> DefaultsStore::arrayForKey(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->is_array()) return std::nullopt;
  return value;
}

std::optional<DefaultsStore::Value> DefaultsStore::dictionaryForKey(const std::string& key) const {
  auto value = object(key);
  // A stored date is also a JSON object, so it is excluded here and is readable through
  // dateForKey() instead.
  if (!value || !value->is_object() || isDateValue(*value)) return std::nullopt;
  return value;
}

void DefaultsStore::set(const std::string& key, Value value) {
  // Null means removal, so setting it uncovers the registered default, if there is one.
  if (value.is_null()) {
    removeObject(key);
    return;
  }
  auto before = object(key);
  auto existing = persistent_.find(key);
  // Compares with the persistent layer alone. Setting a value equal to the registered default is
  // still stored and written, but causes no signal.
  if (existing != persistent_.end() && existing->second == value) return;
  persistent_[key] = std::move(value);
  scheduleWrite();
  notifyIfChanged(key, before);
}

void DefaultsStore::setDate(const std::string& key, Date value) {
  set(key, Value{{"$date", value.referenceSeconds()}});
}

void DefaultsStore::removeObject(const std::string& key) {
  auto before = object(key);
  // With nothing erased, the file is already right and no write is scheduled.
  if (persistent_.erase(key) == 0) return;
  scheduleWrite();
  notifyIfChanged(key, before);
}

void DefaultsStore::notifyIfChanged(const std::string& key, const std::optional<Value>& before) {
  // Callers update the maps first, so a directly connected slot that reads the key sees the new
  // value.
  if (object(key) != before) Q_EMIT changed(QString::fromStdString(key));
}

void DefaultsStore::scheduleWrite() {
  dirty_ = true;
  // Three changes in one turn of the loop queue a single write, which saves the state left by the
  // last of them.
  if (file_.empty() || writeScheduled_) return;
  writeScheduled_ = true;
  QMetaObject::invokeMethod(this, [this] {
    // Cleared before writing, so that a later change can queue another attempt even if this one
    // fails.
    writeScheduled_ = false;
    synchronize();
  }, Qt::QueuedConnection);
}

bool DefaultsStore::synchronize() {
  if (file_.empty()) {
    dirty_ = false;
    return true;
  }
  if (!dirty_) return true;
  json::Json document = json::Json::object();
  for (const auto& [key, value] : persistent_) document[key] = value;
  auto text = json::JsonWriter().write(document);
  if (!text) {
    logger().error("defaults not written: " + text.error().message);
    return false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  auto written = fs::AtomicFile::write(file_, *text);
  if (!written) {
    logger().error("defaults not written: " + written.error().description());
    // dirty_ stays set on failure, so the next synchronize() or the destructor tries again.
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace platform
