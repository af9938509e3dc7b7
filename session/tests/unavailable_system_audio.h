#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "capture/system_audio_capture.h"

namespace ostrel::testing {

// A system-audio source that can never start: the recordings that use it hold the microphone
// only.
class UnavailableSystemAudio final : public SystemAudioCapture {
 public:
  platform::Result<platform::media::AudioFormat, SystemAudioError> prepare() override {
    return platform::fail(SystemAudioError{SystemAudioStartError{}});
  }
  platform::Result<void, SystemAudioError> startProducing(std::shared_ptr<AudioRingBuffer>,
                                                          std::shared_ptr<WakeupSemaphore>) override {
    return platform::fail(SystemAudioError{SystemAudioStartError{}});
  }
  void stop() override {}
  std::optional<std::uint64_t> firstHostTime() const override { return std::nullopt; }
};

}  // namespace ostrel::testing
