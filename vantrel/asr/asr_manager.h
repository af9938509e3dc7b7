#pragma once

#include <cstdint>
#include <memory>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_config.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/asr_result.h"
#include "vantrel/asr/asr_vocabulary.h"
#include "vantrel/asr/chunk_processor.h"
#include "vantrel/asr/tdt_decoder_state.h"
#include "vantrel/asr/tdt_hypothesis.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/language.h"
#include "vantrel/shared/progress_emitter.h"

namespace vantrel {

// One encoder-decoder pass over a window of audio.
struct InferenceRequest {
  // Samples of the window, usually a full 15 s window padded with zeros.
  const std::vector<float>* paddedAudio = nullptr;
  // Valid samples at the head of the window; all of them when absent.
  std::optional<std::int64_t> audioLength;
  // Encoder frames that hold real audio; from the valid length when absent.
  std::optional<std::int64_t> actualAudioFrames;
  TdtDecoderState* decoderState = nullptr;
  std::int64_t contextFrameAdjustment = 0;
  bool isLastChunk = false;
  std::int64_t globalFrameOffset = 0;
  std::optional<Language> language;
  std::int64_t recordFromGlobalFrame = 0;
  bool recordAllTokens = true;
  std::int64_t startFrame = 0;
  bool usesTimeJump = true;
};

struct InferenceOutput {
  TdtHypothesis hypothesis;
  std::int64_t encoderSequenceLength = 0;
};

// The whole-clip Parakeet TDT recogniser over one loaded model set. Its operations run one
// at a time.
class AsrManager {
 public:
  using ModelPtr = AsrModels::ModelPtr;

  explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);

  // Installs a loaded model set.
  void initialize(AsrModels models);
  // Releases the model set; the vocabulary stays.
  void cleanup();
  // Empties the shared array cache in the background.
  static void clearCachedArrays();

  // The progress stream of long transcriptions, opening a session when none is open.
  ProgressEmitter::Stream transcriptionProgressStream();

  // Audio up to 240,000 samples is decoded in one pass that continues `decoderState`;
  // longer audio goes through the chunk processor, which uses fresh states.
  ASRResultOf<ASRResult> transcribeSamples(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                           std::optional<Language> language = std::nullopt,
                                           const platform::CancellationToken& token = {});
  // Long audio on the chunked path with a fresh decoder state per window, laid out and
  // watched as `layout` says. Up to one window it is a single pass on every core. Either way
  // each window takes its threads from the configuration's budget, when it has one.
  ASRResultOf<ASRResult> transcribeLong(std::vector<float> samples, const LongLayout& layout,
                                        std::optional<Language> language = std::nullopt,
                                        const platform::CancellationToken& token = {});
  ASRResultOf<ASRResult> transcribeBuffer(const PcmBuffer& buffer, TdtDecoderState& decoderState,
                                          std::optional<Language> language = std::nullopt,
                                          const platform::CancellationToken& token = {});
  // Files longer than `streamingThreshold` samples (when streaming is on) are read through a
  // memory-mapped temporary file.
  ASRResultOf<ASRResult> transcribeFile(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                        std::optional<Language> language = std::nullopt,
                                        const platform::CancellationToken& token = {});
  ASRResultOf<ASRResult> transcribeDiskBacked(const std::filesystem::path& url,
                                              std::optional<Language> language = std::nullopt,
                                              const platform::CancellationToken& token = {});

