#pragma once

#include <cstdint>
#include <memory>

#include "capture/aec/aec3_processing.h"

namespace ostrel {

// One WebRTC audio processing instance set up for AEC3 with the high-pass filter, every
// other stage at the library's defaults. Rates other than 16 and 32 kHz run at 48 kHz;
// callers read `sampleRate` back and feed blocks of exactly `framesPer10ms`.
// The far-end and near-end streams may each be fed from their own thread.
class AEC3Processor final : public AEC3Processing {
 public:
  // Nothing when the library gives no instance, or for more than one channel: the block
  // calls hand over a single channel, and a wider stream would read past it.
  static std::unique_ptr<AEC3Processor> create(std::int32_t sampleRate, std::int32_t channels);
  ~AEC3Processor() override;
  AEC3Processor(const AEC3Processor&) = delete;
  AEC3Processor& operator=(const AEC3Processor&) = delete;

  // Blocks of any other length, or no block at all, are ignored.
  void processReverse(const float* block, std::int32_t frames) override;
  void processNearEnd(float* block, std::int32_t frames) override;
  // Negative delays are applied as 0.
  void setStreamDelayMs(std::int32_t delayMs) override;

  std::int32_t sampleRate() const;
  std::int32_t framesPer10ms() const;
  std::int32_t maximumInternalProcessingRate() const;
  std::int32_t streamDelayMs() const;

  struct Impl;

 private:
  explicit AEC3Processor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
