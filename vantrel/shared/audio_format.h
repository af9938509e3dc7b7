#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

enum class CommonFormat { float32, float64, int16, int32 };

// A PCM stream description; equal when all four fields are.
struct AudioFormat {
  double sampleRate = 0;
  int channelCount = 0;
  CommonFormat commonFormat = CommonFormat::float32;
  bool interleaved = false;

  static AudioFormat monoFloat(double sampleRate) { return {sampleRate, 1, CommonFormat::float32, false}; }
  bool isValid() const { return sampleRate > 0 && channelCount > 0; }
  std::string description() const;
  bool operator==(const AudioFormat&) const = default;
};

// Audio samples as planar floats in [-1, 1], whatever the format they came from; frame
// counts are 32-bit like the platform buffers they stand in for.
struct PcmBuffer {
  AudioFormat format;
  uint32_t frameCapacity = 0;
  uint32_t frameLength = 0;
  std::vector<std::vector<float>> channels;

  // No buffer for an invalid format.
  static std::optional<PcmBuffer> make(const AudioFormat& format, uint32_t frameCapacity);
  // A mono float buffer holding `samples`.
  static std::optional<PcmBuffer> wrap(const std::vector<float>& samples, double sampleRate);
};

}  // namespace vantrel
