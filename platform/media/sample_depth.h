#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace platform::media {

// A float sample as a 24-bit one: the nearest step, clipped to the range.
inline std::int32_t toInt24(float sample) {
  const double scaled = std::nearbyint(double(sample) * 8388608.0);
  return std::int32_t(std::clamp(scaled, -8388608.0, 8388607.0));
}

// A 24-bit sample as float, as a 24-bit track reads back (exactly: it needs 24 bits of mantissa).
inline float fromInt24(std::int32_t sample) { return float(sample) * (1.0f / 8388608.0f); }

}  // namespace platform::media
