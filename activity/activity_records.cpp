#include "activity/activity_records.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/json/json_dates.h"

namespace ostrel {

namespace json = platform::json;

namespace {

constexpr std::array<std::pair<ContentSource, const char*>, 3> kSources{{
    {ContentSource::ocr, "ocr"},
    {ContentSource::ax, "ax"},
    {ContentSource::none, "none"},
}};

constexpr std::array<std::pair<ContentFailureReason, const char*>, 13> kReasons{{
    {ContentFailureReason::noPermission, "no_permission"},
    {ContentFailureReason::noWindow, "no_window"},
    {ContentFailureReason::windowNotFound, "window_not_found"},
    {ContentFailureReason::enumerationTimeout, "enumeration_timeout"},
    {ContentFailureReason::enumerationError, "enumeration_error"},
    {ContentFailureReason::captureTimeout, "capture_timeout"},
    {ContentFailureReason::captureError, "capture_error"},
    {ContentFailureReason::ocrEmpty, "ocr_empty"},
    {ContentFailureReason::ocrEmptyUntitled, "ocr_empty_untitled"},
    {ContentFailureReason::ocrError, "ocr_error"},
    {ContentFailureReason::enrichInFlight, "enrich_in_flight"},
    {ContentFailureReason::idle, "idle"},
    {ContentFailureReason::unknown, "unknown"},
}};

json::DecodingError bad(const std::string& what) { return json::DecodingError{"activity day log: " + what}; }

// A present member of the wrong type is an error; a missing or null one is absent.
const json::Json* present(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool isInteger(const json::Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

platform::Result<std::string, json::DecodingError> requiredString(const json::Json& object, const char* key) {
  const json::Json* value = present(object, key);
  if (!value || !value->is_string()) return platform::fail(bad(std::string("missing or mistyped ") + key));
  return value->get<std::string>();
}

platform::Result<platform::Date, json::DecodingError> requiredDate(const json::Json& object, const char* key) {
  auto text = requiredString(object, key);
  if (!text) return platform::fail(text.error());
  auto date = parseActivityDate(*text);
  if (!date) return platform::fail(bad(std::string("malformed date ") + key));
  return *date;
}

// Reads an optional member into `into`; false when it is present but of the wrong form.
bool optionalDate(const json::Json& object, const char* key, std::optional<platform::Date>& into) {
  const json::Json* value = present(object, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  into = parseActivityDate(value->get<std::string>());
  return into.has_value();
}

bool optionalString(const json::Json& object, const char* key, std::optional<std::string>& into) {
  const json::Json* value = present(object, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  into = value->get<std::string>();
  return true;
}

bool integerOrZero(const json::Json& object, const char* key, std::int64_t& into) {
  const json::Json* value = present(object, key);
  if (!value) return true;
  if (!isInteger(*value)) return false;
  into = value->get<std::int64_t>();
  return true;
}

bool boolOrFalse(const json::Json& object, const char* key, bool& into) {
  const json::Json* value = present(object, key);
  if (!value) return true;
  if (!value->is_boolean()) return false;
  into = value->get<bool>();
  return true;
}

bool stringList(const json::Json& value, std::vector<std::string>& into) {
  if (!value.is_array()) return false;
  for (const json::Json& item : value) {
    if (!item.is_string()) return false;
    into.push_back(item.get<std::string>());
  }
  return true;
}

}  // namespace

const char* rawValue(ContentSource source) {
  for (const auto& [value, raw] : kSources) {
    if (value == source) return raw;
  }
  return "none";
}

std::optional<ContentSource> contentSourceFromRaw(const std::string& raw) {
  for (const auto& [value, text] : kSources) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

const char* rawValue(ContentFailureReason reason) {
  for (const auto& [value, raw] : kReasons) {
    if (value == reason) return raw;
  }
  return "unknown";
}

std::optional<ContentFailureReason> contentFailureReasonFromRaw(const std::string& raw) {
  for (const auto& [value, text] : kReasons) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

const char* caseName(ScreenRecordingPermissionStatus status) {
  switch (status) {
    case ScreenRecordingPermissionStatus::granted: return "granted";
    case ScreenRecordingPermissionStatus::denied: return "denied";
    case ScreenRecordingPermissionStatus::grantedButIneffective: return "grantedButIneffective";
  }
  return "denied";
}

std::string activityDateText(platform::Date date) { return json::iso8601(date); }

std::optional<platform::Date> parseActivityDate(const std::string& text) {
  // Only the UTC form with whole seconds that the store writes.
  if (text.size() != 20 || text.back() != 'Z') return std::nullopt;
  return json::parseIso8601(text, false);
}

json::Json ActivitySignals::toJson() const {
  return {{"urlDomains", urlDomains}, {"urlPaths", urlPaths}, {"filePaths", filePaths}, {"folders", folders}};
}

platform::Result<ActivitySignals, json::DecodingError> ActivitySignals::fromJson(const json::Json& object) {
  if (!object.is_object()) return platform::fail(bad("signals not an object"));
  ActivitySignals out;
  const std::pair<const char*, std::vector<std::string>*> lists[] = {
      {"urlDomains", &out.urlDomains}, {"urlPaths", &out.urlPaths}, {"filePaths", &out.filePaths},
      {"folders", &out.folders}};
  for (const auto& [key, into] : lists) {
    const json::Json* value = present(object, key);
    if (!value || !stringList(*value, *into)) return platform::fail(bad(std::string("signals lack ") + key));
  }
  return out;
}

std::string ActivityBlock::id() const {
  return json::swiftDescription(start.unixSeconds()) + "-" + app + "-" + title;
}

json::Json ActivityBlock::toJson() const {
  json::Json out = json::Json::object();
  out["start"] = activityDateText(start);
  out["end"] = activityDateText(end);
  out["app"] = app;
  out["bundleID"] = bundleID;
  out["title"] = title;
  if (content) out["content"] = *content;
  out["source"] = rawValue(source);
  out["hash"] = hash;
  if (signals) out["signals"] = signals->toJson();
  out["sampleHashes"] = sampleHashes;
  out["captures"] = captures;
  out["rawChars"] = rawChars;
  out["idle"] = idle;
  out["recording"] = recording;
  if (appVersion) out["appVersion"] = *appVersion;
  if (reason) out["reason"] = rawValue(*reason);
  return out;
}

platform::Result<ActivityBlock, json::DecodingError> ActivityBlock::fromJson(const json::Json& object) {
  if (!object.is_object()) return platform::fail(bad("block not an object"));
  ActivityBlock out;
  auto start = requiredDate(object, "start");
  if (!start) return platform::fail(start.error());
  auto end = requiredDate(object, "end");
  if (!end) return platform::fail(end.error());
  auto app = requiredString(object, "app");
  if (!app) return platform::fail(app.error());
  auto bundleID = requiredString(object, "bundleID");
  if (!bundleID) return platform::fail(bundleID.error());
  auto title = requiredString(object, "title");
  if (!title) return platform::fail(title.error());
  out.start = *start;
  out.end = *end;
  out.app = std::move(*app);
  out.bundleID = std::move(*bundleID);
  out.title = std::move(*title);
  if (!optionalString(object, "content", out.content)) return platform::fail(bad("content"));
  if (const json::Json* source = present(object, "source")) {
    auto value = source->is_string() ? contentSourceFromRaw(source->get<std::string>()) : std::nullopt;
    if (!value) return platform::fail(bad("unknown source"));
    out.source = *value;
  }
  if (const json::Json* hash = present(object, "hash")) {
    if (!hash->is_string()) return platform::fail(bad("hash"));
    out.hash = hash->get<std::string>();
  }
  if (const json::Json* signals = present(object, "signals")) {
    auto value = ActivitySignals::fromJson(*signals);
    if (!value) return platform::fail(value.error());
    out.signals = std::move(*value);
  }
  if (const json::Json* hashes = present(object, "sampleHashes")) {
    if (!stringList(*hashes, out.sampleHashes)) return platform::fail(bad("sampleHashes"));
  }
  if (!integerOrZero(object, "captures", out.captures) || !integerOrZero(object, "rawChars", out.rawChars)) {
    return platform::fail(bad("counters"));
  }
  if (!boolOrFalse(object, "idle", out.idle) || !boolOrFalse(object, "recording", out.recording)) {
    return platform::fail(bad("flags"));
  }
  if (!optionalString(object, "appVersion", out.appVersion)) return platform::fail(bad("appVersion"));
  // A reason this version does not know reads as absent rather than losing the day.
  if (const json::Json* reason = present(object, "reason"); reason && reason->is_string()) {
    out.reason = contentFailureReasonFromRaw(reason->get<std::string>());
  }
  return out;
}

json::Json ActivityDayMetrics::toJson() const {
  json::Json reasonsJson = json::Json::object();
  for (const auto& [key, count] : reasons) reasonsJson[key] = count;
  return {{"captures", captures}, {"ocrCaptures", ocrCaptures}, {"rawChars", rawChars}, {"reasons", reasonsJson}};
}

platform::Result<ActivityDayMetrics, json::DecodingError> ActivityDayMetrics::fromJson(const json::Json& object) {
  if (!object.is_object()) return platform::fail(bad("metrics not an object"));
  ActivityDayMetrics out;
  if (!integerOrZero(object, "captures", out.captures) || !integerOrZero(object, "ocrCaptures", out.ocrCaptures) ||
      !integerOrZero(object, "rawChars", out.rawChars)) {
    return platform::fail(bad("metrics counters"));
  }
  if (const json::Json* reasons = present(object, "reasons")) {
    if (!reasons->is_object()) return platform::fail(bad("reasons"));
    for (const auto& [key, value] : reasons->items()) {
      if (!isInteger(value)) return platform::fail(bad("reason count"));
      out.reasons[key] = value.get<std::int64_t>();
    }
  }
  return out;
}

json::Json ActivityDayLog::toJson() const {
  json::Json out = json::Json::object();
  out["date"] = date;
  out["timezone"] = timezone;
  json::Json list = json::Json::array();
  for (const ActivityBlock& block : blocks) list.push_back(block.toJson());
  out["blocks"] = std::move(list);
  if (lastUploadedAt) out["lastUploadedAt"] = activityDateText(*lastUploadedAt);
  if (lastAppendedAt) out["lastAppendedAt"] = activityDateText(*lastAppendedAt);
  if (metrics) out["metrics"] = metrics->toJson();
  if (environment) out["environment"] = environment->toJson();
  return out;
}

platform::Result<ActivityDayLog, json::DecodingError> ActivityDayLog::fromJson(const json::Json& object) {
  if (!object.is_object()) return platform::fail(bad("not an object"));
  ActivityDayLog out;
  auto date = requiredString(object, "date");
  if (!date) return platform::fail(date.error());
  auto timezone = requiredString(object, "timezone");
  if (!timezone) return platform::fail(timezone.error());
  out.date = std::move(*date);
  out.timezone = std::move(*timezone);
  const json::Json* blocks = present(object, "blocks");
  if (!blocks || !blocks->is_array()) return platform::fail(bad("blocks"));
  for (const json::Json& entry : *blocks) {
    auto block = ActivityBlock::fromJson(entry);
    if (!block) return platform::fail(block.error());
    out.blocks.push_back(std::move(*block));
  }
  if (!optionalDate(object, "lastUploadedAt", out.lastUploadedAt) ||
      !optionalDate(object, "lastAppendedAt", out.lastAppendedAt)) {
    return platform::fail(bad("malformed stamp"));
  }
  if (const json::Json* metrics = present(object, "metrics")) {
    auto value = ActivityDayMetrics::fromJson(*metrics);
    if (!value) return platform::fail(value.error());
    out.metrics = std::move(*value);
  }
  if (const json::Json* environment = present(object, "environment")) {
    auto value = ActivityEnvironmentSnapshot::fromJson(*environment);
    if (!value) return platform::fail(value.error());
    out.environment = std::move(*value);
  }
  return out;
}

}  // namespace ostrel
