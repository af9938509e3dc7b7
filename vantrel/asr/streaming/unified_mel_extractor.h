#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/ml/ml_multi_array.h"
#include "vantrel/asr/asr_failure.h"

namespace vantrel {

class AudioMelSpectrogram;

// One window of audio to the Unified encoder's input: log-mel frames normalised per bin over
// the valid frames, "mel" [1, nMels, totalFrames] and "mel_length" [1].
struct UnifiedMelExtractor {
  std::shared_ptr<AudioMelSpectrogram> mel;
  std::int64_t nMels = 128;
  std::int64_t hopLength = 160;
  std::int64_t windowSamples = 0;
  std::int64_t totalFrames = 1;  // windowSamples / hopLength + 1

  struct Features {
    platform::ml::MLMultiArrayPtr mel;        // float32 [1, nMels, totalFrames]
    platform::ml::MLMultiArrayPtr melLength;  // int32 [1]
  };

  static UnifiedMelExtractor make(std::int64_t windowSamples, std::int64_t melFeatures = 128);

  // `samples` holds windowSamples floats: the window's audio, then zeros.
  ASRResultOf<Features> extract(std::span<const float> samples, std::int64_t validSampleCount) const;
  // The same into arrays the caller keeps (made or replaced when their shape is wrong). With
  // the window's first sample in its stream, frames that no window edge touches are computed
  // once per stream and reused by the later windows that hold them.
  ASRResultOf<void> extractInto(std::span<const float> samples, std::int64_t validSampleCount, Features& features,
                                std::optional<std::int64_t> streamStartSample = std::nullopt) const;
  // Forgets the frames kept for a stream; a new stream starts at sample 0 again.
  void resetStream() const;

  // Frame-major values[t * nMels + m]: each bin's first n frames to zero mean and unit
  // deviation (n - 1 in the denominator, 1e-5 added), the frames from n on to zero.
  static void normalizePerFeature(std::vector<float>& values, std::int64_t frames, std::int64_t nMels,
                                  std::int64_t n);

 private:
  // Work buffers of the front end and the stream's frames by hop (slot = hop mod totalFrames),
  // kept from window to window.
  struct Work {
    std::vector<float> flat;
    std::vector<float> frames;
    std::vector<std::int64_t> frameHops;  // the hop each slot holds, -1 when empty
    std::vector<float> mean, deviation;
  };
  std::shared_ptr<Work> work_ = std::make_shared<Work>();
};

}  // namespace vantrel
