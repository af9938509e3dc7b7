#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/audio_device_description.h"

namespace platform::audio {

// One device: sources and sinks are numbered apart, so the kind is part of the key.
struct AudioDeviceKey {
  AudioDeviceKind kind = AudioDeviceKind::input;
  std::uint32_t id = 0;

  auto operator<=>(const AudioDeviceKey&) const = default;
};

struct AudioDeviceSnapshot {
  std::vector<AudioDeviceKey> devices;  // monitors of sinks are not devices
  std::optional<AudioDeviceKey> defaultInput;
  std::optional<AudioDeviceKey> defaultOutput;
};

// The machine's audio devices and its default input and output, with a notice of every
// change of them. Reads block on the sound server for a moment; what cannot be read is
// empty or absent.
class AudioDeviceMonitor {
 public:
  virtual ~AudioDeviceMonitor() = default;
  virtual AudioDeviceSnapshot read() = 0;
  virtual AudioDeviceDescription describe(const AudioDeviceKey& device) = 0;
  // `onChange` runs on the sound server's thread and must only hand the work on. False
  // when nothing could be listened to.
  virtual bool startListening(std::function<void()> onChange) = 0;
  virtual void stopListening() = 0;

  // Over the shared sound-server connection.
  static std::shared_ptr<AudioDeviceMonitor> system();
};

}  // namespace platform::audio
