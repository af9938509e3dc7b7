/*
 * Turns a crash or hang diagnostic into a telemetry event that fits a size limit. The field
 * builders supply the flat members, and makeEvent adds the call stack tree and measures the
 * encoded event. If it is too large, the tree is cut to ever smaller depths until the event fits,
 * and dropped if none does.
 */
#include "diagnostics/core/crash_diagnostics_event.h"

#include <limits>

namespace ostrel::crash_diagnostics {

JSONValue::Object metadataFields(const platform::diag::DiagnosticMetadata& metadata, double beginMs, double endMs) {
  JSONValue::Object fields;
  fields["osVersion"] = metadata.osVersion;
  fields["deviceType"] = metadata.deviceType;
  fields["applicationBuildVersion"] = metadata.applicationBuildVersion;
  fields["platformArchitecture"] = metadata.platformArchitecture;
  fields["timeStampBeginMs"] = beginMs;
  fields["timeStampEndMs"] = endMs;
  fields["pid"] = metadata.pid;
  return fields;
}

JSONValue::Object crashFields(const platform::diag::CrashDiagnostic& crash, double beginMs, double endMs) {
  JSONValue::Object fields = metadataFields(crash.metadata, beginMs, endMs);
  fields["exceptionType"] = JSONValue::orNull(crash.exceptionType);
  fields["exceptionCode"] = JSONValue::orNull(crash.exceptionCode);
  fields["signal"] = JSONValue::orNull(crash.signal);
  fields["terminationReason"] = JSONValue::orNull(crash.terminationReason);
  return fields;
}

// Only a step into "subFrames" uses up a level; other members and arrays pass the depth on
// unchanged. With depth 2, a root frame A keeps its child B, and B gets an empty "subFrames".
JSONValue limitCallStackDepth(const JSONValue& value, int depth) {
  if (const auto* object = value.asObject()) {
    JSONValue::Object limited;
    for (const auto& [key, member] : *object) {
      if (key != "subFrames") {
        limited.emplace(key, limitCallStackDepth(member, depth));
      } else if (depth <= 1) {
        limited.emplace(key, JSONValue(JSONValue::Array{}));
      } else if (const auto* frames = member.asArray()) {
        JSONValue::Array inner;
        inner.reserve(frames->size());
        for (const auto& frame : *frames) inner.push_back(limitCallStackDepth(frame, depth - 1));
        limited.emplace(key, JSONValue(std::move(inner)));
      } else {
        limited.emplace(key, member);
      }
    }
    return JSONValue(std::move(limited));
  }
  if (const auto* array = value.asArray()) {
    JSONValue::Array limited;
    limited.reserve(array->size());
    for (const auto& element : *array) limited.push_back(limitCallStackDepth(element, depth));
    return JSONValue(std::move(limited));
  }
  return value;
}

std::size_t encodedSize(const TelemetryEvent& event) {
  auto encoded = encodeTelemetryEvent(event);
  // The largest value exceeds the limit, so an event that cannot be encoded is treated as too
  // large.
  return encoded ? encoded->size() : std::numeric_limits<std::size_t>::max();
}

TelemetryEvent makeEvent(std::string_view kind, std::string_view callStackTree, JSONValue::Object fields,
                         std::optional<std::string> appVersion, platform::Date now) {
  auto decoded = JSONValue::decode(callStackTree);
  // These three replace members of the same name in the caller's fields.
  fields["kind"] = std::string(kind);
  fields["callStackTree"] = decoded ? *decoded : JSONValue();
  fields["truncated"] = false;

  TelemetryEvent event;
  event.v = 1;
  event.source = "app";
  event.type = telemetry_event_type::kCrashDiagnostic;
  event.at = now.unixSeconds() * 1000.0;
  event.appVersion = std::move(appVersion);
  event.payload = std::move(fields);
  if (!decoded) return event;
  if (encodedSize(event) <= kEventSizeLimit) return event;

  // The depths fall from 64 to 1, so the first that fits keeps the most frames of those tried.
  // Each cut starts from the whole decoded tree.
  for (int depth : kDepths) {
    event.payload["callStackTree"] = limitCallStackDepth(*decoded, depth);
    event.payload["truncated"] = true;
    // Set before encoding, so that the measured size includes it.
    event.payload["callStackDepthLimit"] = depth;
    auto encoded = encodeTelemetryEvent(event);
    if (encoded && encoded->size() <= kEventSizeLimit) return event;
  }
  // Here "truncated" is true beside a null tree, which tells a tree dropped for its size from one
  // that did not decode, where it stays false.
  event.payload["callStackTree"] = JSONValue();
  event.payload["callStackDepthLimit"] = JSONValue();
  event.payload["truncated"] = true;
  return event;
}

}  // namespace ostrel::crash_diagnostics
