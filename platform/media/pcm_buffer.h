#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/audio_format.h"

namespace platform::media {

// Planar float PCM with a fixed capacity and a current length in frames.
class PcmBuffer {
 public:
  // Nothing for a format that is not valid 32-bit float planar, or a capacity of 0.
  static std::optional<PcmBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  std::uint32_t channelCount() const { return format_.channelCount; }
  std::uint32_t frameCapacity() const { return frameCapacity_; }
  std::uint32_t frameLength() const { return frameLength_; }
  // Clamped to the capacity.
  void setFrameLength(std::uint32_t frames);

  float* channel(std::uint32_t index) { return samples_.data() + std::size_t(index) * frameCapacity_; }
  const float* channel(std::uint32_t index) const {
    return samples_.data() + std::size_t(index) * frameCapacity_;
  }

 private:
  PcmBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

  AudioFormat format_;
  std::uint32_t frameCapacity_ = 0;
  std::uint32_t frameLength_ = 0;
  std::vector<float> samples_;
};

}  // namespace platform::media
