/*
 * Turns mono samples into log-mel frames. The constructor prepares the window, the filterbank with
 * the non-zero span of each row, and an FFT plan. The non-const entry points pre-emphasise and pad
 * the samples into signal_, then hand each frame to computeFrame, which windows it, takes its
 * power spectrum, weights it per band and takes the logarithm. They overwrite signal_, frame_ and
 * powerSpec_, so two of them must not overlap on one instance, while compute keeps its working
 * data local.
 */
#include "vantrel/shared/audio_mel_spectrogram.h"

#include <tuple>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace vantrel {
namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerMutex() {
  // Built on first use, once even if several threads arrive together. One lock serves all
  // instances because FFTW's planner state is global to the process.
  static std::mutex mutex;
  return mutex;
}

float hzToMel(float f) {
  // Linear below 1000 Hz, logarithmic from there, and both pieces meet at 15 mel. 500 Hz becomes
  // 7.5; 8000 Hz becomes 15 + ln(8) / 0.06875, about 45.25.
  return f >= 1000.0f ? 15.000001f + std::log(f / 1000.0f) / 0.068751775f : f / 66.666664f;
}

float melToHz(float m) {
  // Inverse of hzToMel. The constants of the two functions must change together, or the filter
  // edges no longer land on fMin and fMax.
  return m >= 15.000001f ? 1000.0f * std::exp((m - 15.000001f) * 0.068751775f) : m * 66.666664f;
}

}  // namespace

// A real forward FFT of length nFFT with its own aligned buffers. Its bins 0 ... nFFT/2 equal
// those of the unscaled complex DFT of the same real input.
struct AudioMelSpectrogram::Transform {
  int n;
  float* input;
  fftwf_complex* output;
  fftwf_plan plan;

  explicit Transform(int length) : n(length) {
    std::lock_guard lock(plannerMutex());
    input = fftwf_alloc_real(static_cast<size_t>(n));
    // A real input of n values needs only n / 2 + 1 bins, 257 for 512; the others are their
    // complex conjugates.
    output = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    // The plan is bound to these two arrays, so they must exist before it and outlive it.
    // FFTW_ESTIMATE chooses a plan without timing trials. The plan can be null, which users of
    // Transform test before calling power.
    plan = fftwf_plan_dft_r2c_1d(n, input, output, FFTW_ESTIMATE);
  }
  ~Transform() {
    // Destroying a plan touches planner state too, hence the same lock as in the constructor.
    std::lock_guard lock(plannerMutex());
    if (plan != nullptr) fftwf_destroy_plan(plan);
    fftwf_free(input);
    fftwf_free(output);
  }
  // A copy would free the same plan and buffers a second time.
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  // power[k] = |X[k]|^2 for k = 0 ... n/2 of `frame`.
  void power(const float* frame, float* power) {
    // The plan reads only from input, so the frame is copied there; it must supply n values.
    std::copy_n(frame, n, input);
    fftwf_execute(plan);
    for (int k = 0; k <= n / 2; ++k) power[k] = output[k][0] * output[k][0] + output[k][1] * output[k][1];
  }
};

