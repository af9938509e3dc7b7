#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::audio {

// Sources and sinks are numbered apart by the sound server, so a device id is only
// meaningful together with its kind.
enum class AudioDeviceKind { input, output };

// What the logs and failure records say about one audio device.
struct AudioDeviceDescription {
  std::uint32_t deviceID = 0;
  std::optional<std::string> name;
  std::optional<std::string> uid;
  std::optional<std::string> transport;
  std::optional<double> nominalSampleRate;

  bool operator==(const AudioDeviceDescription&) const = default;

  // Reads the device from the sound server; what cannot be read stays absent. Blocks on
  // the server for a moment: not for the real-time thread.
  static AudioDeviceDescription read(std::uint32_t deviceID, AudioDeviceKind kind = AudioDeviceKind::input);

  // "id=<id> name=<name> uid=<uid> transport=<transport> nominal=<rate>Hz", "nil" for an
  // absent value.
  std::string logDescription() const;
};

// The transport label of a device from its bus property: "USB", "Bluetooth", "BuiltIn",
// and "Virtual" for devices on no bus (null sinks, remapped sources).
std::string transportLabel(std::string_view bus);

}  // namespace platform::audio
