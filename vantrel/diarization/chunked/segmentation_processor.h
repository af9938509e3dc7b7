#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/diarization/diarizer_config.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/ane_memory.h"

namespace vantrel {

// activity[batch][frame][local speaker], each 0 or 1.
using SpeakerActivity = std::vector<std::vector<std::vector<float>>>;

// Runs the powerset segmentation model on one chunk and decodes three local speakers per frame.
class SegmentationProcessor {
 public:
  static constexpr std::int64_t kSpeakers = 3;

  SpeakerActivity decodePowerset(const std::vector<std::vector<std::vector<float>>>& scores) const;
  platform::Result<SpeakerActivity, DiarizationFailure> runSegmentation(std::span<const float> audio,
                                                                        const platform::ml::MLModel& model,
                                                                        std::int64_t inputLength) const;

 private:
  AppLogger logger_{"Segmentation"};
  mutable std::mutex mutex_;
  mutable ANEMemoryOptimizer memoryOptimizer_;
};

// Stateless checks of embeddings and recordings.
struct AudioValidation {
  static bool validateEmbedding(const std::vector<float>& embedding);
  static float rootMeanSquare(std::span<const float> samples);
  static AudioValidationResult validateAudio(std::span<const float> samples);
};

}  // namespace vantrel
