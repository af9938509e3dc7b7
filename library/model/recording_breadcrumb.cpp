/*
 * Keeps the recorder's last known phase on disk and works out at the next launch what the previous
 * run left unfinished. At launch the old breadcrumb has to be read first, because
 * writeFreshBreadcrumbAtLaunch replaces it in the same file. The value read is then passed to
 * InterruptedStop::of and to the report functions, which work from that copy and do not read the
 * breadcrumb file again. Failures to read or write the file do not reach the caller as errors.
 */
#include "library/model/recording_breadcrumb.h"

#include "library/model/json_fields.h"
#include "library/model/json_file.h"
#include "library/model/recording_id.h"
#include "library/model/recording_meta.h"
#include "library/model/stop_reason.h"
#include "library/model/storage_locations.h"
#include "platform/fs/atomic_file.h"
#include "platform/log/logger.h"

namespace ostrel {

using platform::json::Json;

namespace {

const platform::log::Logger& breadcrumbLog() {
  static const platform::log::Logger logger("RecordingBreadcrumb");
  return logger;
}

double unixMilliseconds(platform::Date date) { return date.unixSeconds() * 1000; }

// Keeps a difference only when it is a number at or above 0.
double flooredAtZero(double value) { return value >= 0 ? value : 0; }

using json_fields::field;

// These keys link one run to the next, which may be a different app version. A renamed key would
// no longer find what the earlier run wrote.
constexpr auto kBreadcrumbFields = std::tuple{
    field("phase", &RecordingBreadcrumb::phase),
    field("recordingID", &RecordingBreadcrumb::recordingID),
    field("recordingStartedAt", &RecordingBreadcrumb::recordingStartedAt),
    field("updatedAt", &RecordingBreadcrumb::updatedAt),
    field("lastStopReason", &RecordingBreadcrumb::lastStopReason),
    field("appVersion", &RecordingBreadcrumb::appVersion),
    field("pid", &RecordingBreadcrumb::pid),
};

}  // namespace

Json RecordingBreadcrumb::toJson() const { return json_fields::encode(*this, kBreadcrumbFields); }

platform::Result<RecordingBreadcrumb, platform::json::DecodingError> RecordingBreadcrumb::fromJson(const Json& object) {
  return json_fields::decode<RecordingBreadcrumb>(object, "RecordingBreadcrumb", kBreadcrumbFields);
}

platform::Result<std::string, platform::json::EncodingError> encodeRecordingBreadcrumb(
    const RecordingBreadcrumb& breadcrumb) {
  return platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(breadcrumb.toJson());
}

RecordingBreadcrumbStore RecordingBreadcrumbStore::inBaseDirectory() {
  return {appBaseDirectory() / kRecordingBreadcrumbFile};
}

void RecordingBreadcrumbStore::write(const RecordingBreadcrumb& breadcrumb) const {
  auto written = writeJSONFile(breadcrumb.toJson(), url);
  // The caller gets no sign of the failure; whatever was in the file before may be what the next
  // launch reads.
  if (!written) breadcrumbLog().error("breadcrumb write failed: " + written.error().description());
}

std::optional<RecordingBreadcrumb> RecordingBreadcrumbStore::read() const {
  auto bytes = platform::fs::AtomicFile::read(url);
  if (!bytes) return std::nullopt;
  auto document = platform::json::parseDocument(*bytes);
  // Text can be valid JSON without being an object, such as a bare number, so this is checked
  // before the fields are decoded.
  if (!document || !document->is_object()) return std::nullopt;
  auto breadcrumb = RecordingBreadcrumb::fromJson(*document);
  if (!breadcrumb) return std::nullopt;
  return std::move(breadcrumb).value();
}

// Builds the event from the old breadcrumb alone plus the given recovery state. For a recording
// started at second 1000, last updated at 1090 and reported at 1150, recordingStartedAt is 1000000
// milliseconds, recordingSeconds is 90 and secondsSinceLastUpdate is 60.
std::optional<TelemetryEvent> interruptedRecordingReport(const std::optional<RecordingBreadcrumb>& previous,
                                                         const std::optional<std::string>& recoveryState,
                                                         platform::Date now,
                                                         const std::optional<std::string>& appVersion) {
  // Only the exact text "idle" counts as a clean end; an unknown phase is reported like an
  // interrupted one.
  if (!previous || previous->phase == "idle") return std::nullopt;
  const auto& started = previous->recordingStartedAt;
  TelemetryEvent event = makeAppTelemetryEvent(
      telemetry_event_type::kInterruptedRecording, now,
      {
          {"phase", previous->phase},
          {"recordingStartedAt", started ? JSONValue(unixMilliseconds(*started)) : JSONValue()},
          {"lastUpdatedAt", unixMilliseconds(previous->updatedAt)},
          {"secondsSinceLastUpdate", flooredAtZero(now.secondsSince(previous->updatedAt))},
          {"recordingSeconds",
           started ? JSONValue(flooredAtZero(previous->updatedAt.secondsSince(*started))) : JSONValue()},
          {"previousAppVersion", JSONValue::orNull(previous->appVersion)},
          {"previousPid", previous->pid},
          {"lastStopReason", JSONValue::orNull(previous->lastStopReason)},
          {"recoveryState", JSONValue::orNull(recoveryState)},
      },
      previous->recordingID);
  // This is the version that sends the report; the version that was interrupted goes into
  // previousAppVersion.
  event.appVersion = appVersion;
  return event;
}

// Gives a result only when all the parts are present and well formed. The phase "recording" gives
// nothing, since no stop had been decided. An "idle" breadcrumb counts only if it still names a
// recording, which the fresh one written at launch does not.
std::optional<InterruptedStop> InterruptedStop::of(const std::optional<RecordingBreadcrumb>& previous) {
  // What the file says is kept only in the shapes the recorder writes.
  if (!previous || (previous->phase != "finalizing" && previous->phase != "idle") || !previous->recordingID ||
      !isValidRecordingID(*previous->recordingID) || !previous->lastStopReason ||
      !stopReasonFromRaw(*previous->lastStopReason)) {
    return std::nullopt;
  }
  return InterruptedStop{*previous->recordingID, *previous->lastStopReason};
}

RecordingBreadcrumb writeFreshBreadcrumbAtLaunch(const RecordingBreadcrumbStore& store,
                                                 const std::optional<RecordingBreadcrumb>& previous, platform::Date now,
                                                 const std::optional<std::string>& appVersion, std::int32_t pid) {
  // The recording's identifier and start time stay absent on purpose of the idle state:
  // InterruptedStop::of then finds nothing in this breadcrumb, although the stop reason is carried
  // over.
  RecordingBreadcrumb fresh;
  fresh.phase = "idle";
  fresh.updatedAt = now;
  // Carried over because the write below replaces the only file that holds it.
  fresh.lastStopReason = previous ? previous->lastStopReason : std::nullopt;
  fresh.appVersion = appVersion;
  fresh.pid = pid;
  store.write(fresh);
  return fresh;
}

std::optional<TelemetryEvent> interruptedRecordingReportAfterRecovery(const std::optional<RecordingBreadcrumb>& previous,
                                                                      bool shareCrashDiagnostics, platform::Date now,
                                                                      const std::optional<std::string>& appVersion) {
  if (!shareCrashDiagnostics) return std::nullopt;
  // Stays absent when the identifier fails the check or the meta file cannot be read. The report
  // is still built then, with a null recoveryState.
  std::optional<std::string> recoveryState;
  // The identifier comes from a file and is joined to a path only in its known shape.
  if (previous && previous->recordingID && isValidRecordingID(*previous->recordingID)) {
    if (auto meta = readRecordingMeta(*previous->recordingID)) recoveryState = meta->recoveryState;
  }
  return interruptedRecordingReport(previous, recoveryState, now, appVersion);
}

}  // namespace ostrel
