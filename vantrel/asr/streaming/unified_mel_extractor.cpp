#include "vantrel/asr/streaming/unified_mel_extractor.h"

#include <algorithm>
#include <cmath>

#include "vantrel/shared/audio_mel_spectrogram.h"

namespace vantrel {

using platform::fail;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t windowSamples, std::int64_t melFeatures) {
  AudioMelSpectrogram::Parameters parameters;
  parameters.sampleRate = 16000;
  parameters.nMels = static_cast<int>(melFeatures);
  parameters.nFFT = 512;
  parameters.hopLength = 160;
  parameters.winLength = 400;
  parameters.padTo = 1;
  parameters.windowPeriodic = false;
  parameters.preemph = 0.97f;
  parameters.logFloor = 5.9604645e-8f;
  parameters.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  UnifiedMelExtractor extractor;
  extractor.mel = std::make_shared<AudioMelSpectrogram>(parameters);
  extractor.nMels = melFeatures;
  extractor.windowSamples = windowSamples;
  extractor.totalFrames = windowSamples / 160 + 1;
  return extractor;
}

void UnifiedMelExtractor::normalizePerFeature(std::vector<float>& values, std::int64_t frames, std::int64_t nMels,
                                              std::int64_t n) {
  if (n <= 0) {
    std::fill(values.begin(), values.end(), 0.0f);
    return;
  }
  n = std::min(n, frames);
  const float denominator = static_cast<float>(n > 1 ? n - 1 : 1);
  for (std::int64_t m = 0; m < nMels; ++m) {
    float sum = 0;
    for (std::int64_t t = 0; t < n; ++t) sum += values[t * nMels + m];
    const float mean = sum / static_cast<float>(n);
    float squares = 0;
    for (std::int64_t t = 0; t < n; ++t) {
      const float d = values[t * nMels + m] - mean;
      squares += d * d;
    }
    const float deviation = std::sqrt(squares / denominator) + 0.00001f;
    for (std::int64_t t = 0; t < n; ++t) values[t * nMels + m] = (values[t * nMels + m] - mean) / deviation;
  }
  std::fill(values.begin() + n * nMels, values.end(), 0.0f);
}

ASRResultOf<void> UnifiedMelExtractor::extractInto(std::span<const float> samples, std::int64_t validSampleCount,
                                                   Features& features) const {
  std::vector<float>& flat = *flat_;
  mel->computeFlatInto(samples, AudioMelSpectrogram::PaddingMode::center, 0, flat);
  // The window's length fixes the frame count; a shorter or longer buffer still gives exactly it.
  flat.resize(static_cast<std::size_t>(totalFrames * nMels), 0.0f);
  const std::int64_t n = std::min(totalFrames, validSampleCount / hopLength);
  normalizePerFeature(flat, totalFrames, nMels, n);
  const std::vector<std::int64_t> shape{1, nMels, totalFrames};
  if (!features.mel || features.mel->shape() != shape || features.mel->dataType() != MLMultiArrayDataType::float32 ||
      !features.mel->isContiguous()) {
    auto made = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    if (!made) return fail(made.error());
    features.mel = *made;
  }
  if (!features.melLength || features.melLength->shape() != std::vector<std::int64_t>{1} ||
      features.melLength->dataType() != MLMultiArrayDataType::int32) {
    auto made = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!made) return fail(made.error());
    features.melLength = *made;
  }
  auto* out = static_cast<float*>(features.mel->dataPointer());
  for (std::int64_t t = 0; t < totalFrames; ++t) {
    const float* frame = flat.data() + t * nMels;
    for (std::int64_t m = 0; m < nMels; ++m) out[m * totalFrames + t] = frame[m];
  }
  static_cast<std::int32_t*>(features.melLength->dataPointer())[0] = static_cast<std::int32_t>(std::max<std::int64_t>(n, 0));
  return {};
}

ASRResultOf<UnifiedMelExtractor::Features> UnifiedMelExtractor::extract(std::span<const float> samples,
                                                                        std::int64_t validSampleCount) const {
  Features features;
  if (auto made = extractInto(samples, validSampleCount, features); !made) return fail(made.error());
  return features;
}

}  // namespace vantrel
