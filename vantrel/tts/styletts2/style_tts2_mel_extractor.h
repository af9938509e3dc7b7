#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vantrel {

// Log-mel spectrogram of a reference recording, normalised by mean and std: a periodic Hann
// window centred in the FFT frame, reflect padding, HTK mel bands without area normalisation.
// Immutable after construction; one extraction at a time per object.
class StyleTTS2MelExtractor {
 public:
  StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int sampleRate, float mean, float std,
                        float logEps);
  ~StyleTTS2MelExtractor();
  StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
  StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

  // Band-major values (band m of frame t at m × frames + t) and the frame count.
  std::pair<std::vector<float>, int64_t> extract(const std::vector<float>& samples) const;

  static std::vector<float> reflectPad(const std::vector<float>& x, int64_t pad);
  const std::vector<float>& window() const { return window_; }
  const std::vector<float>& melFilterbankFlat() const { return filterbank_; }
  int nFreqBins() const { return nFreqBins_; }

 private:
  struct Fft;
  int nFFT_, winLength_, hopLength_, nMels_;
  float mean_, std_, logEps_;
  int nFreqBins_;
  std::vector<float> window_;
  std::vector<float> filterbank_;
  std::unique_ptr<Fft> fft_;
};

}  // namespace vantrel
