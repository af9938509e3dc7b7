#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/core/result.h"
#include "platform/ml/ml_input_binding.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/buffer_pool.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/diarization/offline_diarizer_config.h"
#include "vantrel/diarization/stage_records.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_sample_source.h"
#include "vantrel/shared/signposter.h"

namespace vantrel {

// Slides the powerset segmentation model over a recording in batches of windows and decodes
// every frame into the active local speakers, handing each window on as soon as it is decoded.
class OfflineSegmentationProcessor {
 public:
  // Returns true once no further chunk is wanted.
  using ChunkHandler = std::function<bool(SegmentationChunk)>;

  static constexpr int64_t kMaxBatch = 32;
  static constexpr int64_t kSpeakers = 3;

  // Each prediction takes its threads from `budget`; none: the model's own.
  explicit OfflineSegmentationProcessor(std::shared_ptr<platform::ThreadBudget> budget = nullptr);

  platform::Result<SegmentationOutput, DiarizationFailure> segment(
      const AudioSampleSource& audioSource, const platform::ml::MLModel& model,
      const OfflineDiarizerConfig::Segmentation& config, const ChunkHandler& chunkHandler = {},
      const platform::CancellationToken& token = {}) const;

  // The model's "audio" input as [batch, 1, chunkSize] for up to 32 windows per call; fails
  // when the description cannot take whole windows.
  static platform::Result<platform::ml::MLInputBinding, DiarizationFailure> bindAudioInput(
      const platform::ml::MLModel& model, const OfflineDiarizerConfig::Segmentation& config);

  // Row = class index; the local speakers active in that class.
  static const std::array<std::vector<int>, 8>& powerset();

  const BufferPool& memoryOptimizer() const { return memoryOptimizer_; }

 private:
  AppLogger logger_;
  Signposter signposter_;
  BufferPool memoryOptimizer_;
  std::shared_ptr<platform::ThreadBudget> budget_;
};

}  // namespace vantrel
