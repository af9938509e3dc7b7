#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/ane_memory.h"

namespace vantrel {

// Runs the speaker-embedding model once per frame mask over up to 10 s of 16 kHz audio.
class EmbeddingExtractor {
 public:
  static constexpr std::int64_t kInputSamples = 160000;
  static constexpr std::int64_t kRows = 3;
  static constexpr std::size_t kEmbeddingSize = 256;

  explicit EmbeddingExtractor(std::shared_ptr<const platform::ml::MLModel> model);

  // One 256-value vector per mask, in mask order; zeros where the mask sum is below
  // `minActivityThreshold` or the model gave no embedding.
  platform::Result<std::vector<std::vector<float>>, DiarizationFailure> extractEmbeddings(
      std::span<const float> audio, const std::vector<std::vector<float>>& masks, float minActivityThreshold);

  const platform::ml::MLModel& model() const { return *wespeakerModel_; }

 private:
  std::shared_ptr<const platform::ml::MLModel> wespeakerModel_;
  AppLogger logger_{"EmbeddingExtractor"};
  std::mutex mutex_;
  ANEMemoryOptimizer memoryOptimizer_;
  // Waveform rows holding samples from the last call.
  std::int64_t dirtyRows_ = 0;
};

}  // namespace vantrel
