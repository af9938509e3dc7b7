#pragma once

#include <cstdint>
#include <optional>

#include "platform/audio/input_engine.h"
#include "platform/media/pcm_buffer.h"

namespace platform::audio {

// Turns the sound server's interleaved chunks of any size into planar buffers of exactly
// the tap's size, each stamped with the host time of its first frame. Allocates only
// when made; runs on the audio thread.
class TapReblocker {
 public:
  // Nothing for a format that is not valid float planar or a size of 0.
  static std::optional<TapReblocker> make(std::uint32_t bufferSize, const media::AudioFormat& format);

  // `samples` null means a hole of `frames` frames of silence. `hostTime` is the time of
  // the chunk's first frame.
  void push(const float* samples, std::uint32_t frames, std::uint64_t hostTime, const InputEngine::TapBlock& block);

 private:
  explicit TapReblocker(media::PcmBuffer buffer) : buffer_(std::move(buffer)) {}

  media::PcmBuffer buffer_;
  std::uint32_t filled_ = 0;
  std::uint64_t blockHost_ = 0;
};

}  // namespace platform::audio
