/*
 * Builds and sizes planar sample buffers; the constructor is private, so make() is the way in and
 * its checks hold for what it builds.
 */
#include "platform/media/pcm_buffer.h"

#include <algorithm>

namespace platform::media {

std::optional<PcmBuffer> PcmBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
  if (!format.isValid() || !format.isFloatPlanar() || frameCapacity == 0) return std::nullopt;
  return PcmBuffer(format, frameCapacity);
}

// Starts silent with length 0; channels lie end to end, `frameCapacity` samples apart.
PcmBuffer::PcmBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format),
      frameCapacity_(frameCapacity),
      samples_(std::size_t(frameCapacity) * format.channelCount, 0.0f) {}

void PcmBuffer::setFrameLength(std::uint32_t frames) {
  frameLength_ = std::min(frames, frameCapacity_);
}

}  // namespace platform::media
