#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

// Weighted mean of (value, weight) pairs: nothing for no pairs; the plain mean of the
// values when the weights do not sum to more than 0.
std::optional<double> meanOfSecondComponents(const std::vector<std::pair<double, double>>& pairs);

// The weight of a timed item in a duration-weighted mean: its length when that is a
// positive finite number, else 1.
double durationWeight(double start, double end);

}  // namespace ostrel
