#include "capture/channel_mix.h"

#include <algorithm>
#include <cstddef>

namespace ostrel {

namespace {

// out = in * scale for the first channel, out += in * scale for the others; in blocks of eight,
// which -O2 computes as vectors.
void addScaledChannel(const float* __restrict in, float scale, bool first, std::size_t frames,
                      float* __restrict out) {
  std::size_t i = 0;
  if (first) {
    for (; i + 8 <= frames; i += 8) {
      for (std::size_t k = 0; k < 8; ++k) out[i + k] = in[i + k] * scale;
    }
    for (; i < frames; ++i) out[i] = in[i] * scale;
    return;
  }
  for (; i + 8 <= frames; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) out[i + k] += in[i + k] * scale;
  }
  for (; i < frames; ++i) out[i] += in[i] * scale;
}

}  // namespace

void averageChannels(const platform::media::PcmBuffer& buffer, std::uint32_t frames, float* out) {
  const std::uint32_t channels = buffer.channelCount();
  if (channels == 1) {
    std::copy_n(buffer.channel(0), frames, out);
    return;
  }
  const float scale = 1.0f / float(channels);
  for (std::uint32_t c = 0; c < channels; ++c) addScaledChannel(buffer.channel(c), scale, c == 0, frames, out);
}

}  // namespace ostrel
