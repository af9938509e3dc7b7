#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/ml/ml_multi_array.h"
#include "vantrel/asr/paraformer/paraformer_models.h"

namespace vantrel {

namespace ParaformerConfig {
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr std::int64_t featureWidth = 560;
inline constexpr std::int64_t maxEncoderFrames = 512;
inline constexpr std::int64_t encoderWidth = 512;
inline constexpr std::int64_t maxTokens = 128;
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailWeight = 0.45f;
}  // namespace ParaformerConfig

// Continuous integrate-and-fire: one acoustic vector each time the accumulated firing
// weight reaches the threshold, plus one for a tail weight that reaches it.
std::vector<std::vector<float>> paraformerCif(const std::vector<std::vector<float>>& frames,
                                              const std::vector<float>& alphas);

// The text of the best id per token position: ids 0-2 and unknown ids dropped, the pieces
// joined, word marks as spaces, spaces and tabs trimmed.
std::string paraformerTextFromLogits(const platform::ml::MLMultiArray& logits, std::int64_t tokens,
                                     const ParaformerVocabulary& vocabulary);

// A whole-clip Mandarin recogniser over the Paraformer models. One call at a time.
class ParaformerManager {
 public:
  explicit ParaformerManager(ParaformerModels models);
  virtual ~ParaformerManager() = default;

  static SecondaryAsrResult<std::unique_ptr<ParaformerManager>> downloadAndCreate(
      ParaformerPrecision precision, const ProgressHandler& progress = {},
      const std::filesystem::path& cacheDirectory = ParaformerModels::defaultCacheDirectory());

  virtual SecondaryAsrResult<std::string> transcribe(const std::filesystem::path& audioFile);
  virtual SecondaryAsrResult<std::string> transcribe(const std::vector<float>& samples);

  virtual SecondaryAsrResult<platform::ml::MLMultiArrayPtr> preprocess(const std::vector<float>& samples);
  virtual SecondaryAsrResult<platform::ml::MLMultiArrayPtr> encode(const platform::ml::MLMultiArray& features,
                                                                   std::int64_t frames, std::int64_t bucket);
  virtual SecondaryAsrResult<std::vector<float>> alphas(const platform::ml::MLMultiArrayPtr& encoderOutput,
                                                        std::int64_t frames);
  virtual SecondaryAsrResult<platform::ml::MLMultiArrayPtr> decode(
      const std::vector<std::vector<float>>& encoderFrames, std::int64_t frames,
      const std::vector<std::vector<float>>& acoustic, std::int64_t tokens);

  const ParaformerModels& models() const { return models_; }
  // Decoder calls made so far (for diagnosis).
  int decoderCalls() const { return decoderCalls_; }

 private:
  SecondaryAsrResult<std::string> run(const std::vector<float>& samples);

  ParaformerModels models_;
  std::recursive_mutex mutex_;
  int decoderCalls_ = 0;
};

namespace secondary_asr {
// [1, N] float32 holding each sample times `scale`.
SecondaryAsrResult<platform::ml::MLMultiArrayPtr> scaledWaveform(const std::vector<float>& samples, float scale);
// [1, bucket, width] float32 of zeros with the first frames x width values of `features`.
SecondaryAsrResult<platform::ml::MLMultiArrayPtr> paddedFeatures(const platform::ml::MLMultiArray& features,
                                                                 std::int64_t frames, std::int64_t bucket,
                                                                 std::int64_t width);
SecondaryAsrResult<platform::ml::MLMultiArrayPtr> int32Scalar(std::int64_t value);
// The named output as a multi-array, or processingFailed(missing).
SecondaryAsrResult<platform::ml::MLMultiArrayPtr> predictOne(const platform::ml::MLModel& model,
                                                             std::map<std::string, platform::ml::MLMultiArrayPtr> inputs,
                                                             const std::string& output, const std::string& missing);
}  // namespace secondary_asr

}  // namespace vantrel
