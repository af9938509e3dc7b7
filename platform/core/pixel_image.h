#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// A still image in memory: rows top to bottom, three bytes per pixel (red, green, blue).
struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  bool empty() const { return width <= 0 || height <= 0; }
};

}  // namespace platform
