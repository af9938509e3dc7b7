/*
 * Turns raw readings of the running application into a DiagnosticsSnapshot, and a snapshot into
 * JSON text. makeDiagnosticsSnapshot does the first half: it maps authorization codes to words,
 * pulls settings through the supplied lookup and lists backup names from disk.
 * encodeDiagnosticsSnapshot does the second and writes what the snapshot holds at that moment, so
 * archiveProblems, which makeDiagnosticsSnapshot leaves empty, has to be filled in between the two
 * calls. The only state kept between calls is the constant list of settings keys.
 */
#include "diagnostics/core/diagnostics_snapshot.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/core/host_info.h"
#include "platform/json/json_dates.h"

namespace ostrel {

namespace {

using Json = platform::json::Json;

// Recurses into arrays and objects, so nested values keep their shape. Each dereference relies on
// kind() having selected the matching accessor. readDiagnosticsSettings yields only Booleans,
// numbers and strings; the other cases serve settings filled in some other way.
Json toJson(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::string: return *value.asString();
    case JSONValue::Kind::number: return *value.asNumber();
    case JSONValue::Kind::boolean: return *value.asBool();
    case JSONValue::Kind::null: return nullptr;
    case JSONValue::Kind::array: {
      Json array = Json::array();
      for (const auto& element : *value.asArray()) array.push_back(toJson(element));
      return array;
    }
    case JSONValue::Kind::object: {
      Json object = Json::object();
      for (const auto& [key, member] : *value.asObject()) object[key] = toJson(member);
      return object;
    }
  }
  // Reached only if kind() returns a value outside the enumeration.
  return nullptr;
}

// Tests presence, not content: an optional holding an empty string or 0 is still written, and only
// a disengaged one drops the key.
template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

void putDate(Json& object, const char* key, const std::optional<platform::Date>& value) {
  if (value) object[key] = platform::json::iso8601(*value);
}

}  // namespace

// An encoding failure in the writer is handed to the caller as the Result's error. The order of
// the assignments below has no effect on the text, since the keys come out sorted.
platform::Result<std::string, platform::json::EncodingError> encodeDiagnosticsSnapshot(
    const DiagnosticsSnapshot& snapshot) {
  Json root = Json::object();
  root["generatedAt"] = platform::json::iso8601(snapshot.generatedAt);
  putOptional(root, "appVersion", snapshot.appVersion);
  putOptional(root, "appBuild", snapshot.appBuild);
  putOptional(root, "bundleID", snapshot.bundleID);
  root["osVersion"] = snapshot.osVersion;
  root["architecture"] = snapshot.architecture;
  // nlohmann::json reads a braced list of pairs that each start with a string as an object, so
  // this becomes three named members and not an array of arrays.
  root["permissions"] = {{"microphone", snapshot.permissions.microphone},
                         {"screenRecording", snapshot.permissions.screenRecording},
                         {"notifications", snapshot.permissions.notifications}};
  root["backend"] = {{"signedIn", snapshot.backend.signedIn}, {"signingIn", snapshot.backend.signingIn}};
  const auto& activity = snapshot.activityLog;
  Json log = Json::object();
  putDate(log, "lastAppendedAt", activity.lastAppendedAt);
  putDate(log, "lastUploadedAt", activity.lastUploadedAt);
  // Written even without a log for today, as 0, whereas the dates around it are dropped when
  // absent.
  log["todayBlockCount"] = activity.todayBlockCount;
  putOptional(log, "lastError", activity.lastError);
  putDate(log, "uploadLastSuccessAt", activity.uploadLastSuccessAt);
  putDate(log, "uploadLastFailureAt", activity.uploadLastFailureAt);
  putOptional(log, "uploadLastFailureStatus", activity.uploadLastFailureStatus);
  putOptional(log, "uploadLastFailureMessage", activity.uploadLastFailureMessage);
  root["activityLog"] = std::move(log);
  Json settings = Json::object();
  for (const auto& [key, value] : snapshot.settings) settings[key] = toJson(value);
  root["settings"] = std::move(settings);
  // Stays in the output as an empty array when there are no backups, unlike archiveProblems below,
  // whose key disappears.
  root["indexStoreBackups"] = snapshot.indexStoreBackups;
  root["recordingCount"] = snapshot.recordingCount;
  if (!snapshot.archiveProblems.empty()) root["archiveProblems"] = snapshot.archiveProblems;
  return platform::json::JsonWriter().write(root);
}

std::string diagnosticsArchitecture() { return platform::HostInfo::compiledArchitecture(); }

// The numbering differs from the notification one: 2 is "denied" here but "authorized" there, so
// the two functions can't be swapped or merged.
std::string microphoneAuthorizationName(int raw) {
  switch (raw) {
    case 0: return "notDetermined";
    case 1: return "restricted";
    case 2: return "denied";
    case 3: return "authorized";
    default: return "unknown";
  }
}

std::string notificationAuthorizationName(int raw) {
  switch (raw) {
    case 0: return "notDetermined";
    case 1: return "denied";
    case 2: return "authorized";
    case 3: return "provisional";
    case 4: return "ephemeral";
    default: return "unknown";
  }
}

// The ineffective flag counts only once permission is granted: (false, true) still gives "denied",
// (true, true) gives "grantedButIneffective".
std::string screenRecordingName(bool permissionGranted, bool ineffective) {
  if (!permissionGranted) return "denied";
  return ineffective ? "grantedButIneffective" : "granted";
}

