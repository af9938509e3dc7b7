#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/model/json_value.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_writer.h"

namespace ostrel {

// A one-time picture of the application's state for the diagnostics archive; no
// recording content. Optional fields are left out of the JSON when empty.
struct DiagnosticsSnapshot {
  struct Permissions {
    std::string microphone;
    std::string screenRecording;
    std::string notifications;
  };
  struct Backend {
    bool signedIn = false;
    bool signingIn = false;
  };
  struct ActivityLog {
    std::optional<platform::Date> lastAppendedAt;
    std::optional<platform::Date> lastUploadedAt;
    std::int64_t todayBlockCount = 0;
    std::optional<std::string> lastError;
    std::optional<platform::Date> uploadLastSuccessAt;
    std::optional<platform::Date> uploadLastFailureAt;
    std::optional<std::int64_t> uploadLastFailureStatus;
    std::optional<std::string> uploadLastFailureMessage;
  };

  platform::Date generatedAt;
  std::optional<std::string> appVersion;
  std::optional<std::string> appBuild;
  std::optional<std::string> bundleID;
  std::string osVersion;
  std::string architecture;
  Permissions permissions;
  Backend backend;
  ActivityLog activityLog;
  JSONValue::Object settings;
  std::vector<std::string> indexStoreBackups;
  std::int64_t recordingCount = 0;
  // Files the archive could not take as they were (for example a meta.json that is not
  // JSON); written only when there are some.
  std::vector<std::string> archiveProblems;
};

// What a snapshot is made of, read off the running application on the main thread.
struct DiagnosticsSnapshotReadings {
  enum class SignIn { signedOut, signingIn, signedIn };
  struct TodayLog {
    std::optional<platform::Date> lastAppendedAt;
    std::optional<platform::Date> lastUploadedAt;
    std::int64_t blockCount = 0;
  };
  struct UploadFailure {
    platform::Date at;
    std::optional<std::int64_t> status;
    std::string message;
  };

  platform::Date now;
  std::optional<std::string> appVersion;
  std::optional<std::string> appBuild;
  std::optional<std::string> bundleID;
  std::string osVersion;
  int microphoneAuthorization = 0;   // the capture authorisation's raw value
  int notificationAuthorization = 0; // the notification settings' raw value
  SignIn signIn = SignIn::signedOut;
  bool screenRecordingGranted = false;
  bool screenRecordingIneffective = false;
  std::optional<TodayLog> todayLog;
  std::optional<std::string> activityLastError;
  std::optional<platform::Date> uploadLastSuccessAt;
  std::optional<UploadFailure> uploadLastFailure;
  // The user-defaults lookup (registered defaults included).
  std::function<std::optional<platform::json::Json>(const std::string&)> settings;
  std::filesystem::path baseDirectory;
  std::int64_t recordingCount = 0;
};

DiagnosticsSnapshot makeDiagnosticsSnapshot(const DiagnosticsSnapshotReadings& readings);

// "Linux <kernel release> (<distribution>)", the system's version in words.
std::string diagnosticsOSVersion();

// Pretty-printed, keys sorted, dates in ISO-8601 (UTC, whole seconds).
platform::Result<std::string, platform::json::EncodingError> encodeDiagnosticsSnapshot(
    const DiagnosticsSnapshot& snapshot);

// The architecture the running binary was built for ("x86_64", "arm64", …).
std::string diagnosticsArchitecture();
// "notDetermined", "restricted", "denied", "authorized", else "unknown".
std::string microphoneAuthorizationName(int raw);
// "notDetermined", "denied", "authorized", "provisional", "ephemeral", else "unknown".
std::string notificationAuthorizationName(int raw);
std::string screenRecordingName(bool permissionGranted, bool ineffective);

// The names in the base folder that begin with "index.store.bak-", sorted; empty when
// the folder cannot be listed.
std::vector<std::string> indexStoreBackupNames(const std::filesystem::path& baseDirectory);

// The settings keys the snapshot carries, in order.
const std::vector<std::string>& diagnosticsSettingsKeys();
// Booleans (and numbers stored as 0 or 1) as Booleans, other numbers as numbers, strings
// as strings; a missing key or a value of another type is left out.
JSONValue::Object readDiagnosticsSettings(const std::function<std::optional<platform::json::Json>(const std::string&)>& lookup,
                                          const std::vector<std::string>& keys);

}  // namespace ostrel
