/*
 * Builds live-recording reports and writes them in two JSON forms. The wire form picks its keys by
 * the report's kind and formats dates as text; the stored form ignores the kind, keeps dates as
 * numbers and can be read back by fromJson. Both take the kind's name from kindName, and reading
 * looks it up through the same function. A report is a plain value, so the factories fill only
 * what their kind needs and the other optionals stay empty.
 */
#include "backend/live_recording_report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "library/model/recording_meta.h"
#include "platform/json/json_writer.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  // Counts in years that begin in March, which puts the leap day last. For day 0, z is 719468, era
  // 4, doe 135080, yoe 369, doy 306 and mp 10, giving day 1 of month 1; January and February
  // belong to the next civil year, so 369 + 1600 + 1 = 1970.
  z += 719468;
  // Division truncates toward zero, so a negative z is shifted first to land in the era below.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Wire form only: an empty string counts as absent here, whereas `store` below keeps it.
void putText(Json& object, const char* key, const std::optional<std::string>& value) {
  if (value && !value->empty()) object[key] = *value;
}

void putDate(Json& object, const char* key, const std::optional<platform::Date>& value) {
  if (value) object[key] = iso8601Milliseconds(*value);
}

template <typename T>
void store(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// A plain number keeps the fraction of a millisecond that the wire text drops.
void storeDate(Json& object, const char* key, const std::optional<platform::Date>& value) {
  if (value) object[key] = value->referenceSeconds();
}

// Has three outcomes: a missing or null key succeeds with an empty optional, a string succeeds
// with its value, and any other type fails.
platform::Result<std::optional<std::string>, DecodingError> readText(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return platform::fail(DecodingError{std::string("report: ") + key});
  return std::optional<std::string>(it->get<std::string>());
}

platform::Result<std::optional<double>, DecodingError> readNumber(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<double>();
  if (!it->is_number()) return platform::fail(DecodingError{std::string("report: ") + key});
  return std::optional<double>(it->get<double>());
}

}  // namespace

// These names go into both the wire and the stored form. Changing one makes reports stored under
// the old name fail in fromJson as an unknown kind.
const char* kindName(LiveRecordingReport::Kind kind) {
  switch (kind) {
    case LiveRecordingReport::Kind::start: return "start";
    case LiveRecordingReport::Kind::heartbeat: return "heartbeat";
    case LiveRecordingReport::Kind::stop: return "stop";
    case LiveRecordingReport::Kind::merge: return "merge";
  }
  return "start";
}

std::optional<LiveRecordingReport::Kind> reportKindNamed(const std::string& name) {
  // A new kind must be added to this list as well as to kindName, or its stored reports can't be
  // read back.
  for (auto kind : {LiveRecordingReport::Kind::start, LiveRecordingReport::Kind::heartbeat,
                    LiveRecordingReport::Kind::stop, LiveRecordingReport::Kind::merge}) {
    if (name == kindName(kind)) return kind;
  }
  return std::nullopt;
}

// Rounds down at every split so that times before 1970 come out right. For -0.5 seconds,
// totalMillis is -500, seconds -1, millis 500, days -1 and secondOfDay 86399, which prints as
// 1969-12-31T23:59:59.500Z.
std::string iso8601Milliseconds(platform::Date date) {
  double unix = date.unixSeconds();
  auto totalMillis = static_cast<long long>(std::floor(unix * 1000.0 + 1e-6));
  long long seconds = totalMillis >= 0 ? totalMillis / 1000 : (totalMillis - 999) / 1000;
  int millis = static_cast<int>(totalMillis - seconds * 1000);
  long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  long long secondOfDay = seconds - days * 86400;
  int y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03dZ", y, m, d, secondOfDay / 3600,
                (secondOfDay / 60) % 60, secondOfDay % 60, millis);
  return buffer;
}

LiveRecordingReport LiveRecordingReport::heartbeat(std::string recordingId,
                                                   const std::optional<LinkedEventSnapshot>& event) {
  LiveRecordingReport report;
  report.kind = Kind::heartbeat;
  report.recordingId = std::move(recordingId);
  report.applyLinkedEvent(event);
  return report;
}

LiveRecordingReport LiveRecordingReport::stop(const RecordingMeta& meta) {
  LiveRecordingReport report;
  report.kind = Kind::stop;
  report.recordingId = meta.id;
  // The end is derived, not stored: a recording created at 10:00:00 with a duration of 90 ended at
  // 10:01:30.
  report.endedAt = meta.createdAt.addingSeconds(meta.duration);
  report.durationSeconds = meta.duration;
  // The fallback covers only an absent reason. An empty one stays empty, and jsonObject then
  // leaves the key out.
  report.stopReason = meta.stopReason.value_or("unknown");
  report.outcome = "no_output";
  report.applyLinkedEvent(meta.linkedEvent);
  return report;
}

LiveRecordingReport LiveRecordingReport::merge(std::string recordingId, std::string intoRecordingId) {
  LiveRecordingReport report;
  report.kind = Kind::merge;
  report.recordingId = std::move(recordingId);
  report.intoRecordingId = std::move(intoRecordingId);
  return report;
}