std::vector<std::string> indexStoreBackupNames(const std::filesystem::path& baseDirectory) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overloads keep a missing or unreadable folder from throwing. A failed open or
  // increment sets error, which ends the loop.
  for (std::filesystem::directory_iterator it(baseDirectory, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // doesn't scan the rest of the name.
    if (name.rfind("index.store.bak-", 0) == 0) names.push_back(std::move(name));
  }
  // A listing that breaks off midway is dropped whole, so a partial list is never passed off as
  // complete.
  if (error) return {};
  // Directory iteration has no defined order; sorting makes repeated snapshots comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Built once on first use, which C++ makes thread-safe; the returned reference stays valid until
// static destruction at program exit.
const std::vector<std::string>& diagnosticsSettingsKeys() {
  static const std::vector<std::string> keys = {
      "autoStopWhenAway",   "com.ostrel.echoCancellationMode", "com.ostrel.summaryStyle", "com.ostrel.autoSummarize",
      "autoOpenMeet",       "autoStartRecordingOnMeet",        "showNextEventTeaser",     "showRecordingHUD",
      "enableGlobalHotkey", "showDockIconAlways",              "detectMeetingApps",       "detectBrowsers",
      "com.ostrel.shareCrashDiagnostics"};
  return keys;
}

JSONValue::Object readDiagnosticsSettings(const std::function<std::optional<Json>(const std::string&)>& lookup,
                                          const std::vector<std::string>& keys) {
  JSONValue::Object settings;
  for (const auto& key : keys) {
    const auto value = lookup(key);
    if (!value) continue;
    if (value->is_boolean()) {
      settings[key] = value->get<bool>();
    } else if (value->is_number()) {
      const double number = value->get<double>();
      // Only integers fold into Booleans: a stored 1 becomes true, while 1.0 stays the number 1
      // and 2 stays 2. A setting that really counts something would therefore show as true when it
      // equals 1.
      if (value->is_number_integer() && (number == 0 || number == 1)) settings[key] = number == 1;
      else settings[key] = number;
    } else if (value->is_string()) {
      settings[key] = value->get<std::string>();
    }
  }
  return settings;
}

// Apart from the architecture and the backup listing, which are read here, the values come from
// readings. The folder is listed during this call, so it touches the disk.
DiagnosticsSnapshot makeDiagnosticsSnapshot(const DiagnosticsSnapshotReadings& readings) {
  using SignIn = DiagnosticsSnapshotReadings::SignIn;
  DiagnosticsSnapshot snapshot;
  snapshot.generatedAt = readings.now;
  snapshot.appVersion = readings.appVersion;
  snapshot.appBuild = readings.appBuild;
  snapshot.bundleID = readings.bundleID;
  snapshot.osVersion = readings.osVersion;
  snapshot.architecture = diagnosticsArchitecture();
  snapshot.permissions.microphone = microphoneAuthorizationName(readings.microphoneAuthorization);
  snapshot.permissions.screenRecording =
      screenRecordingName(readings.screenRecordingGranted, readings.screenRecordingIneffective);
  snapshot.permissions.notifications = notificationAuthorizationName(readings.notificationAuthorization);
  // One sign-in state becomes two flags: signedOut leaves both false, and they are never both
  // true.
  snapshot.backend.signedIn = readings.signIn == SignIn::signedIn;
  snapshot.backend.signingIn = readings.signIn == SignIn::signingIn;
  if (readings.todayLog) {
    snapshot.activityLog.lastAppendedAt = readings.todayLog->lastAppendedAt;
    snapshot.activityLog.lastUploadedAt = readings.todayLog->lastUploadedAt;
    snapshot.activityLog.todayBlockCount = readings.todayLog->blockCount;
  }
  snapshot.activityLog.lastError = readings.activityLastError;
  snapshot.activityLog.uploadLastSuccessAt = readings.uploadLastSuccessAt;
  // The three failure fields are set together. The status may still be empty for a failure that
  // had none, but the message is then present even if it is an empty string.
  if (readings.uploadLastFailure) {
    snapshot.activityLog.uploadLastFailureAt = readings.uploadLastFailure->at;
    snapshot.activityLog.uploadLastFailureStatus = readings.uploadLastFailure->status;
    snapshot.activityLog.uploadLastFailureMessage = readings.uploadLastFailure->message;
  }
  // Calling an empty std::function throws std::bad_function_call, so without a lookup the settings
  // object just stays empty.
  if (readings.settings) snapshot.settings = readDiagnosticsSettings(readings.settings, diagnosticsSettingsKeys());
  snapshot.indexStoreBackups = indexStoreBackupNames(readings.baseDirectory);
  snapshot.recordingCount = readings.recordingCount;
  return snapshot;
}

// Parts that can't be read are skipped along with their punctuation: with no release the text is
// "Linux (<distribution>)", and with nothing known it is plain "Linux". makeDiagnosticsSnapshot
// doesn't call this; it copies osVersion from the readings.
std::string diagnosticsOSVersion() {
  std::string text = platform::HostInfo::kernelName();
  if (text.empty()) text = "Linux";
  const std::string release = platform::HostInfo::kernelRelease();
  if (!release.empty()) text += " " + release;
  if (auto distribution = platform::HostInfo::distributionName()) text += " (" + *distribution + ")";
  return text;
}

}  // namespace ostrel
