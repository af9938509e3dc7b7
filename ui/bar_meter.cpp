/*
 * Triples the level and caps it: 0.25 gives 0.75, 0.5 gives 1.
 */
#include "ui/bar_meter.h"

#include <algorithm>

namespace ostrel::BarMeter {

double fillFraction(float level, bool active) {
  if (!active) return 0;
  return std::min(3.0 * static_cast<double>(level), 1.0);
}

}  // namespace ostrel::BarMeter
