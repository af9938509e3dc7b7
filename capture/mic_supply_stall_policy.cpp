#include "capture/mic_supply_stall_policy.h"

namespace ostrel {

MicSupplyVerdict MicSupplyStallPolicy::evaluate(std::uint64_t producedFrames, bool forceBounce, bool reset) {
  if (reset) {
    lastProducedFrameCount = producedFrames;
    consecutiveStalls = 0;
    return MicSupplyVerdict::healthy;
  }
  if (producedFrames > lastProducedFrameCount) {
    const bool troubled = consecutiveStalls > 0 || recoveryAttempt > 0;
    lastProducedFrameCount = producedFrames;
    consecutiveStalls = 0;
    recoveryAttempt = 0;
    didBounce = false;
    return troubled ? MicSupplyVerdict::restored : MicSupplyVerdict::healthy;
  }
  ++consecutiveStalls;
  if (consecutiveStalls < stallThreshold) return MicSupplyVerdict::healthy;
  consecutiveStalls = 0;
  MicSupplyVerdict verdict;
  if (didBounce) {
    verdict = MicSupplyVerdict::beyondRecovery;
  } else if (forceBounce || recoveryAttempt >= maxRetapAttempts) {
    didBounce = true;
    verdict = MicSupplyVerdict::bounce;
  } else {
    verdict = MicSupplyVerdict::retap;
  }
  ++recoveryAttempt;
  return verdict;
}

}  // namespace ostrel