// A padTo below 2 becomes 1, which keeps the rounding divisions in the compute methods from
// dividing by zero.
AudioMelSpectrogram::AudioMelSpectrogram(const Parameters& p)
    : sampleRate_(p.sampleRate), nFFT_(p.nFFT), hopLength_(p.hopLength), winLength_(p.winLength),
      preemph_(p.preemph), logFloor_(p.logFloor), logFloorMode_(p.logFloorMode), nMels_(p.nMels),
      padTo_(p.padTo < 2 ? 1 : p.padTo), windowPeriodic_(p.windowPeriodic) {
  hannWindow_ = makeHannWindow(winLength_, windowPeriodic_);
  melFilterbank_ = makeMelFilterbank(nFFT_, nMels_, sampleRate_, fMin(), fMax());
  const int bins = nFFT_ / 2 + 1;
  melFilterbankFlat_.reserve(static_cast<size_t>(nMels_) * static_cast<size_t>(std::max(bins, 0)));
  for (const auto& row : melFilterbank_) {
    melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    // Trim the zeros at both ends of the row. With the default parameters band 0 reaches from 0 to
    // about 46.8 Hz and bins lie 31.25 Hz apart, so only bin 1 has weight and the pair is (1, 2).
    // An all-zero row gives (bins, bins), an empty range.
    int first = 0;
    while (first < bins && row[static_cast<size_t>(first)] == 0.0f) ++first;
    int last = bins;
    while (last > first && row[static_cast<size_t>(last - 1)] == 0.0f) --last;
    bandRanges_.emplace_back(first, last);
  }
  if (nFFT_ > 0) {
    fftSetup_ = std::make_unique<Transform>(nFFT_);
    // Without a plan computeFramePowerSpectrum returns early and powerSpec_ keeps the zeros
    // assigned below, so each output is the log of the floor.
    if (fftSetup_->plan == nullptr) fftSetup_.reset();
  }
  frame_.assign(static_cast<size_t>(std::max(nFFT_, 0)), 0.0f);
  powerSpec_.assign(static_cast<size_t>(std::max(bins, 0)), 0.0f);
  bands_.assign(static_cast<size_t>(std::max(nMels_, 0)), 0.0f);
}

// Defined here because Transform is incomplete in the header and unique_ptr cannot delete an
// incomplete type.
AudioMelSpectrogram::~AudioMelSpectrogram() = default;

std::vector<float> AudioMelSpectrogram::makeHannWindow(int length, bool periodic) {
  if (length <= 0) return {};
  // For 400 points the symmetric window divides by 399 and returns to 0 at its last point; the
  // periodic one divides by 400, so that zero would fall on the next period's first point.
  const float denominator = static_cast<float>(periodic ? length : length - 1);
  std::vector<float> window(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    window[static_cast<size_t>(i)] = (1.0f - std::cos(static_cast<float>(i) * 6.283185f / denominator)) * 0.5f;
  }
  return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::makeMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                       float fMin, float fMax) {
  const int bins = nFFT / 2 + 1;
  if (nMels <= 0 || bins <= 0) return std::vector<std::vector<float>>(static_cast<size_t>(std::max(nMels, 0)));
  const float melMin = hzToMel(fMin);
  const float melMax = hzToMel(fMax);
  // Evenly spaced in mel. Band i rises from edge i, peaks at edge i + 1 and falls to zero at edge
  // i + 2, so neighbours overlap and nMels bands need nMels + 2 edges.
  std::vector<float> edges(static_cast<size_t>(nMels + 2));
  for (int i = 0; i < nMels + 2; ++i) {
    edges[static_cast<size_t>(i)] =
        melToHz(melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1));
  }
  std::vector<float> binHz(static_cast<size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    binHz[static_cast<size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
  }
  std::vector<std::vector<float>> bank(static_cast<size_t>(nMels), std::vector<float>(static_cast<size_t>(bins), 0.0f));
  for (int i = 0; i < nMels; ++i) {
    const float l = edges[static_cast<size_t>(i)];
    const float c = edges[static_cast<size_t>(i + 1)];
    const float r = edges[static_cast<size_t>(i + 2)];
    // A peak of 2 / (r - l) gives each triangle an area of 1, so wide high bands do not outweigh
    // narrow low ones. In band 0 with the defaults e is about 0.0428, and bin 1 at 31.25 Hz, on
    // the falling side, gets 0.0428 * 15.52 / 23.38, about 0.0284.
    const float e = 2.0f / (r - l);
    auto& row = bank[static_cast<size_t>(i)];
    for (int k = 0; k < bins; ++k) {
      const float b = binHz[static_cast<size_t>(k)];
      // A bin exactly on c takes the second branch and gets the full peak e.
      if (l <= b && b < c) row[static_cast<size_t>(k)] = e * (b - l) / (c - l);
      else if (c <= b && b <= r) row[static_cast<size_t>(k)] = e * (r - b) / (r - c);
    }
  }
  return bank;
}

