#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "capture/audio_observer.h"
#include "platform/media/audio_format.h"

namespace ostrel {

// The live level (RMS of the last buffer) and a rolling history of peak bins, written on
// the drain thread and copied by the recorder's tick.
class WaveformConsumer final : public AudioObserver {
 public:
  WaveformConsumer(const platform::media::AudioFormat& format, std::int64_t binsPerSecond, double seconds);

  void consume(const platform::media::PcmBuffer& buffer, std::int64_t framePosition) override;
  bool acceptsSilence() const override { return true; }
  bool bypassesMuteGate() const override { return false; }

  float level() const;
  // Completed bins, oldest first.
  std::vector<float> orderedBins() const;

  std::int64_t binCapacity() const { return binCapacity_; }
  std::int64_t framesPerBin() const { return framesPerBin_; }

 private:
  struct WaveformState {
    std::vector<float> bins;
    std::int64_t count = 0;
  };

  mutable std::mutex levelLock_;
  float level_ = 0;
  mutable std::mutex waveformLock_;
  WaveformState state_;
  std::int64_t binCapacity_ = 1;
  std::int64_t framesPerBin_ = 1;
  float carryPeak_ = 0;
  std::int64_t carryCount_ = 0;
  std::vector<float> completed_;
};

}  // namespace ostrel
