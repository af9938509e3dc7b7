#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

struct BreadcrumbLaunchResult {
  std::optional<RecordingBreadcrumb> previous;
  // For the telemetry spool; the caller appends it and then asks for one upload.
  std::optional<TelemetryEvent> report;
  RecordingBreadcrumb fresh;
};

// Reads what the previous process left, builds its report when crash diagnostics may be
// shared and hands it to `sendReport`, then always writes a fresh "idle" breadcrumb that
// keeps the last stop reason.
BreadcrumbLaunchResult runBreadcrumbLaunch(const RecordingBreadcrumbStore& store, bool shareCrashDiagnostics,
                                           platform::Date now, const std::optional<std::string>& appVersion,
                                           std::int32_t pid,
                                           const std::function<void(const TelemetryEvent&)>& sendReport = {});

}  // namespace ostrel
