/*
 * Turns audio samples into a log-mel spectrogram with one row per mel band, each normalised over
 * its valid frames. The constructor prepares the window, the filterbank and an FFT plan, and
 * compute only reads them, using work buffers of its own for each call. Each frame is
 * pre-emphasised, windowed, transformed, summed into bands and put through a logarithm.
 * Normalisation follows once all frames are done, and padOrTruncate can then fit the rows to a
 * fixed length.
 */
#include "vantrel/asr/cohere/cohere_mel_spectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace vantrel {

namespace {

// FFTW's planner is not thread-safe; execution of a finished plan on private buffers is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// The Slaney mel scale: linear up to 1000 Hz and logarithmic above. The two parts meet at mel 15,
// since 1000 / 66.67 is 15.
constexpr float kMelBreakHz = 1000.0f;
constexpr float kMelBreak = 15.0f;
constexpr float kLinearStep = 66.666664f;
constexpr float kLogStep = 0.068751775f;

float hzToMel(float hz) {
  if (hz < kMelBreakHz) return hz / kLinearStep;
  return kMelBreak + std::log(hz / kMelBreakHz) / kLogStep;
}

float melToHz(float mel) {
  if (mel >= kMelBreak) return kMelBreakHz * std::exp((mel - kMelBreak) * kLogStep);
  return mel * kLinearStep;
}

}  // namespace

struct CohereMelSpectrogram::Plan {
  int n = 0;
  fftwf_plan plan = nullptr;
};

// Places nMels + 2 points evenly on the mel scale; filter m rises from point m to m + 1 and falls
// to m + 2, so neighbours overlap by half. Each row has nFFT / 2 + 1 weights, 257 for an FFT of
// 512.
MelRows CohereMelSpectrogram::makeMelFilterbank(int sampleRate, int nFFT, int nMels, float fMin, float fMax) {
  const int bins = nFFT / 2 + 1;
  std::vector<float> frequencies(bins);
  for (int j = 0; j < bins; ++j) frequencies[j] = float(sampleRate) * float(j) / float(nFFT);
  const float low = hzToMel(fMin);
  const float high = hzToMel(fMax);
  std::vector<float> points(nMels + 2);
  for (int i = 0; i < nMels + 2; ++i) points[i] = melToHz(low + float(i) * (high - low) / float(nMels + 1));

  MelRows rows(nMels, std::vector<float>(bins, 0.0f));
  for (int m = 0; m < nMels; ++m) {
    const float left = points[m];
    const float centre = points[m + 1];
    const float right = points[m + 2];
    float rising = centre - left;
    float falling = right - centre;
    // Points that coincide would otherwise lead to a division by zero.
    if (rising <= 1e-10f) rising = 1e-10f;
    if (falling <= 1e-10f) falling = 1e-10f;
    for (int j = 0; j < bins; ++j) {
      const float f = frequencies[j];
      if (f < left || f > right) continue;
      rows[m][j] = f > centre ? (right - f) / falling : (f - left) / rising;
    }
    const float width = right - left;
    // Scaling by 2 / width gives each triangle an area of 1 in Hz, so wide high bands do not
    // outweigh narrow low ones. A band 100 Hz wide gets a factor of 0.02.
    const float scale = width <= 1e-10f ? 2e10f : 2.0f / width;
    for (float& weight : rows[m]) weight *= scale;
  }
  return rows;
}

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
  // The hop is a divisor in the frame counts, so zero must be refused here.
  if (config_.hopLength < 1 || config_.nMels < 1) {
    throw std::invalid_argument("CohereMelSpectrogram needs a hop and a mel count of at least 1");
  }
  const int n = config_.winLength;
  // The smallest power of two that holds the window: 400 samples give 512.
  nFFT_ = 1;
  if (n >= 2) {
    nFFT_ = 2;
    while (nFFT_ < n) nFFT_ *= 2;
  }
  std::vector<float> window(std::max(n, 0), 0.0f);
  if (n >= 2) {
    // A symmetric Hann window, zero at both ends. The divisor n - 1 is why it needs at least two
    // samples.
    for (int i = 0; i < n; ++i) window[i] = float(0.5 * (1.0 - std::cos(2.0 * M_PI * double(i) / double(n - 1))));
  }
  if (n < nFFT_) {
    paddedWindow_.assign(nFFT_, 0.0f);
    // Centres the window in the FFT frame; 400 in 512 leaves 56 zeros on each side.
    const int offset = (nFFT_ - std::max(n, 0)) / 2;
    std::copy(window.begin(), window.end(), paddedWindow_.begin() + offset);
  } else {
    paddedWindow_ = window;
  }
  melFilter_ = makeMelFilterbank(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
  // Records where each filter is non-zero, so compute can skip the rest without changing the sum.
  // A row of zeros gives an empty span.
  for (const auto& row : melFilter_) {
    int first = 0;
    int last = int(row.size());
    while (first < last && row[first] == 0.0f) ++first;
    while (last > first && row[last - 1] == 0.0f) --last;
    filterSpans_.emplace_back(first, last);
  }

  plan_ = std::make_unique<Plan>();
  plan_->n = nFFT_;
  std::lock_guard lock(plannerMutex());
  float* in = fftwf_alloc_real(std::size_t(nFFT_));
  fftwf_complex* out = fftwf_alloc_complex(std::size_t(nFFT_ / 2 + 1));
  // FFTW ties a plan to the size and alignment of its arrays, not to these arrays themselves, so
  // they can be freed and compute can pass others from the same allocator.
  plan_->plan = fftwf_plan_dft_r2c_1d(nFFT_, in, out, FFTW_ESTIMATE);
  fftwf_free(in);
  fftwf_free(out);
  if (plan_->plan == nullptr) {
    std::fprintf(stderr, "FFT setup failed for n=%d\n", nFFT_);
    std::abort();
  }
}

