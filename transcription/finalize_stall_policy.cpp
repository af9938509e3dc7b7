#include "transcription/finalize_stall_policy.h"

#include <cmath>
#include <limits>

namespace ostrel {

FinalizeStallPolicy FinalizeStallPolicy::storedFile() {
  // No cap on the whole wait: a slow machine takes long, and only a decoder that stops is a
  // fault, which the stall threshold (raised while a window runs to what windows take here)
  // finds.
  return {platform::seconds(15), platform::Nanos::max(), 0};
}

platform::Nanos FinalizeStallPolicy::totalCap(double audioSeconds) const {
  const double audio = std::isfinite(audioSeconds) && audioSeconds >= 0 ? audioSeconds : 0;
  const double extra = audio * capPerAudioSecond * 1e9;
  const double room = static_cast<double>(std::numeric_limits<platform::Nanos::rep>::max() - baseCap.count());
  if (!(extra < room)) return platform::Nanos::max();
  return baseCap + platform::Nanos(std::llround(extra));
}

FinalizeStallPolicy::Verdict FinalizeStallPolicy::verdict(platform::Nanos elapsed, platform::Nanos sinceProgress,
                                                          double audioSeconds) const {
  if (elapsed >= totalCap(audioSeconds)) return Verdict::overTotalCap;
  if (sinceProgress >= stallThreshold) return Verdict::stalled;
  return Verdict::keepWaiting;
}

const char* verdictName(FinalizeStallPolicy::Verdict verdict) {
  switch (verdict) {
    case FinalizeStallPolicy::Verdict::keepWaiting: return "keepWaiting";
    case FinalizeStallPolicy::Verdict::stalled: return "stalled";
    case FinalizeStallPolicy::Verdict::overTotalCap: return "overTotalCap";
  }
  return "keepWaiting";
}

}  // namespace ostrel
