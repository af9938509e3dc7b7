#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "capture/mic_capture_failure_context.h"

namespace ostrel {

// The last healthy moment before the microphone supply stopped.
struct MicStallOnset {
  double audioSeconds = 0;  // ring producer position (written + dropped) / locked rate
  double wallMs = 0;
  double uptime = 0;

  bool operator==(const MicStallOnset&) const = default;
};

struct MicSuspendAttempt {
  std::int64_t number = 0;
  bool tapLanded = false;
  std::optional<bool> engineRunning;

  bool operator==(const MicSuspendAttempt&) const = default;
};

struct MicResumeInfo {
  double filledSeconds = 0;          // the fill at the resume included
  double residualFilledSeconds = 0;  // the part filled at the resume
  double resumedAudioSeconds = 0;
  std::int64_t attempts = 0;
  double uptime = 0;
  bool fillTruncated = false;
  bool afterSleepOnly = false;

  bool operator==(const MicResumeInfo&) const = default;
};

// What the engine controller reports through the capture session to the recorder.
struct MicEngineEvent {
  struct StallOnset {
    MicStallOnset onset;
    bool operator==(const StallOnset&) const = default;
  };
  struct Suspended {
    MicCaptureFailureContext context;
    double uptime = 0;
    bool operator==(const Suspended&) const = default;
  };
  struct SleepSuspended {
    double uptime = 0;
    bool operator==(const SleepSuspended&) const = default;
  };
  struct Attempt {
    MicSuspendAttempt attempt;
    bool operator==(const Attempt&) const = default;
  };
  struct Resumed {
    MicResumeInfo info;
    bool operator==(const Resumed&) const = default;
  };

  std::variant<StallOnset, Suspended, SleepSuspended, Attempt, Resumed> value;

  bool operator==(const MicEngineEvent&) const = default;
};

// The supply watch's memory of the last check that saw frames, so that each stall is
// reported once, with the last moment the tap still delivered.
struct MicStallOnsetTracker {
  std::uint64_t lastFrames = 0;
  MicStallOnset lastHealthy;
  bool reported = false;
};

// Uptimes of configuration-change notifications of the last 60 s, oldest first.
struct MicConfigChangeLog {
  static constexpr double kWindowSeconds = 60.0;

  std::vector<double> times;

  void note(double at);
  std::int64_t recentCount(double now) const;
};

}  // namespace ostrel
