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

namespace {

// Mean and deviation (n - 1 in the denominator, 1e-5 added) of each bin over the first n
// frames of frame-major values, frame by frame over all bins at once (each bin still sums its
// frames in order), so the passes run along memory rather than across it.
void perFeatureStatistics(const std::vector<float>& values, std::int64_t nMels, std::int64_t n,
                          std::vector<float>& mean, std::vector<float>& deviation) {
  const float denominator = static_cast<float>(n > 1 ? n - 1 : 1);
  mean.assign(static_cast<std::size_t>(nMels), 0.0f);
  deviation.assign(static_cast<std::size_t>(nMels), 0.0f);
  for (std::int64_t t = 0; t < n; ++t) {
    const float* frame = values.data() + t * nMels;
    for (std::int64_t m = 0; m < nMels; ++m) mean[m] += frame[m];
  }
  for (auto& value : mean) value /= static_cast<float>(n);
  for (std::int64_t t = 0; t < n; ++t) {
    const float* frame = values.data() + t * nMels;
    for (std::int64_t m = 0; m < nMels; ++m) {
      const float d = frame[m] - mean[m];
      deviation[m] += d * d;
    }
  }
  for (auto& value : deviation) value = std::sqrt(value / denominator) + 0.00001f;
}

}  // namespace

void UnifiedMelExtractor::normalizePerFeature(std::vector<float>& values, std::int64_t frames, std::int64_t nMels,
                                              std::int64_t n) {
  if (n <= 0) {
    std::fill(values.begin(), values.end(), 0.0f);
    return;
  }
  n = std::min(n, frames);
  std::vector<float> mean, deviation;
  perFeatureStatistics(values, nMels, n, mean, deviation);
  for (std::int64_t t = 0; t < n; ++t) {
    float* frame = values.data() + t * nMels;
    for (std::int64_t m = 0; m < nMels; ++m) frame[m] = (frame[m] - mean[m]) / deviation[m];
  }
  std::fill(values.begin() + n * nMels, values.end(), 0.0f);
}

void UnifiedMelExtractor::resetStream() const {
  std::fill(work_->frameHops.begin(), work_->frameHops.end(), -1);
}

ASRResultOf<void> UnifiedMelExtractor::extractInto(std::span<const float> samples, std::int64_t validSampleCount,
                                                   Features& features,
                                                   std::optional<std::int64_t> streamStartSample) const {
  Work& work = *work_;
  std::vector<float>& flat = work.flat;
  const std::int64_t n = std::min(totalFrames, validSampleCount / hopLength);
  // Frames from n on are zeros after normalisation: only the valid ones are computed.
  flat.resize(static_cast<std::size_t>(totalFrames * nMels));
  const bool streamed = streamStartSample && *streamStartSample >= 0 && *streamStartSample % hopLength == 0;
  if (n > 0 && !streamed) {
    mel->computeCenteredFramesInto(samples, 0, 0, static_cast<int>(n), flat.data());
  } else if (n > 0) {
    if (work.frameHops.size() != static_cast<std::size_t>(totalFrames)) {
      work.frameHops.assign(static_cast<std::size_t>(totalFrames), -1);
      work.frames.assign(static_cast<std::size_t>(totalFrames * nMels), 0.0f);
    }
    const std::int64_t firstHop = *streamStartSample / hopLength;
    // A frame reads [hop * t - winLength / 2 - 1, hop * t + winLength / 2): it is the stream's
    // own when that lies in the window's audio, or before it at the stream's start.
    const std::int64_t reach = mel->winLength() / 2;
    auto clean = [&](std::int64_t t) {
      return (*streamStartSample == 0 || hopLength * t - reach - 1 >= 0) && hopLength * t + reach <= validSampleCount;
    };
    std::int64_t t = 0;
    while (t < n) {
      const std::int64_t hop = firstHop + t;
      const auto slot = static_cast<std::size_t>(hop % totalFrames);
      if (clean(t) && work.frameHops[slot] == hop) {
        std::copy_n(work.frames.begin() + static_cast<std::ptrdiff_t>(slot * nMels), nMels,
                    flat.begin() + t * nMels);
        ++t;
        continue;
      }
      // A run of frames to compute, up to the next one already kept.
      std::int64_t end = t + 1;
      while (end < n && !(clean(end) && work.frameHops[static_cast<std::size_t>((firstHop + end) % totalFrames)] ==
                                            firstHop + end)) {
        ++end;
      }
      mel->computeCenteredFramesInto(samples, 0, static_cast<int>(t), static_cast<int>(end - t),
                                     flat.data() + t * nMels);
      for (std::int64_t k = t; k < end; ++k) {
        if (!clean(k)) continue;
        const auto kept = static_cast<std::size_t>((firstHop + k) % totalFrames);
        std::copy_n(flat.begin() + k * nMels, nMels, work.frames.begin() + static_cast<std::ptrdiff_t>(kept * nMels));
        work.frameHops[kept] = firstHop + k;
      }
      t = end;
    }
  }
  auto fits = [&](const MLMultiArray& array) {
    const auto& shape = array.shape();
    return shape.size() == 3 && shape[0] == 1 && shape[1] == nMels && shape[2] == totalFrames &&
           array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous();
  };
  if (!features.mel || !fits(*features.mel)) {
    auto made = MLMultiArray::make({1, nMels, totalFrames}, MLMultiArrayDataType::float32);
    if (!made) return fail(made.error());
    features.mel = *made;
  }
  if (!features.melLength || features.melLength->count() != 1 ||
      features.melLength->dataType() != MLMultiArrayDataType::int32) {
    auto made = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!made) return fail(made.error());
    features.melLength = *made;
  }
  // Normalised straight into the bin-major input; frames from n on are zeros.
  auto* out = static_cast<float*>(features.mel->dataPointer());
  const std::int64_t valid = std::max<std::int64_t>(n, 0);
  for (std::int64_t m = 0; m < nMels; ++m) std::fill(out + m * totalFrames + valid, out + (m + 1) * totalFrames, 0.0f);
  if (n > 0) {
    perFeatureStatistics(flat, nMels, n, work.mean, work.deviation);
    for (std::int64_t t = 0; t < n; ++t) {
      const float* frame = flat.data() + t * nMels;
      for (std::int64_t m = 0; m < nMels; ++m) out[m * totalFrames + t] = (frame[m] - work.mean[m]) / work.deviation[m];
    }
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
