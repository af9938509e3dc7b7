/*
 * Averages the first of each pair with the second as its weight: (0.9, 3) and (0.5, 1) give 3.2 /
 * 4 = 0.8.
 */
#include "transcription/confidence_mean.h"

#include <cmath>

namespace ostrel {

std::optional<double> meanOfSecondComponents(const std::vector<std::pair<double, double>>& pairs) {
  if (pairs.empty()) return std::nullopt;
  double weighted = 0;
  double weights = 0;
  double plain = 0;
  for (const auto& [value, weight] : pairs) {
    weighted += value * weight;
    weights += weight;
    plain += value;
  }
  if (weights > 0) return weighted / weights;
  return plain / double(pairs.size());
}

double durationWeight(double start, double end) {
  const double length = end - start;
  // Infinite or NaN times also get 1, so one bad time cannot spoil the sum.
  return std::isfinite(length) && length > 0 ? length : 1.0;
}

}  // namespace ostrel
