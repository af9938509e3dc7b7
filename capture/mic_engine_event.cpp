#include "capture/mic_engine_event.h"

#include <algorithm>

namespace ostrel {

void MicConfigChangeLog::note(double at) {
  times.push_back(at);
  std::erase_if(times, [at](double t) { return at - t >= kWindowSeconds; });
}

std::int64_t MicConfigChangeLog::recentCount(double now) const {
  return std::count_if(times.begin(), times.end(), [now](double t) { return now - t < kWindowSeconds; });
}

}  // namespace ostrel
