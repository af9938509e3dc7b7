#pragma once

#include <cstdint>
#include <vector>

namespace ostrel {

// The recent engine rebuilds, so that a flapping device is not rebuilt in a tight loop.
struct MicRebuildFlapGuard {
  double window = 60.0;
  std::int64_t maxCycles = 3;
  double quietRequired = 2.0;
  std::vector<double> cycles;

  void record(double now);
  std::vector<double> recentCycles(double now) const;
  // Seconds a debounced change is still held for, or 0 when it may go through: held while
  // at least maxCycles rebuilds are recent and the last notification is under
  // quietRequired old.
  double holdRemaining(double now, double lastConfigChangeAt) const;
};

}  // namespace ostrel
