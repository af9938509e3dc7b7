/*
 * Breaks a list of item sizes into rows and turns those rows into a container size or item
 * positions. Measuring and placing both go through the same row breaking, so they agree when given
 * the same width and spacing. No state is kept between calls beyond the spacing setting.
 */
#include "ui/flow_layout.h"

#include <algorithm>
#include <limits>

namespace ostrel {

std::vector<FlowLayout::Row> FlowLayout::rows(const std::vector<Size>& items, double maxWidth, double spacing) {
  std::vector<Row> result;
  if (items.empty()) return result;
  Row row;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const Size& s = items[static_cast<size_t>(i)];
    // With spacing 10 and a limit of 100, widths 40 and 50 share a row (exactly 100 still fits)
    // and a following 30 wraps. An item wider than the limit still gets a row, since an empty row
    // accepts anything.
    if (!row.items.empty() && row.width + spacing + s.width > maxWidth) {
      result.push_back(row);
      row = Row{{i}, s.width, s.height};
      continue;
    }
    if (!row.items.empty()) row.width += spacing + s.width;
    else row.width = s.width;
    row.items.push_back(i);
    row.height = std::max(row.height, s.height);
  }
  result.push_back(row);
  return result;
}

FlowLayout::Size FlowLayout::sizeThatFits(std::optional<double> proposedWidth, const std::vector<Size>& items) const {
  double maxWidth = proposedWidth.value_or(std::numeric_limits<double>::infinity());
  auto broken = rows(items, maxWidth, spacing);
  Size size;
  if (proposedWidth) {
    size.width = *proposedWidth;
  } else {
    for (const auto& r : broken) size.width = std::max(size.width, r.width);
  }
  for (const auto& r : broken) size.height += r.height;
  // The guard keeps the unsigned size() - 1 from wrapping around when there are no rows.
  if (!broken.empty()) size.height += spacing * static_cast<double>(broken.size() - 1);
  return size;
}

std::vector<ScreenPoint> FlowLayout::placeSubviews(const ScreenRect& bounds, const std::vector<Size>& items) const {
  std::vector<ScreenPoint> places(items.size());
  double y = bounds.minY();
  for (const auto& row : rows(items, bounds.width, spacing)) {
    double x = bounds.minX();
    for (int i : row.items) {
      places[static_cast<size_t>(i)] = {x, y};
      x += items[static_cast<size_t>(i)].width + spacing;
    }
    y += row.height + spacing;
  }
  return places;
}

}  // namespace ostrel
