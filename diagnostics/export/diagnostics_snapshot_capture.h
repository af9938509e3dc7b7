#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/core/diagnostics_snapshot.h"

namespace platform {
class Clock;
class DefaultsStore;
}
namespace platform::notify {
class NotificationCenter;
}
namespace platform::permissions {
class CaptureAuthorization;
}

namespace ostrel {

class BackendSession;
class RecordingIndex;

// What the activity log tells a snapshot. Its owner reads it off the log when the snapshot
// asks, after the snapshot's one wait.
struct ActivityLogReadings {
  bool screenRecordingGranted = false;
  bool screenRecordingIneffective = false;
  std::optional<DiagnosticsSnapshotReadings::TodayLog> todayLog;
  std::optional<std::string> lastError;
  std::optional<platform::Date> uploadLastSuccessAt;
  std::optional<DiagnosticsSnapshotReadings::UploadFailure> uploadLastFailure;
};
using ActivityLogReader = std::function<ActivityLogReadings()>;

// The platform facilities a snapshot reads besides the application's own objects.
struct DiagnosticsSnapshotSources {
  platform::Clock* clock = nullptr;
  // None reads the notification status as not determined.
  platform::notify::NotificationCenter* notifications = nullptr;
  // None reads the microphone as authorised (a desktop session has no such permission).
  std::shared_ptr<platform::permissions::CaptureAuthorization> microphone;
  // The standard user defaults; none leaves the settings empty.
  platform::DefaultsStore* defaults = nullptr;
  // The application's base folder; empty means appBaseDirectory().
  std::filesystem::path baseDirectory;
};

// Takes the snapshot on the main thread; the notification settings are its only wait.
// The two objects and what the reader reads must outlive the call. Never fails.
QCoro::Task<DiagnosticsSnapshot> captureDiagnosticsSnapshot(const RecordingIndex& index, const BackendSession& session,
                                                            ActivityLogReader readActivityLog,
                                                            DiagnosticsSnapshotSources sources);

}  // namespace ostrel
