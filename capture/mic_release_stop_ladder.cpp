#include "capture/mic_release_stop_ladder.h"

namespace ostrel {

int MicReleaseStopLadder::advance(double dt, const MicReleaseSignals& signals) {
  if (!remainingValue) return keepCounting;
  if (boundaryAudioSeconds) {
    const double boundary = *boundaryAudioSeconds;
    const auto later = [boundary](const std::optional<double>& t) { return t && *t > boundary; };
    if (later(signals.lastMicSpeechEnd) || later(signals.lastSpeakerSpeechEnd) || later(signals.lastLoudAudio)) {
      remainingValue.reset();
      boundaryAudioSeconds.reset();
      return cancelled;
    }
  }
  if (*remainingValue - dt > 0) {
    remainingValue = *remainingValue - dt;
    return keepCounting;
  }
  remainingValue.reset();
  boundaryAudioSeconds.reset();
  return signals.speakerMuted ? notifyOnly : stopRecording;
}

}  // namespace ostrel