void LiveRecordingReport::applyLinkedEvent(const std::optional<LinkedEventSnapshot>& event) {
  // All three fields are cleared together, so a reused report can't keep the times of an event it
  // is no longer linked to.
  if (!event) {
    googleEventID.reset();
    eventStart.reset();
    eventEnd.reset();
    return;
  }
  googleEventID = event->googleEventID;
  eventStart = event->start;
  eventEnd = event->end;
}

// Fields set on the report but foreign to its kind are silently skipped, such as iCalUID on a
// heartbeat.
Json LiveRecordingReport::jsonObject() const {
  Json object = Json::object();
  object["kind"] = kindName(kind);
  object["recordingId"] = recordingId;
  auto putEvent = [&] {
    putText(object, "googleEventID", googleEventID);
    putDate(object, "eventStart", eventStart);
    putDate(object, "eventEnd", eventEnd);
  };
  switch (kind) {
    case Kind::start:
      putDate(object, "startedAt", startedAt);
      putText(object, "appVersion", appVersion);
      putEvent();
      putText(object, "iCalUID", iCalUID);
      putText(object, "meetCode", meetCode);
      break;
    case Kind::heartbeat:
      putEvent();
      break;
    case Kind::stop: {
      putDate(object, "endedAt", endedAt);
      // A stop carries durationSeconds in every case: an absent, negative, infinite or NaN value
      // is sent as 0. JSON has no way to write the last two.
      bool positive = durationSeconds && std::isfinite(*durationSeconds) && *durationSeconds > 0;
      if (positive) object["durationSeconds"] = *durationSeconds;
      else object["durationSeconds"] = 0;
      putText(object, "stopReason", stopReason);
      putText(object, "outcome", outcome);
      putEvent();
      break;
    }
    case Kind::merge:
      putText(object, "intoRecordingId", intoRecordingId);
      break;
  }
  return object;
}

// Empty when the writer fails, so a caller must check before sending.
std::optional<std::string> LiveRecordingReport::wireBody() const {
  auto body = platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(jsonObject());
  if (!body) return std::nullopt;
  return *body;
}

// Keys and value types must match what fromJson reads, since a stored report comes back only
// through it.
Json LiveRecordingReport::toJson() const {
  Json object = Json::object();
  object["kind"] = kindName(kind);
  object["recordingId"] = recordingId;
  store(object, "googleEventID", googleEventID);
  store(object, "iCalUID", iCalUID);
  storeDate(object, "eventStart", eventStart);
  storeDate(object, "eventEnd", eventEnd);
  store(object, "meetCode", meetCode);
  storeDate(object, "startedAt", startedAt);
  store(object, "appVersion", appVersion);
  storeDate(object, "endedAt", endedAt);
  store(object, "durationSeconds", durationSeconds);
  store(object, "stopReason", stopReason);
  store(object, "outcome", outcome);
  store(object, "intoRecordingId", intoRecordingId);
  return object;
}

platform::Result<LiveRecordingReport, DecodingError> LiveRecordingReport::fromJson(const Json& value) {
  if (!value.is_object()) return platform::fail(DecodingError{"report: not an object"});
  auto kind = value.find("kind");
  auto id = value.find("recordingId");
  // The type checks come before the `get` calls below, which throw on a value that isn't a string.
  // An empty recordingId is accepted.
  if (kind == value.end() || !kind->is_string() || id == value.end() || !id->is_string())
    return platform::fail(DecodingError{"report: kind and recordingId are required"});
  auto named = reportKindNamed(kind->get<std::string>());
  if (!named) return platform::fail(DecodingError{"report: unknown kind"});
  LiveRecordingReport report;
  report.kind = *named;
  report.recordingId = id->get<std::string>();
  // The readers clear this flag and carry on, and it is tested once at the end, so a partly filled
  // report is never returned.
  bool ok = true;
  auto text = [&](const char* key, std::optional<std::string>& field) {
    auto read = readText(value, key);
    if (read) field = *read;
    else ok = false;
  };
  // The outer test is for a wrong type, the inner one for a missing or null key, which leaves the
  // field empty without an error.
  auto date = [&](const char* key, std::optional<platform::Date>& field) {
    auto read = readNumber(value, key);
    if (!read) ok = false;
    else if (*read) field = platform::Date::fromReferenceSeconds(**read);
  };
  text("googleEventID", report.googleEventID);
  text("iCalUID", report.iCalUID);
  date("eventStart", report.eventStart);
  date("eventEnd", report.eventEnd);
  text("meetCode", report.meetCode);
  date("startedAt", report.startedAt);
  text("appVersion", report.appVersion);
  date("endedAt", report.endedAt);
  // The condition tests whether the read succeeded, not whether a number was there: a missing
  // duration takes this branch and stays empty.
  if (auto duration = readNumber(value, "durationSeconds")) report.durationSeconds = *duration;
  else ok = false;
  text("stopReason", report.stopReason);
  text("outcome", report.outcome);
  text("intoRecordingId", report.intoRecordingId);
  if (!ok) return platform::fail(DecodingError{"report: a field has the wrong type"});
  return report;
}

}  // namespace ostrel
