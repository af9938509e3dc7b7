#pragma once

#include <cstdint>
#include <vector>

namespace platform::media {

// The AAC bit rates the project offers per sample rate and channel count, ascending.
// Empty for a combination the encoder does not take.
class AacBitRates {
 public:
  static std::vector<int> applicable(double sampleRate, std::uint32_t channelCount);
};

}  // namespace platform::media
