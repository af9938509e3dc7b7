/*
 * Computes the smallest rectangle around two others.
 */
#include "ui/screen_geometry.h"

#include <algorithm>

namespace ostrel {

ScreenRect ScreenRect::united(const ScreenRect& o) const {
  // Without these checks an empty rectangle would stretch the result to its origin: {0, 0, 0, 0}
  // with {50, 50, 10, 10} would give {0, 0, 60, 60}.
  if (o.isEmpty()) return *this;
  if (isEmpty()) return o;
  double x0 = std::min(minX(), o.minX());
  double y0 = std::min(minY(), o.minY());
  double x1 = std::max(maxX(), o.maxX());
  double y1 = std::max(maxY(), o.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace ostrel