int AudioMelSpectrogram::computedFrameCount(size_t n, PaddingMode mode) const {
  const long long samples = static_cast<long long>(n);
  if (hopLength_ <= 0) return 0;
  // The padding is already part of the samples: 16000 of them with an FFT of 512 and a hop of 160
  // give 15488 / 160 + 1 = 97 frames.
  if (mode == PaddingMode::prePadded) return static_cast<int>(std::max(0LL, (samples - nFFT_) / hopLength_ + 1));
  const long long half = nFFT_ / 2;
  // Here half an FFT of zeros is added on each side and only the window has to fit: 16000 samples
  // give (16000 + 512 - 400) / 160 + 1 = 101 frames.
  return static_cast<int>((samples + 2 * half - winLength_) / hopLength_ + 1);
}

std::vector<float> AudioMelSpectrogram::preEmphasized(std::span<const float> samples, float lastSample) const {
  std::vector<float> out(samples.begin(), samples.end());
  if (preemph_ == 0.0f) return out;
  float previous = lastSample;
  for (size_t i = 0; i < samples.size(); ++i) {
    out[i] = samples[i] - preemph_ * previous;
    // The raw sample is kept, not the emphasised one; feeding back out[i] would make this a
    // recursive filter.
    previous = samples[i];
  }
  return out;
}

std::vector<float> AudioMelSpectrogram::paddedSignal(std::span<const float> samples, PaddingMode mode,
                                                     float lastSample) const {
  std::vector<float> signal;
  fillPaddedSignal(samples, mode, lastSample, signal);
  return signal;
}

void AudioMelSpectrogram::fillPaddedSignal(std::span<const float> samples, PaddingMode mode, float lastSample,
                                           std::vector<float>& signal) const {
  if (mode == PaddingMode::prePadded) {
    signal.resize(samples.size());
    float previous = lastSample;
    for (size_t i = 0; i < samples.size(); ++i) {
      signal[i] = preemph_ == 0.0f ? samples[i] : samples[i] - preemph_ * previous;
      previous = samples[i];
    }
    return;
  }
  const size_t half = static_cast<size_t>(nFFT_ / 2);
  // assign rather than resize, because the vector is reused between calls and old values would
  // otherwise survive in the padding.
  signal.assign(samples.size() + 2 * half, 0.0f);
  float* out = signal.data() + half;
  float previous = lastSample;
  for (size_t i = 0; i < samples.size(); ++i) {
    out[i] = preemph_ == 0.0f ? samples[i] : samples[i] - preemph_ * previous;
    previous = samples[i];
  }
}

void AudioMelSpectrogram::computeFramePowerSpectrum() {
  if (!fftSetup_) return;
  fftSetup_->power(frame_.data(), powerSpec_.data());
}

float AudioMelSpectrogram::bandValue(int m, const float* power) const {
  const auto [first, last] = bandRanges_[static_cast<size_t>(m)];
  // Rows are powerSpec_.size() weights long, so power must have that many entries as well.
  const float* weights = melFilterbankFlat_.data() + static_cast<size_t>(m) * powerSpec_.size();
  float sum = 0;
  for (int k = first; k < last; ++k) sum += weights[k] * power[k];
  return sum;
}

float AudioMelSpectrogram::logValue(float mel) const {
  // A silent band gives log(logFloor_) in both modes, about -16.64 by default. The additive mode
  // shifts louder bands slightly too, while the clamped mode leaves values above the floor as they
  // are.
  return logFloorMode_ == LogFloorMode::additive ? std::log(mel + logFloor_) : std::log(std::max(mel, logFloor_));
}

