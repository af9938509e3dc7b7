#include "platform/media/aac_bit_rates.h"

#include <array>

namespace platform::media {

namespace {

struct RateRange {
  double sampleRate;
  int minPerChannel;
  int maxPerChannel;
};

// AAC-LC sampling rates with the per-channel range the encoder handles well: the floor
// keeps speech intelligible, the ceiling is where more bits stop helping at that rate.
constexpr std::array<RateRange, 12> kRanges{{
    {8000, 8000, 24000},
    {11025, 8000, 32000},
    {12000, 8000, 32000},
    {16000, 8000, 48000},
    {22050, 12000, 64000},
    {24000, 12000, 64000},
    {32000, 16000, 96000},
    {44100, 16000, 160000},
    {48000, 16000, 160000},
    {64000, 32000, 192000},
    {88200, 32000, 256000},
    {96000, 32000, 256000},
}};

constexpr std::array<int, 23> kSteps{8000,   12000,  16000,  20000,  24000,  28000,
                                     32000,  40000,  48000,  56000,  64000,  72000,
                                     80000,  96000,  112000, 128000, 144000, 160000,
                                     192000, 224000, 256000, 288000, 320000};

constexpr std::uint32_t kMaxAacChannels = 8;

}  // namespace

std::vector<int> AacBitRates::applicable(double sampleRate, std::uint32_t channelCount) {
  std::vector<int> rates;
  if (channelCount == 0 || channelCount > kMaxAacChannels) return rates;
  for (const RateRange& range : kRanges) {
    if (range.sampleRate != sampleRate) continue;
    for (int step : kSteps) {
      if (step >= range.minPerChannel && step <= range.maxPerChannel) {
        rates.push_back(step * int(channelCount));
      }
    }
  }
  return rates;
}

}  // namespace platform::media
