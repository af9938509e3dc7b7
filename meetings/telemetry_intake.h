#pragma once

#include <set>
#include <string>
#include <string_view>

#include "library/model/telemetry_event.h"
#include "platform/core/result.h"

namespace ostrel {

struct ValidatedTelemetryInput {
  TelemetryEvent event;
};

// Whether a body that the browser extension posted to "/v1/telemetry" is acceptable, and
// the "extension" event it becomes. Pure apart from one log line per rejection; callable
// from any thread.
namespace TelemetryIntake {

// Named by the word of the log message.
enum class RejectReason {
  malformedJSON,
  badVersion,
  badType,
  badMeetingCode,
  badAt,
  extVersionTooLong,
  payloadNotObject,
  payloadTooLarge,
};

inline constexpr std::size_t kMaxPayloadBytes = 16'384;
inline constexpr std::size_t kMaxExtVersionCharacters = 128;

const char* reasonName(RejectReason reason);
const std::set<std::string, std::less<>>& allowedTypes();

// Checks in a fixed order; the first failing check is the reason, logged as
// "telemetry rejected reason=<word>".
platform::Result<ValidatedTelemetryInput, RejectReason> validate(std::string_view body);

}  // namespace TelemetryIntake

// Three, four and three lower-case ASCII letters joined by hyphens ("abc-defg-hij").
bool isMeetCodeForm(std::string_view text);

}  // namespace ostrel
