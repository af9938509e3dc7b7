#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/system_audio_backend.h"
#include "library/model/audio_activity_snapshot.h"
#include "library/model/json_value.h"
#include "transcription/speaker_signal_observer.h"

namespace ostrel {

// What the stop telemetry adds from the signal observer and the capture queues.
struct SpeakerSignalReport {
  std::optional<SpeakerSignalStats> stats;
  // Where the system-audio track starts on the recording's axis.
  double trackOffsetSeconds = 0;
  std::optional<std::int64_t> ringDroppedFrames;
  std::optional<std::int64_t> asrDroppedInputs;
};

// How system-audio capture went in one recording.
struct SpeakerCaptureStatus {
  enum class Start { disabled, notAttempted, startFailed, formatMismatchAtStart, started };
  enum class Loss { formatMismatch, bounceFailed, recoveryLimit, debugDrop };

  Start start = Start::notAttempted;
  std::optional<SystemAudioBackend> backend;
  std::optional<Loss> loss;
  std::optional<double> lostAtSeconds;
  std::optional<double> startedAtSeconds;
  std::int64_t faultRecoveries = 0;
  std::int64_t wakeRecoveries = 0;

  bool operator==(const SpeakerCaptureStatus&) const = default;

  // One object for the stop telemetry: ratios rounded to 4 decimals, fragmented and silent
  // durations and their start times to 2.
  JSONValue summaryJSON(const AudioActivitySnapshot& activity,
                        const std::optional<SpeakerSignalReport>& signal = std::nullopt) const;
};

std::string_view speakerCaptureStartName(SpeakerCaptureStatus::Start start);
std::string_view speakerCaptureLossName(SpeakerCaptureStatus::Loss loss);

}  // namespace ostrel
