#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_config.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/asr_vocabulary.h"
#include "vantrel/asr/tdt_decoder_state.h"
#include "vantrel/asr/tdt_hypothesis.h"
#include "vantrel/asr/tdt_model_inference.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/language.h"

namespace vantrel {

// What one decode call works on. The state is read and updated in place.
struct TdtDecodeRequest {
  MLMultiArrayPtr encoderOutput;
  std::int64_t encoderSequenceLength = 0;
  // Frames that hold real audio rather than the padding of the window.
  std::int64_t actualAudioFrames = 0;
  const platform::ml::MLModel* decoderModel = nullptr;
  const platform::ml::MLModel* jointModel = nullptr;
  TdtDecoderState* decoderState = nullptr;
  std::int64_t contextFrameAdjustment = 0;
  // The end of the audio: no time jump is left for a next call.
  bool isLastChunk = false;
  std::int64_t globalFrameOffset = 0;
  std::optional<Language> language;
  const AsrVocabulary* vocabulary = nullptr;
  // A token whose global frame lies below this is decoded but not recorded.
  std::int64_t recordFromGlobalFrame = 0;
  bool recordAllTokens = true;
  std::int64_t startFrame = 0;
  bool usesTimeJump = true;
};

// Greedy token-and-duration decoding of one encoder output.
class TdtDecoderV3 {
 public:
  static constexpr std::int64_t defaultStartFrame = 25;

  explicit TdtDecoderV3(ASRConfig config, TdtModelInference modelInference = {})
      : logger_("TDT"), config_(std::move(config)), modelInference_(std::move(modelInference)) {}

  ASRResultOf<TdtHypothesis> decodeWithTimings(const TdtDecodeRequest& request,
                                               const platform::CancellationToken& token = {}) const;

  const ASRConfig& config() const { return config_; }

  // Replaces a token whose text leaves the hinted language's script by the best top-K
  // candidate inside it.
  static void applyScriptFilter(std::int64_t& token, float& confidence,
                                const std::optional<std::vector<std::int64_t>>& topKIds,
                                const std::optional<std::vector<float>>& topKLogits,
                                const std::optional<Language>& language, const AsrVocabulary* vocabulary,
                                std::int64_t blankId);
  // Replaces one of the restricted ids by the best Latin candidate outside the set.
  static void replaceRestrictedToken(std::int64_t& token, float& confidence, const std::vector<std::int64_t>& topKIds,
                                     const std::vector<float>& topKLogits, const AsrVocabulary& vocabulary,
                                     std::int64_t blankId);
  static const std::unordered_set<std::int64_t>& restrictedTokenIds();

  static platform::Result<std::int64_t, ASRError> durationValue(const std::vector<std::int64_t>& bins,
                                                                std::int64_t durationClass);
  static platform::Result<MLMultiArrayPtr, ASRError> requireMultiArray(const platform::ml::MLFeatureProvider& prediction,
                                                                       const std::string& name,
                                                                       const std::string& message);
  // Not finite gives 0; otherwise clamped to [0, 1].
  static float clampedConfidence(float probability);

 private:
  AppLogger logger_;
  ASRConfig config_;
  TdtModelInference modelInference_;
};

// The same loop for model sets whose blank token is 1024.
class TdtDecoderV2 {
 public:
  static constexpr std::int64_t blankId = 1024;
  explicit TdtDecoderV2(const ASRConfig& config)
      : config_(config.tdtConfig.blankId == blankId ? config : config.withBlankId(blankId)) {}
  const ASRConfig& config() const { return config_; }
  // Decodes without a language hint or vocabulary, so the hint filters never act.
  ASRResultOf<TdtHypothesis> decodeWithTimings(TdtDecodeRequest request, const platform::CancellationToken& token = {},
                                               TdtModelInference modelInference = {}) const {
    request.language.reset();
    request.vocabulary = nullptr;
    return TdtDecoderV3(config_, std::move(modelInference)).decodeWithTimings(request, token);
  }

 private:
  ASRConfig config_;
};

}  // namespace vantrel
