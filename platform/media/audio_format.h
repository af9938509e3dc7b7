#pragma once

#include <cstdint>

namespace platform::media {

// Frames per step when a tool streams a whole file through a buffer.
inline constexpr std::uint32_t kFileBlockFrames = 16384;

enum class CommonFormat { float32, int16, int32, other };

// The shape of PCM audio as a reader delivers it or a writer takes it.
struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  CommonFormat commonFormat = CommonFormat::float32;
  bool interleaved = false;

  bool operator==(const AudioFormat&) const = default;

  // 32-bit float, one plane per channel: the only layout buffers hold.
  static AudioFormat floatPlanar(double sampleRate, std::uint32_t channelCount);
  bool isFloatPlanar() const;
  // A finite positive rate and at least one channel.
  bool isValid() const;
};

}  // namespace platform::media
