/*
 * Measures how much of an audio signal consists of exact zero samples, in total and per time
 * window. The observer reduces each buffer to a few counts and a peak, then adds them to its
 * statistics under a lock. A window is classified when a buffer belonging to a different window
 * arrives, which means the last one stays open until closeWindow is called.
 */
#include "transcription/speaker_signal_observer.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

void SpeakerSignalStats::closeWindow() {
  if (!windowIndex) return;
  const std::int64_t index = *windowIndex;
  if (double(windowFrames) >= sampleRate && windowSamples > 0) {
    const double ratio = double(windowZeroSamples) / double(windowSamples);
    if (ratio >= silentLower) {
      silentFrames += windowFrames;
    } else {
      worstWindowZeroRatio = worstWindowZeroRatio ? std::max(*worstWindowZeroRatio, ratio) : ratio;
      if (ratio >= fragmentedLower) {
        fragmentedFrames += windowFrames;
        // Only the directly following window extends a run, so fragmented windows 3, 4 and 6 form
        // two runs, 3 to 4 and 6 alone.
        if (runLastWindow && index == *runLastWindow + 1) {
          runFrames += windowFrames;
        } else {
          runStartWindow = index;
          runFrames = windowFrames;
        }
        runLastWindow = index;
        if (!firstFragmentedWindow) firstFragmentedWindow = runStartWindow;
        // Keeps the first run's length growing with it; once a later run begins, the starts differ
        // and the value stays fixed.
        if (runStartWindow == firstFragmentedWindow) firstRunFrames = runFrames;
        // The strict comparison keeps the earlier run when two are equally long.
        if (runFrames > longestRunFrames) {
          longestRunStartWindow = runStartWindow;
          longestRunFrames = runFrames;
        }
      }
    }
  }
  windowIndex.reset();
  windowFrames = 0;
  windowSamples = 0;
  windowZeroSamples = 0;
}

void SpeakerSignalStats::add(std::int64_t framePosition, std::int64_t frames, std::int64_t samples,
                             std::int64_t zeros, float peak) {
  // At 48000 Hz and 10 s a window is 480000 frames, so position 960000 falls in window 2. The
  // minimum of 1 prevents a division by zero.
  const std::int64_t windowLength = std::max<std::int64_t>(1, std::llround(sampleRate * windowSeconds));
  const std::int64_t index = std::max<std::int64_t>(framePosition, 0) / windowLength;
  // The old window must be closed before the new figures are added, or they would count towards
  // its ratio. A buffer belongs entirely to the window of its first frame.
  if (windowIndex && *windowIndex != index) closeWindow();
  windowIndex = index;
  totalFrames += frames;
  totalSamples += samples;
  zeroSamples += zeros;
  windowFrames += frames;
  windowSamples += samples;
  windowZeroSamples += zeros;
  // One sample above the floor makes the whole buffer count as audible.
  if (peak > audibleFloor) audibleFrames += frames;
}

SpeakerSignalObserver::SpeakerSignalObserver(const platform::media::AudioFormat& format)
    : stats_(format.sampleRate) {}

void SpeakerSignalObserver::consume(const platform::media::PcmBuffer& buffer, std::int64_t framePosition) {
  const std::uint32_t frames = buffer.frameLength();
  const std::uint32_t channels = buffer.channelCount();
  if (frames == 0 || channels == 0) return;
  std::int64_t zeros = 0;
  float peak = 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const float* samples = buffer.channel(c);
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float magnitude = std::fabs(samples[i]);
      zeros += magnitude == 0.0f;
      peak = std::max(peak, magnitude);
    }
  }
  // The samples are scanned before the lock is taken, so stats() waits only for the brief update.
  std::lock_guard lock(mutex_);
  stats_.add(framePosition, frames, std::int64_t(frames) * channels, zeros, peak);
}

SpeakerSignalStats SpeakerSignalObserver::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace ostrel
