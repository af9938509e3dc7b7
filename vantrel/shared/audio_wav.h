#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace vantrel {

struct AudioWavError {
  std::string description;
};

// Mono 16-bit PCM WAV file images of float samples.
namespace AudioWAV {

// With `normalize`, samples are divided by their peak first. Fails for a rate or a size that
// the 32-bit header fields cannot hold.
platform::Result<std::vector<uint8_t>, AudioWavError> data(const std::vector<float>& samples, double sampleRate,
                                                           bool normalize);

}  // namespace AudioWAV
}  // namespace vantrel