  // Token results.
  std::string tokensToText(const std::vector<std::int64_t>& tokenIds) const;
  std::vector<TokenTiming> makeTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                            const std::vector<std::int64_t>& timestamps,
                                            const std::vector<float>& confidences,
                                            const std::vector<std::int64_t>& durations) const;
  float computeConfidence(std::int64_t tokenCount, bool textIsEmpty, const std::vector<float>& confidences) const;
  // Drops from the head of `current` what repeats the tail of `previous`; returns the rest
  // and the number of tokens dropped.
  std::pair<std::vector<std::int64_t>, std::int64_t> removeDuplicateTokenSequence(
      const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current,
      std::int64_t maxOverlap) const;
  // What each piece adds to the text, as the tokenizer's own decoder spells it: the word mark
  // a space, "<unk>" " \u2047 ", control pieces nothing, and a run of byte-fallback pieces
  // ("<0xE3>") the characters its bytes spell (U+FFFD for a byte that starts none), each on the
  // piece holding its first byte, the other pieces of the run empty.
  static std::vector<std::string> pieceTexts(const std::vector<std::string>& pieces);
  // "TDT_EMISSION_DELAY_FRAMES": a decimal integer, else 0 (a token starts at its own frame,
  // as the model's reference times it).
  static std::int64_t emissionDelayFrames();

  bool isAvailable() const;
  // Prediction-network depth of the installed set; 2 without one.
  std::int64_t decoderLayerCount() const;
  // The prediction network's width; 640 without a set.
  std::int64_t predictionWidth() const;
  // A fresh prediction-network state of the installed set's depth and width.
  TdtDecoderState makeDecoderState() const;
  const ASRConfig& config() const { return config_; }
  const AsrVocabulary& vocabulary() const { return vocabulary_; }
  const std::optional<AsrModels>& asrModels() const { return asrModels_; }
  const std::shared_ptr<platform::ml::MLPredictionOptions>& predictionOptions() const { return predictionOptions_; }
  // Whether a decode is fed its own length rather than a padded 15 s window.
  bool takesVariableLength() const;

  ASRResultOf<InferenceOutput> runInference(const InferenceRequest& request,
                                            const platform::CancellationToken& token = {});

  // "audio_signal" [1, N] Float32 from the shared array cache, "audio_length" [1] Int32.
  static ASRResultOf<std::shared_ptr<platform::ml::MLDictionaryFeatureProvider>> makePreprocessorInput(
      const std::vector<float>& audio, std::optional<std::int64_t> audioLength);
  // The preprocessor's output itself when it holds every encoder input, else each input
  // from the output or, failing that, from `fallback`.
  static ASRResultOf<std::shared_ptr<const platform::ml::MLFeatureProvider>> makeEncoderInput(
      const platform::ml::MLModel& encoder, const std::shared_ptr<const platform::ml::MLFeatureProvider>& preprocessorOutput,
      const platform::ml::MLFeatureProvider& fallback);
  // Zero-pads to whole encoder frames when that stays within one 15 s window; the length
  // handed back is the samples' own.
  static std::pair<std::vector<float>, std::int64_t> padToEncoderFrameMultiple(std::vector<float> samples, bool align);
  // Encoder frames of that many samples: a centred 10 ms feature hop, then 8x subsampling
  // that keeps a partial frame.
  static std::int64_t encoderFramesOf(std::int64_t samples);

 protected:
  friend class ChunkProcessor;
  ASRResultOf<ASRResult> runTranscription(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, const platform::CancellationToken& token);
  // Builds the result of decoded tokens.
  ASRResult makeResult(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& timestamps,
                       const std::vector<float>& confidences, const std::vector<std::int64_t>& durations,
                       double duration, double processingTime) const;
  std::function<void(double)> progressCallback() const;
  ASRResultOf<InferenceOutput> runInferenceUnlocked(const InferenceRequest& request,
                                                    const platform::CancellationToken& token);

  AppLogger logger_;
  ASRConfig config_;
  ModelPtr preprocessorModel_;
  ModelPtr encoderModel_;
  ModelPtr decoderModel_;
  ModelPtr jointModel_;
  std::optional<AsrModels> asrModels_;
  AsrVocabulary vocabulary_;
  std::shared_ptr<platform::ml::MLPredictionOptions> predictionOptions_;
  AudioConverter audioConverter_;
  bool variableLength_ = false;
  std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
  // Held for each public operation's whole length; re-entered by operations that call others.
  mutable std::recursive_mutex mutex_;
};

}  // namespace vantrel
