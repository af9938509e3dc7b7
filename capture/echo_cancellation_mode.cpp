/*
 * Converts the echo cancellation setting to and from its stored text and settles whether
 * cancellation runs.
 */
#include "capture/echo_cancellation_mode.h"

namespace ostrel {

std::string_view rawValue(EchoCancellationMode mode) {
  switch (mode) {
    case EchoCancellationMode::automatic: return "auto";
    case EchoCancellationMode::on: return "on";
    case EchoCancellationMode::off: return "off";
  }
  return "auto";
}

std::optional<EchoCancellationMode> echoCancellationModeFromRaw(std::string_view raw) {
  if (raw == "auto") return EchoCancellationMode::automatic;
  if (raw == "on") return EchoCancellationMode::on;
  if (raw == "off") return EchoCancellationMode::off;
  return std::nullopt;
}

bool echoCancellationEnabled(std::string_view raw, bool hasEchoPath) {
  const auto mode = echoCancellationModeFromRaw(raw);
  if (mode == EchoCancellationMode::on) return true;
  if (mode == EchoCancellationMode::off) return false;
  // Reached for "auto" and for text that is no mode: "On" with a capital matches nothing, so the
  // route decides, not the word.
  return hasEchoPath;
}

}  // namespace ostrel
