#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/model/json_value.h"

namespace ostrel {

// The record of one microphone capture failure, made by the microphone engine and sent
// with the telemetry of the recording it ended.
struct MicCaptureFailureContext {
  enum class Reason { retapExceptionThreshold, tapConverterUnavailable, restartFailed, supplyStalled };

  struct Device {
    std::string name;
    std::optional<std::string> transport;
    std::optional<double> sampleRate;

    bool operator==(const Device&) const = default;
  };

  struct Format {
    double sampleRate = 0;
    std::int64_t channels = 0;

    bool operator==(const Format&) const = default;
  };

  Reason reason = Reason::restartFailed;
  std::optional<std::string> operation;
  std::optional<std::string> stage;
  std::optional<Device> previousDevice;
  std::optional<Device> attemptedDevice;
  std::optional<Device> defaultInputDevice;
  std::optional<Format> hardwareFormat;
  std::optional<Format> tapFormat;
  std::optional<Format> lockedFormat;
  std::optional<std::string> errorDomain;
  std::optional<std::int64_t> errorCode;
  std::int64_t consecutiveExceptions = 0;
  std::int64_t recoveryAttempt = 0;
  std::int64_t recentFlapCycles = 0;
  std::int64_t rawConfigChangeCycles = 0;
  std::optional<double> secondsSinceLastConfigChange;
  std::optional<double> stallOnsetSeconds;
  std::optional<double> stallOnsetWallMs;
  std::optional<double> stallOnsetUptime;
  std::optional<bool> tapLandedAfterBounce;
  std::optional<bool> engineRunning;
  bool afterWake = false;

  bool operator==(const MicCaptureFailureContext&) const = default;
};

std::string_view rawValue(MicCaptureFailureContext::Reason reason);
// Exact names only.
std::optional<MicCaptureFailureContext::Reason> micCaptureFailureReasonFromRaw(std::string_view raw);

inline constexpr std::size_t kMaxDiagnosticDeviceNameCharacters = 100;

// {name (first 100 characters), transport, sampleRate}; absent values leave their key out.
JSONValue::Object deviceJSON(const MicCaptureFailureContext::Device& device);

// The five counters and reason always; every other key only when present, `afterWake`
// only when true; `stallOnsetUptime` is never written.
JSONValue::Object captureFailurePayload(const MicCaptureFailureContext& context);

}  // namespace ostrel
