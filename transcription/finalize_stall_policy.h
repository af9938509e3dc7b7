#pragma once

#include "platform/clock/clock.h"

namespace ostrel {

// When the transcription of a stored file stops waiting for the analyzer's finalize: no
// progress for too long, or a whole wait past a cap that grows with the audio's length.
struct FinalizeStallPolicy {
  enum class Verdict { keepWaiting, stalled, overTotalCap };

  platform::Nanos stallThreshold{};
  platform::Nanos baseCap{};
  double capPerAudioSecond = 0;

  // 15 s without progress, and no cap on the whole wait. The file's session raises the
  // threshold while a window is decoded to what a window may take on this machine.
  static FinalizeStallPolicy storedFile();

  // The total cap is tested first; waiting goes on only while both stay under their limit.
  // Audio that is negative, infinite or NaN counts as none.
  Verdict verdict(platform::Nanos elapsed, platform::Nanos sinceProgress, double audioSeconds) const;
  platform::Nanos totalCap(double audioSeconds) const;
};

const char* verdictName(FinalizeStallPolicy::Verdict verdict);

}  // namespace ostrel
