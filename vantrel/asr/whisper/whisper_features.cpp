/*
 * Turns the samples of one window into a normalised log-mel matrix. The constructor prepares what
 * depends on the config alone: the window function, the filter bank and the FFTW plan. compute()
 * only reads these: it pads the samples, takes a power spectrum per frame and sums it through each
 * filter. Its buffers are its own, so concurrent calls share nothing they write; the mutex guards
 * the making and destroying of plans.
 */
#include "vantrel/asr/whisper/whisper_features.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace vantrel {

namespace {

// FFTW's planner is not reentrant; executing a plan on arrays of one's own is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// The Slaney mel scale: linear below 1 kHz, logarithmic above.
double hertzToMel(double hertz) {
  // Both branches give 15 at 1000 Hz (3 × 1000 / 200), so the scale has no jump there; melToHertz
  // must keep the same constants to remain the inverse.
  constexpr double minLogHertz = 1000.0;
  constexpr double minLogMel = 15.0;
  const double logStep = 27.0 / std::log(6.4);
  if (hertz < minLogHertz) return 3.0 * hertz / 200.0;
  return minLogMel + std::log(hertz / minLogHertz) * logStep;
}

double melToHertz(double mel) {
  constexpr double minLogHertz = 1000.0;
  constexpr double minLogMel = 15.0;
  const double logStep = std::log(6.4) / 27.0;
  if (mel < minLogMel) return 200.0 * mel / 3.0;
  return minLogHertz * std::exp(logStep * (mel - minLogMel));
}

// Triangular filters between mel-spaced points from 0 to 8 kHz, each divided by its width in
// hertz (Slaney's area normalisation), computed in double and kept as float.
std::vector<float> slaneyFilters(int bins, int fftLength, int sampleRate) {
  const int frequencies = fftLength / 2 + 1;
  std::vector<double> centre(frequencies);
  for (int k = 0; k < frequencies; ++k) centre[k] = double(k) * (double(sampleRate) / 2.0) / double(frequencies - 1);
  const double low = hertzToMel(0.0);
  const double high = hertzToMel(8000.0);
  // Filter m rises from points[m] to points[m + 1] and falls to points[m + 2], so the filters need
  // two points more than their count.
  std::vector<double> points(bins + 2);
  for (int i = 0; i < bins + 2; ++i) points[i] = melToHertz(low + (high - low) * double(i) / double(bins + 1));
  std::vector<float> filters(std::size_t(bins) * frequencies);
  for (int m = 0; m < bins; ++m) {
    const double left = points[m], middle = points[m + 1], right = points[m + 2];
    const double norm = 2.0 / (right - left);
    for (int k = 0; k < frequencies; ++k) {
      const double down = (centre[k] - left) / (middle - left);
      const double up = (right - centre[k]) / (right - middle);
      // Outside the triangle one of the two slopes is negative, so the smaller one, clipped at 0,
      // gives the zero tails.
      filters[std::size_t(m) * frequencies + k] = float(std::max(0.0, std::min(down, up)) * norm);
    }
  }
  return filters;
}

}  // namespace

struct WhisperFeatures::Plan {
  fftwf_plan plan = nullptr;
  ~Plan() {
    if (plan != nullptr) {
      std::lock_guard lock(plannerMutex());
      fftwf_destroy_plan(plan);
    }
  }
};

WhisperFeatures::WhisperFeatures(const WhisperConfig& config)
    : bins_(config.melBins),
      fftLength_(config.fftLength),
      hop_(config.hopLength),
      windowSamples_(config.windowSamples()),
      frames_(config.windowFrames()),
      window_(std::size_t(config.fftLength)),
      filters_(slaneyFilters(config.melBins, config.fftLength, config.sampleRate)),
      plan_(std::make_unique<Plan>()) {
  for (int n = 0; n < fftLength_; ++n) {
    window_[n] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(n) / double(fftLength_)));
  }
  std::vector<float> input(static_cast<std::size_t>(fftLength_));
  std::vector<fftwf_complex> output(static_cast<std::size_t>(fftLength_ / 2 + 1));
  std::lock_guard lock(plannerMutex());
  // The two arrays serve planning only and die with the constructor. FFTW_UNALIGNED lets compute()
  // run the plan on its own vectors, whatever their alignment.
  plan_->plan = fftwf_plan_dft_r2c_1d(fftLength_, input.data(), output.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);
}

WhisperFeatures::~WhisperFeatures() = default;

std::vector<float> WhisperFeatures::compute(std::span<const float> samples) const {
  const int frequencies = fftLength_ / 2 + 1;
  const int half = fftLength_ / 2;
  // The window's samples, zero-padded, with `half` reflected samples on each side.
  std::vector<float> padded(std::size_t(windowSamples_) + 2 * half, 0.0f);
  const auto kept = std::min<std::size_t>(samples.size(), std::size_t(windowSamples_));
  std::copy_n(samples.begin(), kept, padded.begin() + half);
  // The edge sample itself is not repeated: padded[half - 1] takes sample 1, padded[half - 2]
  // sample 2. This must follow the copy, whose samples it mirrors.
  for (int i = 1; i <= half; ++i) {
    padded[half - i] = padded[half + i];
    padded[half + windowSamples_ - 1 + i] = padded[half + windowSamples_ - 1 - i];
  }

  std::vector<float> power(std::size_t(frames_) * frequencies);
  std::vector<float> frame(static_cast<std::size_t>(fftLength_));
  std::vector<fftwf_complex> spectrum(static_cast<std::size_t>(frequencies));
  for (int t = 0; t < frames_; ++t) {
    // With `half` samples in front, frame t is centred on the window's sample t × hop.
    const float* start = padded.data() + std::size_t(t) * hop_;
    for (int n = 0; n < fftLength_; ++n) frame[n] = start[n] * window_[n];
    fftwf_execute_dft_r2c(plan_->plan, frame.data(), spectrum.data());
    float* row = power.data() + std::size_t(t) * frequencies;
    for (int k = 0; k < frequencies; ++k) row[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
  }

  std::vector<float> features(std::size_t(bins_) * frames_);
  float maximum = -std::numeric_limits<float>::infinity();
  for (int m = 0; m < bins_; ++m) {
    const float* filter = filters_.data() + std::size_t(m) * frequencies;
    // Only the filter's non-zero stretch is summed. A filter that is zero throughout leaves an
    // empty range, so its sum is 0 and its value −10.
    int first = 0, last = frequencies;
    while (first < last && filter[first] == 0.0f) ++first;
    while (last > first && filter[last - 1] == 0.0f) --last;
    float* out = features.data() + std::size_t(m) * frames_;
    for (int t = 0; t < frames_; ++t) {
      const float* row = power.data() + std::size_t(t) * frequencies;
      float sum = 0.0f;
      for (int k = first; k < last; ++k) sum += filter[k] * row[k];
      const float value = std::log10(std::max(sum, 1e-10f));
      out[t] = value;
      maximum = std::max(maximum, value);
    }
  }
  // The maximum is known only after all bins and frames, hence a second pass. With a maximum of 1
  // the floor is −7 and the results lie between −0.75 and 1.25; digital silence is −10 everywhere
  // and becomes −1.5.
  const float floor = maximum - 8.0f;
  for (auto& value : features) value = (std::max(value, floor) + 4.0f) / 4.0f;
  return features;
}

}  // namespace vantrel
