#pragma once

#include <optional>
#include <vector>

#include "ui/screen_geometry.h"

namespace ostrel {

// Places items left to right at their natural sizes and wraps onto a new row when the next
// one would pass the available width, like words in a paragraph.
struct FlowLayout {
  struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
  };
  struct Row {
    std::vector<int> items;
    double width = 0;
    double height = 0;
    bool operator==(const Row&) const = default;
  };

  double spacing = 0;

  static std::vector<Row> rows(const std::vector<Size>& items, double maxWidth, double spacing);
  // The size the container wants; an unspecified width puts every item in one row.
  Size sizeThatFits(std::optional<double> proposedWidth, const std::vector<Size>& items) const;
  // The top-left corner of each item, in item order.
  std::vector<ScreenPoint> placeSubviews(const ScreenRect& bounds, const std::vector<Size>& items) const;
};

}  // namespace ostrel
