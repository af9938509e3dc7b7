#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/audio/audio_device_monitor.h"
#include "platform/concurrency/strand.h"
#include "platform/log/logger.h"

namespace ostrel {

// While the microphone is captured, logs every audio device added or removed and every
// change of the default input or output. It only observes.
class AudioDeviceChangeLogger : public std::enable_shared_from_this<AudioDeviceChangeLogger> {
 public:
  static std::shared_ptr<AudioDeviceChangeLogger> make(
      std::shared_ptr<platform::audio::AudioDeviceMonitor> monitor = platform::audio::AudioDeviceMonitor::system());

  // Both return at once; the work runs on the control queue.
  void start();
  void stop();

  // For tests: waits until the work posted so far has run.
  void sync();

 private:
  explicit AudioDeviceChangeLogger(std::shared_ptr<platform::audio::AudioDeviceMonitor> monitor)
      : monitor_(std::move(monitor)) {}
  void handleDeviceChange();
  std::string describe(const std::optional<platform::audio::AudioDeviceKey>& device);

  struct State {
    std::set<platform::audio::AudioDeviceKey> knownDevices;
    std::optional<platform::audio::AudioDeviceKey> defaultInput;
    std::optional<platform::audio::AudioDeviceKey> defaultOutput;
    bool listening = false;
  };

  std::shared_ptr<platform::audio::AudioDeviceMonitor> monitor_;
  platform::log::Logger log_{"AudioDeviceChange"};
  platform::Strand queue_{"com.ostrel.recorder.audio-device-change"};
  platform::Strand controlQueue_{"com.ostrel.recorder.audio-device-change.control"};
  std::mutex mutex_;
  State state_;
};

}  // namespace ostrel