void AudioMelSpectrogram::computeFrame(const std::vector<float>& signal, int f, float* out, size_t stride) {
  std::fill(frame_.begin(), frame_.end(), 0.0f);
  // Centres the window in the FFT frame: a window of 400 in 512 leaves 56 zeros on each side. The
  // read position in the signal moves by the same amount.
  const long long offset = (nFFT_ - winLength_) / 2;
  const long long start = static_cast<long long>(f) * hopLength_ + offset;
  // Bounded by what is left of the signal, the window and the room in frame_. For a frame that
  // starts past the end of the signal this is negative, so nothing is copied and the frame stays
  // zero.
  const long long length = std::min<long long>({static_cast<long long>(signal.size()) - start,
                                                 static_cast<long long>(winLength_), nFFT_ - offset});
  for (long long j = 0; j < length; ++j) {
    frame_[static_cast<size_t>(offset + j)] = signal[static_cast<size_t>(start + j)] * hannWindow_[static_cast<size_t>(j)];
  }
  computeFramePowerSpectrum();
  // The stride sets the layout: 1 puts a frame's bands side by side, the padded frame count puts
  // each band in its own row.
  for (int m = 0; m < nMels_; ++m) out[static_cast<size_t>(m) * stride] = logValue(bandValue(m, powerSpec_.data()));
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> samples,
                                                                 PaddingMode paddingMode,
                                                                 std::optional<int> frameCount, float lastSample) {
  // A count given by the caller replaces the computed one and may run past the signal; such frames
  // hold the log of the floor.
  const int frames = frameCount.value_or(computedFrameCount(samples.size(), paddingMode));
  // No frames still means one row of zeros, reported as 0 frames padded to 1.
  if (frames <= 0 || samples.empty()) return {std::vector<float>(static_cast<size_t>(nMels_), 0.0f), 0, 1};
  // Rounds up to a multiple of padTo_: 101 frames with padTo_ 16 become 112.
  const int padded = (frames + padTo_ - 1) / padTo_ * padTo_;
  fillPaddedSignal(samples, paddingMode, lastSample, signal_);
  std::vector<float> values(static_cast<size_t>(padded) * static_cast<size_t>(nMels_), 0.0f);
  for (int f = 0; f < frames; ++f) computeFrame(signal_, f, values.data() + static_cast<size_t>(f) * nMels_, 1);
  return {std::move(values), frames, padded};
}

int AudioMelSpectrogram::computeFlatInto(std::span<const float> samples, PaddingMode paddingMode, float lastSample,
                                         std::vector<float>& values) {
  const int frames = computedFrameCount(samples.size(), paddingMode);
  if (frames <= 0 || samples.empty()) {
    // As in computeFlat, one zero row remains although 0 is returned, so the frame count cannot be
    // taken from the size of values.
    values.assign(static_cast<size_t>(nMels_), 0.0f);
    return 0;
  }
  const int padded = (frames + padTo_ - 1) / padTo_ * padTo_;
  fillPaddedSignal(samples, paddingMode, lastSample, signal_);
  values.assign(static_cast<size_t>(padded) * static_cast<size_t>(nMels_), 0.0f);
  for (int f = 0; f < frames; ++f) computeFrame(signal_, f, values.data() + static_cast<size_t>(f) * nMels_, 1);
  return frames;
}

