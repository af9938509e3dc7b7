#include "capture/mic_only_suspension_clock.h"

#include <algorithm>

namespace ostrel {

void MicOnlySuspensionClock::update(bool suspended, double t) {
  if (suspended) {
    if (!openStart) openStart = t;
  } else if (openStart) {
    closed.push_back({*openStart, t});
    openStart.reset();
  }
  std::erase_if(closed, [t](const Span& span) { return t - span.end >= kWindowSeconds; });
}

double MicOnlySuspensionClock::suspendedSeconds(double now) const {
  const double windowStart = now - kWindowSeconds;
  double total = 0;
  for (const auto& span : closed) total += std::max(0.0, span.end - std::max(span.start, windowStart));
  if (openStart) total += std::max(0.0, now - std::max(*openStart, windowStart));
  return total;
}

}  // namespace ostrel
