/*
 * Turns samples into a normalised log-mel matrix. The constructor does the work that is the same
 * for each recording: the window, the triangular mel filterbank and an FFTW plan with its buffers.
 * extract() then pads, windows and transforms frame by frame, and weighs each power spectrum with
 * the filterbank. Two locks are in play: a process-wide one for FFTW planning and one per object
 * for the plan's buffers.
 */
#include "vantrel/tts/styletts2/style_tts2_mel_extractor.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vantrel {
namespace {

// The FFTW planner is not thread-safe; execution of a finished plan is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Owns one plan and the two buffers it is bound to. Whoever runs the plan must hold `mutex`, since
// each run overwrites them.
struct StyleTTS2MelExtractor::Fft {
  explicit Fft(int n) : n(n) {
    input = fftwf_alloc_real(static_cast<std::size_t>(n));
    // A real input of n values has only n / 2 + 1 distinct bins: 1025 for 2048.
    output = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    std::lock_guard lock(plannerMutex());
    plan = fftwf_plan_dft_r2c_1d(n, input, output, FFTW_ESTIMATE);
  }
  ~Fft() {
    {
      // Destroying a plan is planner work too, so it takes the same lock.
      std::lock_guard lock(plannerMutex());
      if (plan) fftwf_destroy_plan(plan);
    }
    fftwf_free(input);
    fftwf_free(output);
  }
  int n;
  float* input = nullptr;
  fftwf_complex* output = nullptr;
  fftwf_plan plan = nullptr;
  std::mutex mutex;
};

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int sampleRate,
                                             float mean, float std, float logEps)
    : nFFT_(nFFT),
      winLength_(std::min(winLength, nFFT)),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEps),
      nFreqBins_(nFFT / 2 + 1),
      window_(static_cast<std::size_t>(nFFT), 0.0f),
      filterbank_(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(nFFT / 2 + 1), 0.0f),
      fft_(std::make_unique<Fft>(nFFT)) {
  // With 1200 in 2048 the window fills places 424 to 1623 and peaks at 1 for i = 600; the rest
  // stays 0.
  const int offset = (nFFT_ - winLength_) / 2;
  for (int i = 0; i < winLength_; ++i) {
    window_[static_cast<std::size_t>(offset + i)] =
        0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / static_cast<float>(winLength_)));
  }
  const float sr = static_cast<float>(sampleRate);
  auto mel = [](float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); };
  const float melMin = mel(0.0f), melMax = mel(sr / 2.0f);
  // Band m rises from edge m to m + 1 and falls to m + 2, so nMels bands need nMels + 2 edges,
  // spaced evenly in mel and not in Hz.
  std::vector<float> hz(static_cast<std::size_t>(nMels + 2));
  for (int i = 0; i < nMels + 2; ++i) {
    const float p = melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1);
    hz[static_cast<std::size_t>(i)] = 700.0f * (std::pow(10.0f, p / 2595.0f) - 1.0f);
  }
  for (int m = 0; m < nMels; ++m) {
    const float lo = hz[m], centre = hz[m + 1], hi = hz[m + 2];
    for (int k = 0; k < nFreqBins_; ++k) {
      const float f = static_cast<float>(k) * (sr / static_cast<float>(nFFT));
      float weight = 0;
      if (f >= lo && f <= hi) {
        if (f <= centre) {
          // The width tests avoid a division by zero where two edges coincide.
          weight = centre - lo > 0 ? (f - lo) / (centre - lo) : 0.0f;
        } else {
          weight = hi - centre > 0 ? (hi - f) / (hi - centre) : 0.0f;
        }
      }
      filterbank_[static_cast<std::size_t>(m) * nFreqBins_ + k] = std::max(weight, 0.0f);
    }
  }
}

// Defined here, where Fft is complete, because the unique_ptr needs the full type to delete it.
StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

// Mirrors without repeating the edge sample: {1, 2, 3, 4} with pad 2 gives {3, 2, 1, 2, 3, 4, 3,
// 2}. Indices are clamped, so input shorter than the padding repeats an end value and is not read
// out of range.
std::vector<float> StyleTTS2MelExtractor::reflectPad(const std::vector<float>& x, int64_t pad) {
  if (pad == 0) return x;
  if (x.empty()) return std::vector<float>(static_cast<std::size_t>(2 * pad), 0.0f);
  const auto length = static_cast<int64_t>(x.size());
  std::vector<float> out(static_cast<std::size_t>(length + 2 * pad));
  for (int64_t k = 0; k < pad; ++k) out[static_cast<std::size_t>(k)] = x[static_cast<std::size_t>(std::min(length - 1, pad - k))];
  std::copy(x.begin(), x.end(), out.begin() + pad);
  for (int64_t m = 0; m < pad; ++m) {
    out[static_cast<std::size_t>(length + pad + m)] = x[static_cast<std::size_t>(std::max<int64_t>(length - 2 - m, 0))];
  }
  return out;
}

std::pair<std::vector<float>, int64_t> StyleTTS2MelExtractor::extract(const std::vector<float>& samples) const {
  const auto padded = reflectPad(samples, nFFT_ / 2);
  if (static_cast<int64_t>(padded.size()) < nFFT_) return {{}, 0};
  // 24000 samples are padded to 26048, and (26048 - 2048) / 300 + 1 = 81 frames. Empty input
  // becomes 2048 zeros and still gives one frame.
  const int64_t frames = (static_cast<int64_t>(padded.size()) - nFFT_) / hopLength_ + 1;
  std::vector<float> values(static_cast<std::size_t>(nMels_ * frames));
  std::vector<float> power(static_cast<std::size_t>(nFreqBins_));
  // Held for the whole loop, since all frames go through the same input and output buffers.
  std::lock_guard lock(fft_->mutex);
  for (int64_t t = 0; t < frames; ++t) {
    const float* frame = padded.data() + t * hopLength_;
    for (int i = 0; i < nFFT_; ++i) fft_->input[i] = frame[i] * window_[static_cast<std::size_t>(i)];
    fftwf_execute(fft_->plan);
    for (int k = 0; k < nFreqBins_; ++k) {
      power[static_cast<std::size_t>(k)] = fft_->output[k][0] * fft_->output[k][0] + fft_->output[k][1] * fft_->output[k][1];
    }
    for (int m = 0; m < nMels_; ++m) {
      const float* row = filterbank_.data() + static_cast<std::size_t>(m) * nFreqBins_;
      float energy = 0;
      for (int k = 0; k < nFreqBins_; ++k) energy += row[k] * power[static_cast<std::size_t>(k)];
      // With the manager's constants silence gives (ln(1e-5) + 4) / 4, about -1.88.
      values[static_cast<std::size_t>(m * frames + t)] = (std::log(logEps_ + energy) - mean_) / std_;
    }
  }
  return {std::move(values), frames};
}

}  // namespace vantrel
