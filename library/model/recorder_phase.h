#pragma once

#include <string_view>

namespace ostrel {

// Where the recorder is: nothing running, a recording in progress, or its files being
// finished after the stop. Every screen and controller that follows the recorder reads this.
enum class RecorderPhase { idle, recording, finalizing };

// The raw value the breadcrumb keeps.
constexpr std::string_view rawValue(RecorderPhase phase) {
  switch (phase) {
    case RecorderPhase::idle: return "idle";
    case RecorderPhase::recording: return "recording";
    case RecorderPhase::finalizing: return "finalizing";
  }
  return "idle";
}

}  // namespace ostrel
