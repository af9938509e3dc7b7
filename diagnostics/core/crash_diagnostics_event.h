#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "library/model/json_value.h"
#include "library/model/telemetry_event.h"
#include "platform/core/date.h"
#include "platform/diag/diagnostic_payload.h"

// Building the "crash-diagnostic" event of one crash or hang, within the size an
// upload batch can carry.
namespace ostrel::crash_diagnostics {

inline constexpr std::size_t kEventSizeLimit = 153600;
inline constexpr int kDepths[] = {64, 32, 16, 8, 4, 2, 1};

// The metadata's five fields and the payload's two time stamps.
JSONValue::Object metadataFields(const platform::diag::DiagnosticMetadata& metadata, double beginMs, double endMs);
// The metadata fields plus exception type, code, signal and termination reason (null when absent).
JSONValue::Object crashFields(const platform::diag::CrashDiagnostic& crash, double beginMs, double endMs);

// The event with `kind` and the decoded tree, cut to the size limit: first whole, then at
// each depth of kDepths, else without a tree. A tree that does not decode is null and
// the event is not measured.
TelemetryEvent makeEvent(std::string_view kind, std::string_view callStackTree, JSONValue::Object fields,
                         std::optional<std::string> appVersion, platform::Date now);

// A copy whose "subFrames" nesting keeps `depth` levels of frames.
JSONValue limitCallStackDepth(const JSONValue& value, int depth);

// Bytes of the event's compact encoding; the largest value when it cannot be encoded.
std::size_t encodedSize(const TelemetryEvent& event);

}  // namespace ostrel::crash_diagnostics
