#pragma once

#include <cstdint>

#include "platform/media/pcm_buffer.h"

namespace ostrel {

// The mean of `buffer`'s channels over its first `frames` frames, into `out`: each channel
// scaled by 1/channels and added in the channels' order, so that every track mixed down
// here (as it is written, as it is read back) gives the same samples.
void averageChannels(const platform::media::PcmBuffer& buffer, std::uint32_t frames, float* out);

}  // namespace ostrel
