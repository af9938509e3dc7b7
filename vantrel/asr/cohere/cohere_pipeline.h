/*
 * Turns 16 kHz samples into token ids and text. Audio becomes mel rows, the encoder's output for
 * them is handed to the decoder loop with the number of encoded frames that hold real audio, and
 * the ids are spelled out with the vocabulary that travels with the models. Long audio takes the
 * same path window by window, and the ids are joined before they become text. The masks, score
 * adjustments, window ranges and merging are static functions of their arguments, so they can be
 * tested without a model. The mutex and the two call counters are the state that changes between
 * calls.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/ml_multi_array.h"
#include "vantrel/asr/cohere/cohere_asr_config.h"
#include "vantrel/asr/cohere/cohere_asr_error.h"
#include "vantrel/asr/cohere/cohere_mel_spectrogram.h"
#include "vantrel/asr/cohere/cohere_vocabulary.h"

namespace vantrel {

// The pipeline's own error, the model layer's, or the vocabulary reader's, passed on unchanged.
struct CoherePipelineError {
  std::variant<CohereAsrError, platform::ml::MLModelError, CohereVocabularyError> error;
  std::string localizedDescription() const;
  // Null when the model layer or the vocabulary reader failed. That includes a CohereAsrError
  // nested inside a CohereVocabularyError, because the lookup covers the outer variant alone.
  const CohereAsrError* cohereError() const { return std::get_if<CohereAsrError>(&error); }
};

template <typename T>
using CohereResult = platform::Result<T, CoherePipelineError>;

// The Cohere encoder-decoder recogniser: mel features, one encoder pass, a greedy decoder
// loop over external key/value caches, and the detokeniser. It holds no models: every call
// gets them. One operation at a time.
class CoherePipeline {
 public:
  // v2 takes a self-attention mask of a fixed 108 positions with -10000 after the open ones; the
  // v1 mask holds just the open positions and grows with each step. Each variant has its own model
  // file name.
  enum class DecoderVariant { v2, v1 };
  static std::string fileName(DecoderVariant variant);
  static bool hasFixedLengthMask(DecoderVariant variant);
  static std::string text(DecoderVariant variant);

  // decoderVariant has to describe the loaded decoder, since the mask shape fed to it follows from
  // this value. Copies share the two models.
  struct LoadedModels {
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> decoder;
    CohereVocabulary vocabulary;
    DecoderVariant decoderVariant = DecoderVariant::v2;
  };

  struct TranscriptionResult {
    std::string text;
    std::vector<std::int64_t> tokenIds;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    double totalSeconds = 0;
  };

  // 35 s at 16 kHz is 560000 samples, and with a hop of 160 that makes 3500 valid mel frames.
  static constexpr int kEncoderFrames = 3500;
  // One encoded frame per eight mel frames, rounded up: 3500 / 8 = 437.5 gives 438.
  static constexpr int kEncodedFrames = 438;
  static constexpr int kMergeWindow = 32;
  // A shared run shorter than this is taken as chance and both copies stay, so the overlap of two
  // windows must yield at least four tokens to be merged.
  static constexpr int kMergeMinOverlap = 4;

  // The clock times the stages (its uptime).
  explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> melExtractor,
                          platform::Clock* clock = nullptr);

  static CohereResult<LoadedModels> loadModels(const std::filesystem::path& encoderDirectory,
                                               const std::filesystem::path& decoderDirectory,
                                               const std::filesystem::path& vocabularyDirectory,
                                               DecoderVariant variant, platform::ml::MLComputeUnits computeUnits);

  // Up to 35 s; longer audio is cut to its first 35 s, with a warning.
  CohereResult<TranscriptionResult> transcribe(const std::vector<float>& audio, const LoadedModels& models,
                                               CohereAsrConfig::Language language, int maxNewTokens,
                                               float repetitionPenalty, int noRepeatNgramSize);
  // Any length: 35 s windows every 30 s, token runs repeated in the overlaps removed.
  CohereResult<TranscriptionResult> transcribeLong(const std::vector<float>& audio, const LoadedModels& models,
                                                   CohereAsrConfig::Language language, int maxNewTokens,
                                                   float repetitionPenalty, int noRepeatNgramSize);

  CohereResult<std::pair<platform::ml::MLMultiArrayPtr, int>> encode(const MelRows& mel, int validFrames,
                                                                     const platform::ml::MLModel& encoder);
  // Feeds the prompt one token per decoder call and ignores the answers until its last token,
  // whose answer is the first generated id. With the ten prompt tokens, maxNewTokens 5 therefore
  // allows 15 calls and 6 ids, and the cache length stops the loop at 108 calls and 99 ids. The
  // end id is not returned.
  CohereResult<std::vector<std::int64_t>> generate(const platform::ml::MLMultiArrayPtr& encoderHiddenStates,
                                                   int encoderLength, CohereAsrConfig::Language language,
                                                   int maxNewTokens, int noRepeatNgramSize,
                                                   const platform::ml::MLModel& decoder, bool hasFixedLengthMask,
                                                   float repetitionPenalty);

  // Supporting steps.
  static int encoderLength(int validFrames, std::int64_t encoderFrames);
  // Falls back to float16 when the decoder declares no caches.
  static platform::ml::MLMultiArrayDataType cacheDataType(const platform::ml::MLModel& decoder);
  static void zeroFill(platform::ml::MLMultiArray& array);
  // The first input or output of the pair that differs from what the pipeline feeds and reads.
  static std::optional<std::string> contractProblem(const platform::ml::MLModel& encoder,
                                                    const platform::ml::MLModel& decoder, DecoderVariant variant);
  // The first validLength entries are 0 and the rest -10000, which hides the padded encoder frames
  // from the decoder.
  static CohereResult<platform::ml::MLMultiArrayPtr> makeCrossAttentionMask(std::int64_t length,
                                                                            std::int64_t validLength,
                                                                            platform::ml::MLMultiArrayDataType type);
  // `position` counts from zero, so positions 0 to `position` are open; at 107 the fixed-length
  // mask has nothing left to close.
  static CohereResult<platform::ml::MLMultiArrayPtr> makeAttentionMask(std::int64_t position, bool hasFixedLengthMask,
                                                                       platform::ml::MLMultiArrayDataType type);
  static std::vector<float> logitsToFloats(const platform::ml::MLMultiArray& array);
  // Divides positive scores and multiplies negative ones, so both move down. An id is penalised
  // once however often it occurs, and ids outside the scores are ignored.
  static void applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                                     float penalty);
  static void applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history, int n);
  static std::vector<std::int64_t> mergeTokenSequences(const std::vector<std::int64_t>& accumulated,
                                                       const std::vector<std::int64_t>& next, int window,
                                                       int minOverlap);
  // The sample ranges [start, end) of the long-audio windows.
  static std::vector<std::pair<std::size_t, std::size_t>> longAudioWindows(std::size_t sampleCount);

  const CohereMelSpectrogram& melExtractor() const { return *melExtractor_; }
  // Decoder predictions run so far (for diagnosis and tests).
  int decoderCalls() const { return decoderCalls_; }
  int encoderCalls() const { return encoderCalls_; }

 private:
  struct Window {
    std::vector<std::int64_t> ids;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
  };
  CohereResult<Window> runWindow(const std::vector<float>& audio, const LoadedModels& models,
                                 CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                 int noRepeatNgramSize);
  double now() const;

  std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
  // Not owned, so a clock passed in has to outlive the pipeline.
  platform::Clock* clock_;
  // Recursive, so a thread that already holds it can enter another locking method without
  // deadlock.
  std::recursive_mutex mutex_;
  // Both counters add up over the pipeline's life; compare two readings to count the calls of one
  // transcription.
  int decoderCalls_ = 0;
  int encoderCalls_ = 0;
};

}  // namespace vantrel
