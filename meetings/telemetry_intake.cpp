/*
 * Turns a posted JSON body into a telemetry event or a single reject reason. decodeWire() checks
 * only the shape, meaning keys, JSON types and nothing after the object; validate() then checks
 * the values in order and builds the event. The decoded Wire owns the strings and the payload,
 * which are moved into the event only after the last check. The version, source and application
 * version of the event are set here rather than copied from the body.
 */
#include "meetings/telemetry_intake.h"

#include <cmath>
#include <optional>

#include "platform/log/logger.h"
#include "platform/text/graphemes.h"

namespace ostrel {
namespace {

const platform::log::Logger& intakeLog() {
  static const platform::log::Logger logger("TelemetryIntake");
  return logger;
}

// The body as the extension sends it. A required key that is missing or has the wrong
// JSON type makes the body malformed; other keys are ignored.
struct Wire {
  double v = 0;
  std::string type;
  std::string meetingCode;
  double at = 0;
  std::optional<std::string> extVersion;
  JSONValue payload;
};

std::optional<Wire> decodeWire(std::string_view body) {
  JSONScanner scanner(body);
  if (!scanner.consume('{')) return std::nullopt;
  Wire wire;
  // Presence is tracked apart from the values, because a default of 0 or an empty string could
  // equally have been sent.
  bool hasV = false, hasType = false, hasCode = false, hasAt = false, hasPayload = false;
  bool first = true;
  bool ok = true;
  while (auto key = scanner.nextKey(first, ok)) {
    bool read = true;
    // If one of these keys is repeated, the later value overwrites the earlier one.
    if (*key == "v" || *key == "at") {
      auto number = scanner.readNumber();
      read = number.has_value();
      if (read) (*key == "v" ? wire.v : wire.at) = *number;
      (*key == "v" ? hasV : hasAt) = read;
    } else if (*key == "type" || *key == "meetingCode") {
      auto text = scanner.readString();
      read = text.has_value();
      if (read) (*key == "type" ? wire.type : wire.meetingCode) = std::move(*text);
      (*key == "type" ? hasType : hasCode) = read;
    } else if (*key == "extVersion") {
      // A JSON null counts as an absent extVersion; any other value must be a string.
      if (scanner.peek() == 'n') {
        wire.extVersion.reset();
        read = scanner.skipValue();
      } else {
        wire.extVersion = scanner.readString();
        read = wire.extVersion.has_value();
      }
    } else if (*key == "payload") {
      read = scanner.readValueInto(wire.payload);
      hasPayload = read;
    } else {
      read = scanner.skipValue();
    }
    if (!read) return std::nullopt;
  }
  scanner.skipSpace();
  // The loop ends both at the closing brace and on a syntax error, and ok tells them apart.
  // Anything but white space after the object also makes the body malformed.
  if (!ok || !scanner.atEnd()) return std::nullopt;
  if (!hasV || !hasType || !hasCode || !hasAt || !hasPayload) return std::nullopt;
  return wire;
}

bool lowerLetters(std::string_view text) {
  for (char c : text) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

}  // namespace

bool isMeetCodeForm(std::string_view text) {
  // The length test comes first so that the fixed positions exist: 3 + 1 + 4 + 1 + 3 = 12.
  return text.size() == 12 && text[3] == '-' && text[8] == '-' && lowerLetters(text.substr(0, 3)) &&
         lowerLetters(text.substr(4, 4)) && lowerLetters(text.substr(9, 3));
}

namespace TelemetryIntake {

const char* reasonName(RejectReason reason) {
  switch (reason) {
    case RejectReason::malformedJSON: return "malformedJSON";
    case RejectReason::badVersion: return "badVersion";
    case RejectReason::badType: return "badType";
    case RejectReason::badMeetingCode: return "badMeetingCode";
    case RejectReason::badAt: return "badAt";
    case RejectReason::extVersionTooLong: return "extVersionTooLong";
    case RejectReason::payloadNotObject: return "payloadNotObject";
    case RejectReason::payloadTooLarge: return "payloadTooLarge";
  }
  // Reached only for a value outside the enumeration; leaving out a default case lets compilers
  // warn about an enumerator that is not handled.
  return "malformedJSON";
}

// The transparent comparator allows lookups by string_view or literal without building a string.
const std::set<std::string, std::less<>>& allowedTypes() {
  static const std::set<std::string, std::less<>> types{telemetry_event_type::kMeetSessionSummary,
                                                         telemetry_event_type::kStaleDomSignature};
  return types;
}

platform::Result<ValidatedTelemetryInput, RejectReason> validate(std::string_view body) {
  // Only the name of the reason is logged, nothing from the body.
  auto reject = [](RejectReason reason) {
    intakeLog().notice(std::string("telemetry rejected reason=") + reasonName(reason));
    return platform::fail(reason);
  };
  auto wire = decodeWire(body);
  if (!wire) return reject(RejectReason::malformedJSON);
  // The version is read as a double, so 1.0 is accepted like 1.
  if (wire->v != 1) return reject(RejectReason::badVersion);
  if (!allowedTypes().contains(wire->type)) return reject(RejectReason::badType);
  if (!isMeetCodeForm(wire->meetingCode)) return reject(RejectReason::badMeetingCode);
  // Rejects zero, negative numbers, infinities and NaN.
  if (!std::isfinite(wire->at) || !(wire->at > 0)) return reject(RejectReason::badAt);
  // The limit counts user-perceived characters, not bytes, so 128 accented letters pass although
  // they take more than 128 bytes in UTF-8.
  if (wire->extVersion && platform::text::Graphemes::count(*wire->extVersion) > kMaxExtVersionCharacters) {
    return reject(RejectReason::extVersionTooLong);
  }
  auto* payload = wire->payload.asObject();
  if (payload == nullptr) return reject(RejectReason::payloadNotObject);
  auto encoded = wire->payload.encoded();
  // The size is that of the re-encoded payload, not of the bytes received: 16,384 passes and
  // 16,385 does not. A payload that cannot be encoded gets the same reason.
  if (!encoded || encoded->size() > kMaxPayloadBytes) return reject(RejectReason::payloadTooLarge);

  ValidatedTelemetryInput input;
  input.event.v = 1;
  input.event.source = "extension";
  input.event.type = std::move(wire->type);
  input.event.at = wire->at;
  input.event.meetingCode = std::move(wire->meetingCode);
  input.event.extVersion = std::move(wire->extVersion);
  input.event.appVersion = currentAppShortVersion();
  // payload points into wire, so wire has to outlive this move, and the encoding above had to come
  // before it.
  input.event.payload = std::move(*payload);
  return input;
}

}  // namespace TelemetryIntake
}  // namespace ostrel
