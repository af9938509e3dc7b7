/*
 * Wraps two models, a PLDA transform and a configuration behind const methods. The constructor is
 * private, so an extractor is obtained through make(), after the model descriptions have been
 * checked. Whole recordings go through extractEmbeddings, which uses the smaller steps from
 * makeFbankInput to runEmbedding and adds the projection; embedSpan uses the same steps for one
 * stretch of audio and stops before it. The shapes and lengths stored by make() tie the steps
 * together, since the input builders and the mask resampling depend on the same values.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/channel.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/core/result.h"
#include "platform/ml/ml_input_binding.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/buffer_pool.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/diarization/offline_diarizer_config.h"
#include "vantrel/diarization/plda_transform.h"
#include "vantrel/diarization/stage_records.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_sample_source.h"

namespace vantrel {

// The speaker-embedding stage: binds the FBANK and embedding models by their descriptions
// and turns every window and local speaker of a recording into a PLDA-projected embedding.
class OfflineEmbeddingExtractor {
 public:
  using MLMultiArrayPtr = platform::ml::MLMultiArrayPtr;
  // Gives the methods one shared failure type, so an error from one step can be returned unchanged
  // by the next.
  template <typename T>
  using Outcome = platform::Result<T, DiarizationFailure>;

  // Every prediction takes its threads from `budget`; none: the models' own.
  static Outcome<OfflineEmbeddingExtractor> make(std::shared_ptr<const platform::ml::MLModel> fbankModel,
                                                 std::shared_ptr<const platform::ml::MLModel> embeddingModel,
                                                 PLDATransform pldaTransform, OfflineDiarizerConfig config,
                                                 std::shared_ptr<platform::ThreadBudget> budget = nullptr);

  // Runs while segmentation still fills `chunks`; the embeddings in window, then speaker order.
  Outcome<std::vector<TimedEmbedding>> extractEmbeddings(const AudioSampleSource& audioSource,
                                                         platform::Channel<SegmentationChunk>& chunks,
                                                         const platform::CancellationToken& token = {}) const;
  // Takes the audio by value and moves it into a sample source, so a caller that no longer needs
  // the samples can avoid a copy by moving them in.
  Outcome<std::vector<TimedEmbedding>> extractEmbeddings(std::vector<float> audio, const SegmentationOutput& segmentation,
                                                         const platform::CancellationToken& token = {}) const;

  // Optional for callers: the streaming extractEmbeddings runs it by itself before reading the
  // first chunk.
  Outcome<void> warmup() const;
  // Times are in seconds from the start of the source. An empty span is an error, not an empty
  // vector.
  Outcome<std::vector<float>> embedSpan(const AudioSampleSource& source, double startSeconds, double endSeconds) const;
  // samples may be null only when count is 0 or less; nothing is read from it then.
  Outcome<MLMultiArrayPtr> makeFbankInput(const float* samples, int64_t count) const;
  Outcome<std::vector<MLMultiArrayPtr>> runFbankBatch(const std::vector<MLMultiArrayPtr>& inputs,
                                                      const platform::CancellationToken& token = {}) const;
  Outcome<MLMultiArrayPtr> runFbank(const MLMultiArrayPtr& input) const;
  Outcome<MLMultiArrayPtr> makeWeightInput(const std::vector<float>& mask) const;
  // features must come from the FBANK model and weights from makeWeightInput, because both are
  // handed to the embedding model as they are.
  Outcome<std::vector<float>> runEmbedding(const MLMultiArrayPtr& features, const MLMultiArrayPtr& weights,
                                           const platform::CancellationToken& token = {}) const;

  static float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);
  static void writeProfilingLog(const std::string& message);

  // The number of dimensions a model input declares.
  static int64_t inputRank(const platform::ml::MLFeatureDescription& constraint);
  // Binds an input of one window: leading dimensions 1, the last one as `last` asks; an input
  // that declares no shape gets `undeclaredRank` dimensions.
  static platform::Result<platform::ml::MLInputBinding, platform::ml::MLModelError> bindTrailing(
      const platform::ml::MLFeatureDescription& constraint, platform::ml::MLDimensionNeed last,
      const std::string& modelName, int64_t undeclaredRank);

  // These values are set in make() and not changed by the methods afterwards, so they can be read
  // at any time.
  const std::vector<int64_t>& fbankInputShape() const { return fbankInputShape_; }
  const std::vector<int64_t>& weightInputShape() const { return weightInputShape_; }
  int64_t audioSampleCount() const { return audioSampleCount_; }
  int64_t weightFrameCount() const { return weightFrameCount_; }
  int64_t modelBatchLimit() const { return modelBatchLimit_; }
  const OfflineDiarizerConfig& config() const { return config_; }

  // These names must match the model descriptions exactly; make() looks up each one and refuses
  // the models if one is absent. The FBANK output and the embedding input have separate constants,
  // although both hold the same text.
  static constexpr const char* fbankInputName = "audio";
  static constexpr const char* fbankOutputName = "fbank_features";
  static constexpr const char* fbankFeatureName = "fbank_features";
  static constexpr const char* weightInputName = "weights";
  static constexpr const char* embeddingOutputName = "embedding";

 private:
  OfflineEmbeddingExtractor(std::shared_ptr<const platform::ml::MLModel> fbankModel,
                            std::shared_ptr<const platform::ml::MLModel> embeddingModel, PLDATransform pldaTransform,
                            OfflineDiarizerConfig config, std::shared_ptr<platform::ThreadBudget> budget);
  int64_t windowSampleCount() const;

  // The models are shared and const, so several extractors can refer to the same loaded model.
  std::shared_ptr<const platform::ml::MLModel> fbankModel_;
  std::shared_ptr<const platform::ml::MLModel> embeddingModel_;
  PLDATransform pldaTransform_;
  OfflineDiarizerConfig config_;
  AppLogger logger_;
  // Supplies the scratch matrices for speaker weights. They are requested under names that contain
  // their dimensions, so windows of equal shape ask for the same entry.
  BufferPool memoryOptimizer_;
  // May be null, which is the default in make(); it is passed as a raw pointer to each thread
  // request.
  std::shared_ptr<platform::ThreadBudget> budget_;
  std::vector<int64_t> fbankInputShape_;
  std::vector<int64_t> weightInputShape_;
  // The starting value of 1 matches the lower bound that make() applies to these three numbers, so
  // none of them is ever 0.
  int64_t audioSampleCount_ = 1;
  int64_t weightFrameCount_ = 1;
  int64_t modelBatchLimit_ = 1;
};

}  // namespace vantrel
