#include "capture/mic_rebuild_flap_guard.h"

#include <algorithm>

namespace ostrel {

void MicRebuildFlapGuard::record(double now) {
  cycles.push_back(now);
  std::erase_if(cycles, [&](double t) { return now - t >= window; });
}

std::vector<double> MicRebuildFlapGuard::recentCycles(double now) const {
  std::vector<double> recent;
  for (double t : cycles) {
    if (now - t < window) recent.push_back(t);
  }
  return recent;
}

double MicRebuildFlapGuard::holdRemaining(double now, double lastConfigChangeAt) const {
  const double sinceChange = now - lastConfigChangeAt;
  // Times come from a nanosecond clock as doubles: a remainder below a microsecond is
  // rounding, and holding for it again would spin.
  constexpr double kTolerance = 1e-6;
  if (std::int64_t(recentCycles(now).size()) < maxCycles || sinceChange >= quietRequired - kTolerance) return 0;
  return quietRequired - sinceChange;
}

}  // namespace ostrel
