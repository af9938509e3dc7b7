/*
 * Copies audio buffers channel by channel and works out how many frames a rate conversion needs.
 */
#include "capture/audio_copy_box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel {

using platform::media::PcmBuffer;

std::optional<PcmBuffer> copyBuffer(const PcmBuffer& buffer) {
  if (buffer.frameLength() == 0) return std::nullopt;
  auto copy = PcmBuffer::make(buffer.format(), buffer.frameLength());
  if (!copy) return std::nullopt;
  copy->setFrameLength(buffer.frameLength());
  for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
    std::memcpy(copy->channel(c), buffer.channel(c), size_t(buffer.frameLength()) * sizeof(float));
  }
  return copy;
}

std::uint32_t convertedFrameCapacity(std::uint32_t frameCount, double sourceRate, double targetRate) {
  // The negated test also catches a NaN rate, which would otherwise reach the division.
  if (!(sourceRate > 0)) return frameCount;
  // Rounded up: 1024 frames from 44100 to 48000 Hz give 1114.6, so 1115.
  const double frames = std::ceil(double(frameCount) * targetRate / sourceRate);
  return std::uint32_t(std::max(0.0, frames));
}

}  // namespace ostrel
