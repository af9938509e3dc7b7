#include "capture/mic_capture_failure_context.h"

#include <array>

#include "platform/text/graphemes.h"

namespace ostrel {
namespace {

constexpr std::array<std::string_view, 4> kReasons{"retapExceptionThreshold", "tapConverterUnavailable",
                                                   "restartFailed", "supplyStalled"};

JSONValue formatJSON(const MicCaptureFailureContext::Format& format) {
  return JSONValue::Object{{"sampleRate", format.sampleRate}, {"channels", format.channels}};
}

template <typename T>
void putIfPresent(JSONValue::Object& object, const char* key, const std::optional<T>& value) {
  if (value) object.emplace(key, JSONValue(*value));
}

void putDevice(JSONValue::Object& object, const char* key,
               const std::optional<MicCaptureFailureContext::Device>& device) {
  if (device) object.emplace(key, deviceJSON(*device));
}

void putFormat(JSONValue::Object& object, const char* key,
               const std::optional<MicCaptureFailureContext::Format>& format) {
  if (format) object.emplace(key, formatJSON(*format));
}

}  // namespace

std::string_view rawValue(MicCaptureFailureContext::Reason reason) { return kReasons[static_cast<std::size_t>(reason)]; }

std::optional<MicCaptureFailureContext::Reason> micCaptureFailureReasonFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kReasons.size(); ++i) {
    if (kReasons[i] == raw) return static_cast<MicCaptureFailureContext::Reason>(i);
  }
  return std::nullopt;
}

JSONValue::Object deviceJSON(const MicCaptureFailureContext::Device& device) {
  const auto bounds = platform::text::Graphemes::boundaries(device.name);
  const std::size_t clusters = bounds.size() - 1;
  const std::string name = clusters > kMaxDiagnosticDeviceNameCharacters
                               ? device.name.substr(0, bounds[kMaxDiagnosticDeviceNameCharacters])
                               : device.name;
  JSONValue::Object object{{"name", name}};
  putIfPresent(object, "transport", device.transport);
  putIfPresent(object, "sampleRate", device.sampleRate);
  return object;
}

JSONValue::Object captureFailurePayload(const MicCaptureFailureContext& context) {
  JSONValue::Object object{
      {"reason", rawValue(context.reason)},
      {"consecutiveExceptions", context.consecutiveExceptions},
      {"recoveryAttempt", context.recoveryAttempt},
      {"recentFlapCycles", context.recentFlapCycles},
      {"rawConfigChangeCycles", context.rawConfigChangeCycles},
  };
  putIfPresent(object, "operation", context.operation);
  putIfPresent(object, "stage", context.stage);
  putDevice(object, "previousDevice", context.previousDevice);
  putDevice(object, "attemptedDevice", context.attemptedDevice);
  putDevice(object, "defaultInputDevice", context.defaultInputDevice);
  putFormat(object, "hardwareFormat", context.hardwareFormat);
  putFormat(object, "tapFormat", context.tapFormat);
  putFormat(object, "lockedFormat", context.lockedFormat);
  putIfPresent(object, "errorDomain", context.errorDomain);
  putIfPresent(object, "errorCode", context.errorCode);
  putIfPresent(object, "secondsSinceLastConfigChange", context.secondsSinceLastConfigChange);
  putIfPresent(object, "stallOnsetSeconds", context.stallOnsetSeconds);
  putIfPresent(object, "stallOnsetWallMs", context.stallOnsetWallMs);
  putIfPresent(object, "tapLandedAfterBounce", context.tapLandedAfterBounce);
  putIfPresent(object, "engineRunning", context.engineRunning);
  if (context.afterWake) object.emplace("afterWake", true);
  return object;
}

}  // namespace ostrel
