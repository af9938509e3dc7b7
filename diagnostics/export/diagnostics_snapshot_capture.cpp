/*
 * Collects the state of the platform, the backend session and the recording index into plain
 * readings, from which makeDiagnosticsSnapshot() builds the snapshot. The notification status is
 * asked first because it is the one wait; everything after it is read without suspending, so those
 * values belong together. A source that is not given yields a default instead of an error.
 */
#include "diagnostics/export/diagnostics_snapshot_capture.h"

#include "backend/backend_session.h"
#include "library/model/storage_locations.h"
#include "library/recording_index.h"
#include "platform/clock/clock.h"
#include "platform/core/bundle_info.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/capture_authorization.h"
#include "platform/settings/defaults_store.h"

namespace ostrel {

namespace {

// Null and empty text both become no value, so a build constant that is not filled in is not
// reported as an empty string.
std::optional<std::string> nonEmpty(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

// The reader and the sources are taken by value, so the coroutine's frame holds them across the
// wait.
QCoro::Task<DiagnosticsSnapshot> captureDiagnosticsSnapshot(const RecordingIndex& index, const BackendSession& session,
                                                            ActivityLogReader readActivityLog,
                                                            DiagnosticsSnapshotSources sources) {
  DiagnosticsSnapshotReadings readings;
  readings.notificationAuthorization = static_cast<int>(platform::notify::AuthorizationStatus::notDetermined);
  if (sources.notifications != nullptr) {
    auto asking = sources.notifications->authorizationStatus();
    readings.notificationAuthorization = static_cast<int>(co_await asking);
  }
  readings.microphoneAuthorization =
      static_cast<int>(sources.microphone ? sources.microphone->status()
                                          : platform::permissions::CaptureAuthorizationStatus::authorized);
  // Read after the wait: a sign-in that completes while the notification status is being asked is
  // reported as signedIn, not signingIn.
  switch (session.state().kind) {
    case BackendSession::State::Kind::signedOut:
      readings.signIn = DiagnosticsSnapshotReadings::SignIn::signedOut;
      break;
    case BackendSession::State::Kind::signingIn:
      readings.signIn = DiagnosticsSnapshotReadings::SignIn::signingIn;
      break;
    case BackendSession::State::Kind::signedIn:
      readings.signIn = DiagnosticsSnapshotReadings::SignIn::signedIn;
      break;
  }
  // Called once, so the fields taken from it below come from the same reading of the log. An empty
  // reader gives the defaults: both flags false and no log, error or upload data.
  ActivityLogReadings activityLog = readActivityLog ? readActivityLog() : ActivityLogReadings{};
  readings.todayLog = activityLog.todayLog;
  readings.now = sources.clock != nullptr ? sources.clock->date() : platform::Date();
  readings.appVersion = nonEmpty(platform::BundleInfo::kShortVersion);
  readings.appBuild = nonEmpty(platform::BundleInfo::kBuildVersion);
  readings.bundleID = nonEmpty(platform::BundleInfo::kBundleIdentifier);
  readings.osVersion = diagnosticsOSVersion();
  readings.screenRecordingGranted = activityLog.screenRecordingGranted;
  readings.screenRecordingIneffective = activityLog.screenRecordingIneffective;
  readings.activityLastError = std::move(activityLog.lastError);
  readings.uploadLastSuccessAt = activityLog.uploadLastSuccessAt;
  readings.uploadLastFailure = std::move(activityLog.uploadLastFailure);
  if (platform::DefaultsStore* defaults = sources.defaults) {
    // The closure keeps the bare pointer and looks a key up when it is called, so the store must
    // exist for as long as the closure is used.
    readings.settings = [defaults](const std::string& key) { return defaults->object(key); };
  }
  readings.baseDirectory = sources.baseDirectory.empty() ? appBaseDirectory() : sources.baseDirectory;
  readings.recordingCount = static_cast<std::int64_t>(index.recordings().size());
  co_return makeDiagnosticsSnapshot(readings);
}

}  // namespace ostrel
