/*
 * Builds and tests PCM shapes; isFloatPlanar looks at sample type and layout alone, so a format
 * with rate 0 passes it but not isValid.
 */
#include "platform/media/audio_format.h"

#include <cmath>

namespace platform::media {

AudioFormat AudioFormat::floatPlanar(double sampleRate, std::uint32_t channelCount) {
  return AudioFormat{sampleRate, channelCount, CommonFormat::float32, false};
}

bool AudioFormat::isFloatPlanar() const {
  return commonFormat == CommonFormat::float32 && !interleaved;
}

bool AudioFormat::isValid() const {
  // Infinity would pass the comparison with 0, hence isfinite.
  return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0;
}

}  // namespace platform::media
