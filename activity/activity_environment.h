#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace platform {
class DefaultsStore;
}

namespace ostrel {

enum class ContentFailureReason;
enum class ScreenRecordingPermissionStatus;

// The state of the machine and the collector, sent with the activity data.
struct ActivityEnvironmentSnapshot {
  struct Display {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double scale = 1;
    bool operator==(const Display&) const = default;
  };
  struct ScreenPermission {
    bool preflight = false;
    std::string effective;
    bool operator==(const ScreenPermission&) const = default;
  };
  struct Timeouts {
    double enumerationSeconds = 30;
    double captureSeconds = 20;
    bool operator==(const Timeouts&) const = default;
  };
  struct CaptureStats {
    std::int64_t count = 0;
    std::int64_t timeouts = 0;
    std::int64_t p50Ms = 0;
    std::int64_t p95Ms = 0;
    std::int64_t maxMs = 0;
    bool operator==(const CaptureStats&) const = default;
  };

  std::optional<std::string> appVersion;
  std::optional<std::string> appBuild;
  std::string osVersion;
  std::vector<Display> displays;
  ScreenPermission screenPermission;
  std::optional<std::int64_t> windowCount;
  Timeouts timeouts;
  std::optional<CaptureStats> captureStats;

  bool operator==(const ActivityEnvironmentSnapshot&) const = default;

  platform::json::Json toJson() const;
  static platform::Result<ActivityEnvironmentSnapshot, platform::json::DecodingError> fromJson(
      const platform::json::Json& json);

  // What `current` reads of the machine; the application fills it from the screens, the
  // window server and the defaults, tests with fixed values.
  struct Probe {
    std::function<std::optional<std::string>()> appVersion;
    std::function<std::optional<std::string>()> appBuild;
    std::function<std::string()> osVersion;
    struct ScreenFrame {
      double width = 0;
      double height = 0;
      double scale = 1;
    };
    std::function<std::vector<ScreenFrame>()> displays;
    std::function<std::optional<std::int64_t>()> windowCount;
    std::function<double(const std::string& key)> defaultsDouble;
  };

  static ActivityEnvironmentSnapshot current(const Probe& probe, ScreenRecordingPermissionStatus status,
                                             bool preflight, std::optional<CaptureStats> captureStats);
  // The operating system's version as "major.minor.patch", the patch always written.
  static std::string osVersionString();
  static std::string osVersionString(const std::string& kernelRelease);
};

// The defaults keys of the two capture time-outs and the values that apply.
inline constexpr const char* kEnumerationTimeoutKey = "activity.capture.enumerationTimeoutSeconds";
inline constexpr const char* kCaptureTimeoutKey = "activity.capture.captureTimeoutSeconds";
inline constexpr double kDefaultEnumerationTimeout = 30;
inline constexpr double kDefaultCaptureTimeout = 20;
// The setting when it is greater than 0 and finite, else the default.
double effectiveTimeout(double setting, double fallback);

// Capture durations of the current day, held in memory only.
struct CaptureDurationStats {
  static constexpr std::size_t kMaxDurations = 2000;

  std::string day;
  std::vector<double> durationsMs;
  std::int64_t timeouts = 0;

  void record(const std::string& day, std::optional<double> durationMs, std::optional<ContentFailureReason> reason);
  std::optional<ActivityEnvironmentSnapshot::CaptureStats> snapshot() const;
  bool operator==(const CaptureDurationStats&) const = default;
};

// The element at rank ceil(p × n) (clamped to 1 … n) of an ascending list; 0 when empty.
double nearestRankPercentile(const std::vector<double>& sorted, double p);

}  // namespace ostrel
