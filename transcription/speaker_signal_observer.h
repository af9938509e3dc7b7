#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "capture/audio_observer.h"
#include "platform/media/audio_format.h"

namespace ostrel {

// Zero-sample statistics of the system-audio signal in 10 s windows: a window whose share
// of exact zeros is 0.99 or more is silent, 0.5 or more fragmented.
struct SpeakerSignalStats {
  double sampleRate = 1;
  double windowSeconds = 10;
  double fragmentedLower = 0.5;
  double silentLower = 0.99;
  float audibleFloor = 0.001f;
  std::int64_t totalFrames = 0;
  std::int64_t totalSamples = 0;
  std::int64_t zeroSamples = 0;
  std::int64_t audibleFrames = 0;
  std::optional<std::int64_t> windowIndex;
  std::int64_t windowFrames = 0;
  std::int64_t windowSamples = 0;
  std::int64_t windowZeroSamples = 0;
  std::int64_t fragmentedFrames = 0;
  std::int64_t silentFrames = 0;
  std::optional<std::int64_t> firstFragmentedWindow;
  std::int64_t firstRunFrames = 0;
  std::optional<std::int64_t> runStartWindow;
  std::optional<std::int64_t> runLastWindow;
  std::int64_t runFrames = 0;
  std::optional<std::int64_t> longestRunStartWindow;
  std::int64_t longestRunFrames = 0;
  std::optional<double> worstWindowZeroRatio;

  bool operator==(const SpeakerSignalStats&) const = default;

  explicit SpeakerSignalStats(double formatSampleRate = 1) : sampleRate(formatSampleRate > 1 ? formatSampleRate : 1) {}

  // Classifies the window being filled (windows under one second stay unclassified) and
  // starts a new one.
  void closeWindow();
  // Counts one buffer's figures into the totals and its window.
  void add(std::int64_t framePosition, std::int64_t frames, std::int64_t samples, std::int64_t zeros, float peak);
};

// An observer on the system-audio pipeline that keeps SpeakerSignalStats.
class SpeakerSignalObserver final : public AudioObserver {
 public:
  explicit SpeakerSignalObserver(const platform::media::AudioFormat& format);

  void consume(const platform::media::PcmBuffer& buffer, std::int64_t framePosition) override;
  bool acceptsSilence() const override { return false; }
  bool bypassesMuteGate() const override { return false; }

  // A copy taken under the lock; the caller closes its last window itself.
  SpeakerSignalStats stats() const;

 private:
  mutable std::mutex mutex_;
  SpeakerSignalStats stats_;
};

}  // namespace ostrel
