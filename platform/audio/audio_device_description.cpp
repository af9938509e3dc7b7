/*
 * Turns an audio device's details into log text: bus names become transport labels, and absent
 * values print as nil.
 */
#include "platform/audio/audio_device_description.h"

#include <cmath>
#include <cstdio>

namespace platform::audio {

std::string transportLabel(std::string_view bus) {
  if (bus == "usb") return "USB";
  if (bus == "bluetooth") return "Bluetooth";
  if (bus == "pci") return "BuiltIn";
  if (bus.empty()) return "Virtual";
  // A bus with no label of its own passes through unchanged.
  return std::string(bus);
}

std::string AudioDeviceDescription::logDescription() const {
  const auto orNil = [](const std::optional<std::string>& value) { return value ? *value : std::string("nil"); };
  std::string nominal = "nil";
  // A NaN or infinite rate prints as nil too.
  if (nominalSampleRate && std::isfinite(*nominalSampleRate)) {
    // %.0f alone rounds, so 44100.7 would print as 44101Hz; truncating first gives 44100Hz.
    char text[48];
    // The whole number with the fraction dropped.
    std::snprintf(text, sizeof text, "%.0fHz", std::trunc(*nominalSampleRate));
    nominal = text;
  }
  return "id=" + std::to_string(deviceID) + " name=" + orNil(name) + " uid=" + orNil(uid) +
         " transport=" + orNil(transport) + " nominal=" + nominal;
}

}  // namespace platform::audio
