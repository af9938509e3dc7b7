#pragma once

#include <memory>
#include <span>
#include <vector>

#include "vantrel/asr/whisper/whisper_config.h"

namespace vantrel {

// The model's log-mel features of one window, as its own feature extractor computes them: the
// samples padded with zeros (or cut) to the window, a centred STFT (reflected edges, periodic
// Hann window, n_fft and hop of the set), the power spectrum through the Slaney mel filters,
// log10 floored at 1e-10, clamped to 8 below the window's maximum, then (x + 4) / 4. The last
// STFT frame is dropped, so a 30 s window gives 3000 frames. Safe to call from several threads.
class WhisperFeatures {
 public:
  explicit WhisperFeatures(const WhisperConfig& config);
  ~WhisperFeatures();
  WhisperFeatures(const WhisperFeatures&) = delete;
  WhisperFeatures& operator=(const WhisperFeatures&) = delete;

  // Mel-major: values[bin * frames + frame], frames = the window's frames.
  std::vector<float> compute(std::span<const float> samples) const;

  int bins() const { return bins_; }
  int frames() const { return frames_; }
  // The mel filters, bins × (n_fft / 2 + 1), for the tests.
  const std::vector<float>& filters() const { return filters_; }

 private:
  struct Plan;
  int bins_;
  int fftLength_;
  int hop_;
  int windowSamples_;
  int frames_;
  std::vector<float> window_;
  std::vector<float> filters_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace vantrel
