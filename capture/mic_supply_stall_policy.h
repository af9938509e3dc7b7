#pragma once

#include <cstdint>

namespace ostrel {

enum class MicSupplyVerdict : int { healthy = 0, restored = 1, retap = 2, bounce = 3, beyondRecovery = 4 };

// Turns the tap's frame counter into a verdict once per supply check: retaps first, then
// one bounce to a fresh engine, then the stall is beyond recovery.
struct MicSupplyStallPolicy {
  std::int64_t stallThreshold = 2;
  std::int64_t maxRetapAttempts = 2;
  std::uint64_t lastProducedFrameCount = 0;
  std::int64_t consecutiveStalls = 0;
  std::int64_t recoveryAttempt = 0;
  bool didBounce = false;

  MicSupplyVerdict evaluate(std::uint64_t producedFrames, bool forceBounce, bool reset);
};

}  // namespace ostrel
