#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/model/json_value.h"
#include "platform/core/date.h"
#include "platform/core/result.h"

namespace ostrel {

// The event types this application produces or receives, one name per kind of record.
namespace telemetry_event_type {
inline constexpr const char* kStopOutcome = "stop-outcome";
inline constexpr const char* kDocumentOutcome = "document-outcome";
inline constexpr const char* kLabelOutcome = "label-outcome";
inline constexpr const char* kStopFalsePositiveSuspected = "stop-false-positive-suspected";
inline constexpr const char* kRecordSuggestion = "record-suggestion";
inline constexpr const char* kSplitSuggestion = "split-suggestion";
inline constexpr const char* kContinuationVerdict = "continuation-verdict";
inline constexpr const char* kCounterpartyBackfill = "counterparty-backfill";
inline constexpr const char* kInterruptedRecording = "interrupted-recording";
inline constexpr const char* kStoreRecovered = "store-recovered";
inline constexpr const char* kCrashDiagnostic = "crash-diagnostic";
// Received from the browser extension.
inline constexpr const char* kMeetSessionSummary = "meet-session-summary";
inline constexpr const char* kStaleDomSignature = "stale-dom-signature";
}  // namespace telemetry_event_type

// One telemetry record, whatever produced it: a small envelope around a JSON object.
struct TelemetryEvent {
  std::int64_t v = 1;
  std::string source;  // "app" or "extension"
  std::string type;
  double at = 0;  // milliseconds since 1970, with fraction
  std::optional<std::string> meetingCode;
  std::optional<std::string> recordingId;
  std::optional<std::string> extVersion;
  std::optional<std::string> appVersion;
  JSONValue::Object payload;

  bool operator==(const TelemetryEvent&) const = default;
};

// The application's short version, which every "app" event carries.
std::optional<std::string> currentAppShortVersion();

// An "app" event at `now`: version 1, the current application version, no extension version.
TelemetryEvent makeAppTelemetryEvent(std::string type, platform::Date now, JSONValue::Object payload,
                                     std::optional<std::string> recordingId = std::nullopt,
                                     std::optional<std::string> meetingCode = std::nullopt);

// Compact JSON with the keys in the order of the fields; absent optional fields are left
// out. Fails only for a number that is not finite.
platform::Result<std::string, platform::json::EncodingError> encodeTelemetryEvent(const TelemetryEvent& event);

// `v`, `source`, `type`, `at` and `payload` are required and typed; the optional fields
// may be missing or null; other keys are ignored.
platform::Result<TelemetryEvent, platform::json::DecodingError> decodeTelemetryEvent(std::string_view text);

// The event time of a line that decodes as an event, without building its payload;
// nothing when it does not decode.
std::optional<double> decodedTelemetryEventTime(std::string_view text);

}  // namespace ostrel
