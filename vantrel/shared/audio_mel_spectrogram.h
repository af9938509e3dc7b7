#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vantrel {

// Log-mel spectrograms of mono float samples: Hann-windowed STFT, power spectrum, Slaney mel
// filterbank with area normalisation, natural log with a floor. One computation at a time
// per instance (computeFlat and computeFlatMelMajor share work buffers); compute() does not.
class AudioMelSpectrogram {
 public:
  enum class PaddingMode { center = 0, prePadded = 1 };
  enum class LogFloorMode { additive = 0, clamped = 1 };

  struct Parameters {
    int sampleRate = 16000;
    int nMels = 128;
    int nFFT = 512;
    int hopLength = 160;
    int winLength = 400;
    int padTo = 1;
    LogFloorMode logFloorMode = LogFloorMode::additive;
    bool windowPeriodic = false;
    float preemph = 0.97f;
    float logFloor = 5.9604645e-8f;  // 2^-24
  };

  struct FlatResult {
    std::vector<float> values;
    int frames = 0;
    int paddedFrames = 0;
  };

  struct MelResult {
    // nMels rows of per-frame values.
    std::vector<std::vector<float>> mel;
    int frames = 0;
  };

  AudioMelSpectrogram() : AudioMelSpectrogram(Parameters{}) {}
  explicit AudioMelSpectrogram(const Parameters& parameters);
  ~AudioMelSpectrogram();
  AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
  AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

  // Frame-major values[f * nMels + m]; frames past `frames` up to the padded count are 0.
  FlatResult computeFlat(std::span<const float> samples, PaddingMode paddingMode = PaddingMode::center,
                         std::optional<int> frameCount = std::nullopt, float lastSample = 0);
  // computeFlat into `values` (frame-major, resized to paddedFrames × nMels), which a
  // streaming caller keeps from call to call so that no chunk allocates; returns the frames.
  int computeFlatInto(std::span<const float> samples, PaddingMode paddingMode, float lastSample,
                      std::vector<float>& values);
  // Frames [firstFrame, firstFrame + frameCount) of the centred spectrogram of `samples`
  // (computeFlat in centre mode with the previous sample `lastSample`), frame-major into `out`;
  // only the audio those frames reach is read.
  void computeCenteredFramesInto(std::span<const float> samples, float lastSample, int firstFrame, int frameCount,
                                 float* out);
  // Mel-major values[m * paddedFrames + f], centred.
  FlatResult computeFlatMelMajor(std::span<const float> samples, float lastSample = 0);
  // computeFlatMelMajor into `values`, kept by the caller; returns {frames, paddedFrames}.
  std::pair<int, int> computeFlatMelMajorInto(std::span<const float> samples, float lastSample,
                                              std::vector<float>& values);
  // No padding and no pre-emphasis; the window starts each FFT frame.
  MelResult compute(std::span<const float> samples) const;

  // y[0] = x[0] - preemph * lastSample, y[i] = x[i] - preemph * x[i - 1]; a copy when
  // pre-emphasis is off.
  std::vector<float> preEmphasized(std::span<const float> samples, float lastSample) const;

  static std::vector<float> makeHannWindow(int length, bool periodic);
  static std::vector<std::vector<float>> makeMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                           float fMax);

  int sampleRate() const { return sampleRate_; }
  int nFFT() const { return nFFT_; }
  int hopLength() const { return hopLength_; }
  int winLength() const { return winLength_; }
  int nMels() const { return nMels_; }
  int padTo() const { return padTo_; }
  float fMin() const { return 0; }
  float fMax() const { return static_cast<float>(sampleRate_) * 0.5f; }
  float preemph() const { return preemph_; }
  float logFloor() const { return logFloor_; }
  LogFloorMode logFloorMode() const { return logFloorMode_; }
  const std::vector<float>& hannWindow() const { return hannWindow_; }
  const std::vector<std::vector<float>>& melFilterbank() const { return melFilterbank_; }
  const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

 private:
  struct Transform;

  int computedFrameCount(size_t n, PaddingMode mode) const;
  std::vector<float> paddedSignal(std::span<const float> samples, PaddingMode mode, float lastSample) const;
  void fillPaddedSignal(std::span<const float> samples, PaddingMode mode, float lastSample,
                        std::vector<float>& signal) const;
  // Fills `frame_` for frame f of `signal`, transforms it and writes nMels log values to `out`.
  void computeFrame(const std::vector<float>& signal, int f, float* out, size_t stride);
  void computeFramePowerSpectrum();
  float logValue(float mel) const;
  float bandValue(int m, const float* power) const;

  int sampleRate_;
  int nFFT_;
  int hopLength_;
  int winLength_;
  float preemph_;
  float logFloor_;
  LogFloorMode logFloorMode_;
  int nMels_;
  int padTo_;
  bool windowPeriodic_;
  std::vector<float> hannWindow_;
  std::vector<std::vector<float>> melFilterbank_;
  std::vector<float> melFilterbankFlat_;
  // The first and one-past-last non-zero weight of each row; the product skips the zeros.
  std::vector<std::pair<int, int>> bandRanges_;
  std::unique_ptr<Transform> fftSetup_;
  std::vector<float> frame_;
  std::vector<float> powerSpec_;
  std::vector<float> bands_;
  std::vector<float> signal_;
};

}  // namespace vantrel
