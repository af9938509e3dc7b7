#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace vantrel {

using MelRows = std::vector<std::vector<float>>;

// The Cohere log-mel front end: pre-emphasis, zero centre padding, a centred Hann window,
// |DFT|^magPower through a Slaney mel filterbank, a guarded natural log and per-bin
// normalisation over the frames that carry audio. Immutable after construction.
class CohereMelSpectrogram {
 public:
  struct Config {
    int sampleRate = 0;
    int winLength = 0;
    int hopLength = 0;
    int nMels = 0;
    float fMin = 0;
    float fMax = 0;
    float preemph = 0;
    float magPower = 0;
    float logZeroGuard = 0;
    float cmvnEpsilon = 0;
  };

  struct Output {
    MelRows mel;  // nMels rows, one value per frame
    int validFrames = 0;
  };

  // A hop or mel count below 1 cannot be computed with and is raised as invalid_argument.
  explicit CohereMelSpectrogram(Config config);
  ~CohereMelSpectrogram();
  CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
  CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

  Output compute(const std::vector<float>& audio) const;
  int validFrameCount(long long sampleCount) const;

  const Config& config() const { return config_; }
  int nFFT() const { return nFFT_; }
  int sampleRate() const { return config_.sampleRate; }
  int winLength() const { return config_.winLength; }
  int hopLength() const { return config_.hopLength; }
  int nMels() const { return config_.nMels; }
  float fMin() const { return config_.fMin; }
  float fMax() const { return config_.fMax; }
  float preemph() const { return config_.preemph; }
  float magPower() const { return config_.magPower; }
  float logZeroGuard() const { return config_.logZeroGuard; }
  float cmvnEpsilon() const { return config_.cmvnEpsilon; }
  const std::vector<float>& paddedWindow() const { return paddedWindow_; }
  const MelRows& melFilter() const { return melFilter_; }

  // Slaney mel scale with area normalisation: nMels rows of nFFT / 2 + 1 weights.
  static MelRows makeMelFilterbank(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

 private:
  struct Plan;
  Config config_;
  int nFFT_ = 0;
  std::vector<float> paddedWindow_;
  MelRows melFilter_;
  // Each filter row's non-zero span [first, last).
  std::vector<std::pair<int, int>> filterSpans_;
  std::unique_ptr<Plan> plan_;
};

// Fits mel rows to `targetFrames` columns: cut, or padded with zeros; the valid count is
// capped at the target. No rows gives the input and 0.
std::pair<MelRows, int> padOrTruncate(MelRows mel, int validFrames, int targetFrames);

}  // namespace vantrel
