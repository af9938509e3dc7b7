/*
 * Builds telemetry events and converts them to and from one JSON object each. Encoding appends the
 * members to a string in a fixed order, while decoding scans the text once and accepts them in any
 * order. One decoding template serves both the full read and the read of the time alone, so both
 * apply the same envelope checks and differ only in whether the payload is stored or skipped.
 */
#include "library/model/telemetry_event.h"

#include <cmath>

#include "platform/core/bundle_info.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;

// The comma comes first because the encoder has already written "v", "source", "type" and "at" by
// the time this is called.
void appendOptional(std::string& out, const char* key, const std::optional<std::string>& value) {
  if (!value) return;
  out += ",\"";
  out += key;
  out += "\":";
  appendJSONString(out, *value);
}

// One pass over the members; `payload` is built only when asked for, so that a caller
// that needs the time alone (the spool's pruning) only checks it.
template <bool BuildPayload>
platform::Result<TelemetryEvent, DecodingError> decode(std::string_view text) {
  auto failure = [](std::string message) { return platform::fail(DecodingError{std::move(message)}); };
  JSONScanner scanner(text);
  if (!scanner.consume('{')) return failure("a telemetry event is a JSON object");
  TelemetryEvent event;
  // These flags tell a member that was absent from one holding its default value, such as an "at"
  // of 0.
  bool hasV = false, hasSource = false, hasType = false, hasAt = false, hasPayload = false;
  auto optionalString = [&](std::optional<std::string>& field) {
    // Among JSON values only null starts with 'n', and skipValue still has to accept it. The reset
    // matters for a repeated key: a later null clears an earlier string.
    if (scanner.peek() == 'n') {
      field.reset();
      return scanner.skipValue();
    }
    field = scanner.readString();
    return field.has_value();
  };
  bool first = true;
  bool ok = true;
  // The loop ends both at the closing brace and on a syntax error; `ok` tells the two apart
  // afterwards.
  while (auto key = scanner.nextKey(first, ok)) {
    bool read = true;
    if (*key == "v") {
      auto number = scanner.readNumber();
      // A whole number that fits a signed 64-bit integer.
      read = number && std::trunc(*number) == *number && std::fabs(*number) < 9.2e18;
      // The limit of 9.2e18 lies below 2^63 (about 9.22e18), so the cast cannot overflow. 2.0
      // gives 2, while 2.5 and 1e19 fail the decode.
      if (read) event.v = static_cast<std::int64_t>(*number);
      hasV = read;
    } else if (*key == "source" || *key == "type") {
      auto value = scanner.readString();
      read = value.has_value();
      if (read) (*key == "source" ? event.source : event.type) = std::move(*value);
      (*key == "source" ? hasSource : hasType) = read;
    } else if (*key == "at") {
      auto number = scanner.readNumber();
      read = number.has_value();
      if (read) event.at = *number;
      hasAt = read;
    } else if (*key == "meetingCode") {
      read = optionalString(event.meetingCode);
    } else if (*key == "recordingId") {
      read = optionalString(event.recordingId);
    } else if (*key == "extVersion") {
      read = optionalString(event.extVersion);
    } else if (*key == "appVersion") {
      read = optionalString(event.appVersion);
    } else if (*key == "payload") {
      // Checked before the build choice, so a null or array payload is refused in both forms of
      // the decoder.
      if (scanner.peek() != '{') return failure("payload is not an object");
      if constexpr (BuildPayload) {
        JSONValue value;
        read = scanner.readValueInto(value);
        // The check for '{' above means that a value read successfully is an object, which this
        // dereference relies on.
        if (read) event.payload = std::move(*value.asObject());
      } else {
        read = scanner.skipValue();
      }
      hasPayload = read;
    } else {
      // An unknown member is ignored, but its value must still scan, or the whole event fails.
      read = scanner.skipValue();
    }
    if (!read) return failure("the member \"" + *key + "\" does not decode");
  }
  if (!ok) return failure("malformed JSON");
  scanner.skipSpace();
  // Only white space may follow the object, so two events in one text are refused.
  if (!scanner.atEnd()) return failure("unexpected text after the event");
  if (!hasV || !hasSource || !hasType || !hasAt || !hasPayload) return failure("a required member is missing");
  return event;
}

}  // namespace

std::optional<std::string> currentAppShortVersion() { return std::string(platform::BundleInfo::kShortVersion); }

TelemetryEvent makeAppTelemetryEvent(std::string type, platform::Date now, JSONValue::Object payload,
                                     std::optional<std::string> recordingId,
                                     std::optional<std::string> meetingCode) {
  TelemetryEvent event;
  event.v = 1;
  event.source = "app";
  event.type = std::move(type);
  // Seconds become milliseconds with the fraction kept: 1.5 seconds gives 1500.
  event.at = now.unixSeconds() * 1000;
  event.meetingCode = std::move(meetingCode);
  event.recordingId = std::move(recordingId);
  event.appVersion = currentAppShortVersion();
  event.payload = std::move(payload);
  return event;
}

platform::Result<std::string, platform::json::EncodingError> encodeTelemetryEvent(const TelemetryEvent& event) {
  // The text from numberText is appended without a check, so an infinite or NaN time has to be
  // refused before anything is written.
  if (!std::isfinite(event.at)) {
    return platform::fail(platform::json::EncodingError{"Invalid number value for \"at\" in JSON write"});
  }
  std::string out = "{\"v\":" + std::to_string(event.v) + ",\"source\":";
  appendJSONString(out, event.source);
  out += ",\"type\":";
  appendJSONString(out, event.type);
  out += ",\"at\":";
  out += platform::json::numberText(event.at);
  appendOptional(out, "meetingCode", event.meetingCode);
  appendOptional(out, "recordingId", event.recordingId);
  appendOptional(out, "extVersion", event.extVersion);
  appendOptional(out, "appVersion", event.appVersion);
  out += ",\"payload\":";
  // Objects keep no order of their own; the encoder writes the keys sorted.
  if (auto written = JSONValue::appendEncoded(event.payload, out); !written) {
    // The partly written `out` is dropped and the payload's own error is passed on.
    return platform::fail(std::move(written).error());
  }
  out.push_back('}');
  return out;
}

platform::Result<TelemetryEvent, platform::json::DecodingError> decodeTelemetryEvent(std::string_view text) {
  return decode<true>(text);
}

std::optional<double> decodedTelemetryEventTime(std::string_view text) {
  auto event = decode<false>(text);
  if (!event) return std::nullopt;
  return event->at;
}

}  // namespace ostrel
