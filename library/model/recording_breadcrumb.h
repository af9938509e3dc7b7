#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/model/telemetry_event.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

inline constexpr const char* kRecordingBreadcrumbFile = "recording-breadcrumb.json";

// The recorder's latest phase, kept on disk so that the next launch can tell that a
// recording was cut short.
struct RecordingBreadcrumb {
  std::string phase;  // "idle", "recording" or "finalizing"; other texts pass through
  std::optional<std::string> recordingID;
  std::optional<platform::Date> recordingStartedAt;
  platform::Date updatedAt;
  std::optional<std::string> lastStopReason;
  std::optional<std::string> appVersion;
  std::int32_t pid = 0;

  bool operator==(const RecordingBreadcrumb&) const = default;

  platform::json::Json toJson() const;
  static platform::Result<RecordingBreadcrumb, platform::json::DecodingError> fromJson(
      const platform::json::Json& object);
};

// Compact, sorted keys, ISO-8601 dates.
platform::Result<std::string, platform::json::EncodingError> encodeRecordingBreadcrumb(
    const RecordingBreadcrumb& breadcrumb);

struct RecordingBreadcrumbStore {
  std::filesystem::path url;

  // BASE/recording-breadcrumb.json.
  static RecordingBreadcrumbStore inBaseDirectory();

  // Replaces the file atomically; a failure is logged and otherwise ignored.
  void write(const RecordingBreadcrumb& breadcrumb) const;
  // Nothing for a missing, unreadable or malformed file.
  std::optional<RecordingBreadcrumb> read() const;
};

// The "interrupted-recording" event for a previous run that ended in a phase other than
// "idle"; nothing otherwise.
std::optional<TelemetryEvent> interruptedRecordingReport(const std::optional<RecordingBreadcrumb>& previous,
                                                         const std::optional<std::string>& recoveryState,
                                                         platform::Date now,
                                                         const std::optional<std::string>& appVersion);

// A stop the previous run decided and did not see through: the breadcrumb it left says
// "finalizing" with the recording and the stop's reason, or "idle" with them when the stop
// ended without its record on disk (a full disk) and nothing wrote it before the process ended.
struct InterruptedStop {
  std::string recordingID;
  std::string stopReason;

  static std::optional<InterruptedStop> of(const std::optional<RecordingBreadcrumb>& previous);
};

// Writes, once the previous process's breadcrumb has been read, a fresh "idle" one that keeps
// the last stop reason, before the recorder writes one of its own.
RecordingBreadcrumb writeFreshBreadcrumbAtLaunch(const RecordingBreadcrumbStore& store,
                                                 const std::optional<RecordingBreadcrumb>& previous, platform::Date now,
                                                 const std::optional<std::string>& appVersion, std::int32_t pid);

// The report of the previous run, with the recovery state that its recording's meta.json holds
// now: built once the launch recovery has settled that folder. Nothing while crash diagnostics
// are not shared (meta.json is then not read) or when the previous run ended idle.
std::optional<TelemetryEvent> interruptedRecordingReportAfterRecovery(const std::optional<RecordingBreadcrumb>& previous,
                                                                      bool shareCrashDiagnostics, platform::Date now,
                                                                      const std::optional<std::string>& appVersion);

}  // namespace ostrel
