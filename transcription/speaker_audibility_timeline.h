#pragma once

#include <optional>

namespace ostrel {

// When the system audio was first and last audible and last supplied; seconds on the
// recording's axis.
struct SpeakerAudibilityTimeline {
  std::optional<double> firstAudibleSeconds;
  std::optional<double> lastAudibleSeconds;
  std::optional<double> lastSupplySeconds;
  std::optional<double> previousFrameSeconds;

  bool operator==(const SpeakerAudibilityTimeline&) const = default;
};

}  // namespace ostrel
