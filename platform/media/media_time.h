#pragma once

#include <cstdint>

namespace platform::media {

// A rational time: value / timescale seconds.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 1;

  double seconds() const { return timescale == 0 ? 0.0 : double(value) / double(timescale); }
  bool operator==(const MediaTime&) const = default;
};

}  // namespace platform::media
