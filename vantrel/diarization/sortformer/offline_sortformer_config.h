/*
 * Holds the sizes that the whole-file diarizer uses to cut, run and stitch its windows.
 */
#pragma once

#include <cstdint>

#include "vantrel/shared/models/sortformer_config.h"

namespace vantrel {

// The whole-file Sortformer model's fixed sizes; only the precision and the overlap of
// consecutive windows can be chosen.
struct OfflineSortformerConfig {
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  // Output frames per window; each covers subsamplingFactor mel frames.
  std::int64_t windowOutputFrames = 384;
  std::int64_t subsamplingFactor = 8;
  std::int64_t numSpeakers = 4;
  std::int64_t melFeatures = 128;
  std::int64_t sampleRate = 16000;
  std::int64_t melWindow = 400;
  std::int64_t melStride = 160;
  // OfflineSortformerDiarizer limits this to 0 through windowOutputFrames - 1 before use. With
  // 100, windows advance by 284 output frames, or 2272 mel frames.
  std::int64_t overlapOutputFrames = 100;

  static OfflineSortformerConfig make(ModelNames::Sortformer::ModelPrecision precision,
                                      std::int64_t overlapOutputFrames) {
    OfflineSortformerConfig config;
    config.precision = precision;
    config.overlapOutputFrames = overlapOutputFrames;
    return config;
  }
  static OfflineSortformerConfig defaultConfig() { return {}; }

  // With the defaults, 8 * 160 / 16000 = 0.08 s per output frame.
  float frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  // With the defaults, 384 * 8 = 3072.
  std::int64_t windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }
};

}  // namespace vantrel