void AudioMelSpectrogram::computeCenteredFramesInto(std::span<const float> samples, float lastSample, int firstFrame,
                                                    int frameCount, float* out) {
  if (frameCount <= 0) return;
  // The padded signal of computeFlat, built only over the frames' reach.
  const long long half = nFFT_ / 2;
  // Range in padded coordinates. Frames 10 and 11 with hop 160 and FFT 512 cover 1600 to 2272,
  // which is samples 1344 to 2015 once the 256 padding zeros are subtracted; sample 1343 is read
  // too for pre-emphasis.
  const long long from = static_cast<long long>(firstFrame) * hopLength_;
  const long long to = static_cast<long long>(firstFrame + frameCount - 1) * hopLength_ + nFFT_;
  const long long n = static_cast<long long>(samples.size());
  signal_.resize(static_cast<size_t>(to - from));
  for (long long p = from; p < to; ++p) {
    const long long i = p - half;
    float value = 0.0f;
    if (i >= 0 && i < n) {
      const float previous = i == 0 ? lastSample : samples[static_cast<size_t>(i - 1)];
      value = preemph_ == 0.0f ? samples[static_cast<size_t>(i)] : samples[static_cast<size_t>(i)] - preemph_ * previous;
    }
    signal_[static_cast<size_t>(p - from)] = value;
  }
  // signal_ starts at firstFrame, so frames count from 0 here. The caller provides room for
  // frameCount * nMels_ floats in out.
  for (int f = 0; f < frameCount; ++f) computeFrame(signal_, f, out + static_cast<size_t>(f) * nMels_, 1);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatMelMajor(std::span<const float> samples,
                                                                         float lastSample) {
  FlatResult result;
  std::tie(result.frames, result.paddedFrames) = computeFlatMelMajorInto(samples, lastSample, result.values);
  return result;
}

std::pair<int, int> AudioMelSpectrogram::computeFlatMelMajorInto(std::span<const float> samples, float lastSample,
                                                                 std::vector<float>& values) {
  const int frames = computedFrameCount(samples.size(), PaddingMode::center);
  if (frames <= 0 || samples.empty()) {
    values.assign(static_cast<size_t>(nMels_), 0.0f);
    return {0, 1};
  }
  const int padded = (frames + padTo_ - 1) / padTo_ * padTo_;
  fillPaddedSignal(samples, PaddingMode::center, lastSample, signal_);
  values.assign(static_cast<size_t>(padded) * static_cast<size_t>(nMels_), 0.0f);
  // Frame f is a column: with 112 padded frames, band 3 of frame 5 lands at 3 * 112 + 5 = 341.
  // Columns from frames on keep their zeros.
  for (int f = 0; f < frames; ++f) computeFrame(signal_, f, values.data() + f, static_cast<size_t>(padded));
  return {frames, padded};
}

AudioMelSpectrogram::MelResult AudioMelSpectrogram::compute(std::span<const float> samples) const {
  if (hopLength_ <= 0) return {};
  const long long n = static_cast<long long>(samples.size());
  const long long frames = (n - winLength_) / hopLength_ + 1;
  if (frames <= 0) return {};
  MelResult result;
  result.frames = static_cast<int>(frames);
  result.mel.assign(static_cast<size_t>(nMels_), std::vector<float>(static_cast<size_t>(frames)));
  // Fresh buffers and a transform of its own, so that compute never touches the shared ones.
  std::optional<Transform> transform;
  if (nFFT_ > 0) transform.emplace(nFFT_);
  std::vector<float> buffer(static_cast<size_t>(std::max(nFFT_, 0)));
  std::vector<float> power(powerSpec_.size(), 0.0f);
  // The window begins at slot 0 here, with no centring offset, so its length is limited by the FFT
  // size alone.
  const long long windowed = std::min(winLength_, nFFT_);
  for (long long f = 0; f < frames; ++f) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    for (long long j = 0; j < windowed; ++j) {
      long long index = f * hopLength_ + j;
      // Slots beyond the input stay zero. With the defaults 350 samples give -50 / 160 + 1 = 1
      // frame, whose last 50 window positions have no sample.
      if (index < n) buffer[static_cast<size_t>(j)] = samples[static_cast<size_t>(index)] * hannWindow_[static_cast<size_t>(j)];
    }
    if (transform && transform->plan != nullptr) transform->power(buffer.data(), power.data());
    for (int m = 0; m < nMels_; ++m) result.mel[static_cast<size_t>(m)][static_cast<size_t>(f)] = logValue(bandValue(m, power.data()));
  }
  return result;
}

}  // namespace vantrel
