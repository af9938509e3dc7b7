#pragma once

#include <optional>

#include "platform/core/date.h"

namespace ostrel {

// The recorder's view of audio activity at one tick, shared with the screens, the auto-stop
// monitor and the stop telemetry. Times are seconds on the recording's axis.
struct AudioActivitySnapshot {
  float micNoiseFloor = 0;
  float speakerNoiseFloor = 0;
  float micThreshold = 0.0015f;
  float speakerThreshold = 0.0015f;
  double activeRatio = 0;
  bool isWindowFilled = false;
  std::optional<platform::Date> quietSince;
  bool speakerEverAudible = false;
  bool asrInputLive = false;
  double currentAudioSeconds = 0;
  std::optional<double> lastMicSpeechEndSeconds;
  std::optional<double> lastSpeakerSpeechEndSeconds;
  std::optional<double> lastLoudAudioSeconds;
  std::optional<double> speakerFirstAudibleSeconds;
  std::optional<double> speakerLastAudibleSeconds;
  std::optional<double> speakerLastSupplySeconds;
  bool isQuiet = false;

  bool operator==(const AudioActivitySnapshot&) const = default;
};

}  // namespace ostrel