CohereMelSpectrogram::~CohereMelSpectrogram() {
  if (plan_ && plan_->plan != nullptr) {
    // Destroying a plan touches the planner's shared state, just as creating one does.
    std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(plan_->plan);
  }
}

// Counts whole hops, so 16000 samples at a hop of 160 give 100.
int CohereMelSpectrogram::validFrameCount(long long sampleCount) const {
  return int(std::max(0LL, sampleCount) / config_.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(const std::vector<float>& audio) const {
  const long long samples = static_cast<long long>(audio.size());
  const int hop = config_.hopLength;
  const int nMels = config_.nMels;
  const int pad = nFFT_ / 2;
  const int bins = nFFT_ / 2 + 1;

  // Pre-emphasis and the zero centre padding are applied per frame, without a padded copy of
  // the whole signal (an hour of audio would be a quarter gigabyte more).
  const bool emphasise = config_.preemph != 0.0f && samples >= 2;
  const float coefficient = config_.preemph;
  const float* x = audio.data();
  const auto emphasised = [&](long long i) { return i == 0 || !emphasise ? x[i] : x[i] - coefficient * x[i - 1]; };
  const long long length = samples + 2LL * pad;
  // The centre padding usually adds a frame: 16000 samples, an FFT of 512 and a hop of 160 give
  // 101 frames, of which 100 are valid.
  const int frames = int((length - nFFT_) / hop + 1);
  const int valid = validFrameCount(samples);

  Output output;
  output.mel.assign(nMels, std::vector<float>(std::size_t(std::max(frames, 0)), 0.0f));
  output.validFrames = valid;

  float* frame = fftwf_alloc_real(std::size_t(nFFT_));
  fftwf_complex* spectrum = fftwf_alloc_complex(std::size_t(bins));
  std::vector<float> power(bins);
  const bool magnitude = config_.magPower == 1.0f;
  const bool squared = config_.magPower == 2.0f;
  for (int t = 0; t < frames; ++t) {
    const long long first = (long long)t * hop - pad;
    // Frames wholly inside the audio take the short way. The limit is 1 and not 0 because
    // pre-emphasis reads the sample before the frame.
    if (first >= 1 && first + nFFT_ <= samples) {
      const float* source = x + first;
      if (emphasise) {
        for (int i = 0; i < nFFT_; ++i) frame[i] = (source[i] - coefficient * source[i - 1]) * paddedWindow_[i];
      } else {
        for (int i = 0; i < nFFT_; ++i) frame[i] = source[i] * paddedWindow_[i];
      }
    } else {
      for (int i = 0; i < nFFT_; ++i) {
        const long long a = first + i;
        // Positions before or after the audio stand for the zero padding.
        frame[i] = a >= 0 && a < samples ? emphasised(a) * paddedWindow_[i] : 0.0f;
      }
    }
    fftwf_execute_dft_r2c(plan_->plan, frame, spectrum);
    for (int k = 0; k < bins; ++k) {
      const float re = spectrum[k][0];
      const float im = spectrum[k][1];
      const float energy = re * re + im * im;
      if (squared) {
        power[k] = energy;
      } else if (magnitude) {
        power[k] = std::sqrt(energy);
      } else {
        power[k] = std::pow(std::sqrt(energy), config_.magPower);
      }
    }
    for (int m = 0; m < nMels; ++m) {
      const auto [first, last] = filterSpans_[m];
      const float* weights = melFilter_[m].data();
      float sum = 0;
      for (int k = first; k < last; ++k) sum += weights[k] * power[k];
      // The guard is added before the logarithm, so a silent band gives the log of the guard and
      // not of zero.
      output.mel[m][t] = std::log(config_.logZeroGuard + sum);
    }
  }
  fftwf_free(frame);
  fftwf_free(spectrum);

  // The deviation divides by valid - 1, so one frame is not enough; its raw log values are then
  // left as they are.
  if (valid > 1) {
    for (auto& row : output.mel) {
      double mean = 0;
      for (int t = 0; t < valid; ++t) mean += row[t];
      mean /= valid;
      double squares = 0;
      for (int t = 0; t < valid; ++t) squares += (row[t] - mean) * (row[t] - mean);
      double deviation = std::sqrt(squares / double(valid - 1));
      if (!std::isfinite(deviation)) deviation = 0;
      // A constant row has no deviation, and the epsilon keeps the division defined.
      const float denominator = config_.cmvnEpsilon + float(deviation);
      for (int t = 0; t < valid; ++t) row[t] = float((row[t] - mean) / denominator);
    }
  }
  // Frames past the valid count are cleared, which in a normalised row equals the mean.
  for (auto& row : output.mel) {
    for (std::size_t t = std::size_t(std::max(valid, 0)); t < row.size(); ++t) row[t] = 0.0f;
  }
  return output;
}

// Cuts or zero-pads every row to the target and limits the valid count to match: 100 valid frames
// stay 100 for a target of 3500 and become 50 for a target of 50.
std::pair<MelRows, int> padOrTruncate(MelRows mel, int validFrames, int targetFrames) {
  if (mel.empty()) return {std::move(mel), 0};
  const int valid = std::min(targetFrames, validFrames);
  const std::size_t target = std::size_t(std::max(targetFrames, 0));
  // Only the first row is measured, so all rows must have the same length.
  if (mel.front().size() != target) {
    for (auto& row : mel) row.resize(target, 0.0f);
  }
  return {std::move(mel), valid};
}

}  // namespace vantrel
