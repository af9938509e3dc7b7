#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/media/pcm_buffer.h"

namespace ostrel {

// A copied buffer on its way from a capture observer to a consumer on another thread.
struct AudioCopyBox {
  platform::media::PcmBuffer buffer;
  std::int64_t framePosition = 0;
  // The rate of the hardware stream the buffer came from.
  double sampleRate = 0;
};

// Same format and length, every channel copied; nothing for an empty buffer.
std::optional<platform::media::PcmBuffer> copyBuffer(const platform::media::PcmBuffer& buffer);

// ceil(frameCount × targetRate ÷ sourceRate), or frameCount when the source rate is not
// above 0.
std::uint32_t convertedFrameCapacity(std::uint32_t frameCount, double sourceRate, double targetRate);

}  // namespace ostrel
