#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_result.h"
#include "vantrel/asr/multilingual_streaming/decoder_array_helpers.h"
#include "vantrel/asr/streaming/nemotron_multilingual.h"
#include "vantrel/asr/streaming/nemotron_streaming_config.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_converter.h"

namespace vantrel {

// The models and text of one multilingual model folder, as the recogniser holds them.
struct NemotronMultilingualModelSet {
  std::shared_ptr<const platform::ml::MLModel> encoder, decoder, joint, decoderJoint, decoderJointArgmax,
      decoderJointNoEncProj, jointNoEncProjBatched;
  std::optional<NemotronMelExtractor> melExtractor;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  NemotronMultilingualStreamingConfig config;
  // Keep per-step "token", "token_length", encoder and projection frame arrays.
  bool reusableStepArrays = true;
};

struct SharedNemotronMultilingualModels;

// The multilingual Nemotron streaming recogniser: fixed chunks through a cache-aware encoder
// with a language prompt, decoded greedily by the fused or bare decoder models; the language
// comes from the first language-tag token. Every operation holds the recogniser's lock for its
// whole length, callbacks included, so operations never interleave; the partial-result
// callback may read the recogniser but not change it (such calls fail). A chunk step either
// commits all it did (tokens, timings, caches, decoder state) or nothing.
class StreamingNemotronMultilingualAsrManager {
 public:
  using PartialCallback = std::function<void(const std::string&)>;
  static constexpr std::int64_t maxSymbolsPerFrame = 10;
  static constexpr double secondsPerEncoderFrame = 0.08;
  static constexpr std::int64_t samplesPerEncoderFrame = 1280;
  static constexpr std::int64_t bufferTrimChunks = 16;

  struct Counters {
    std::uint64_t prepNanos = 0, encNanos = 0, decNanos = 0;
    std::int64_t chunkCount = 0, vadSkipCount = 0, vadConsecutiveLowChunks = 0;
    std::int64_t specWindowsTotal = 0, specWindowsAllBlank = 0, specWindowsHitNonBlank = 0;
  };
  struct FinishStats {
    std::int64_t tokenCount = 0;
    std::optional<std::string> language;
    std::int64_t processedChunks = 0;
  };
  struct FinishResult {
    std::string text;
    std::vector<TokenTiming> tokenTimings;
  };

  // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed. The
  // clock measures the stage times (the system's by default).
  explicit StreamingNemotronMultilingualAsrManager(
      std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
      const platform::Clock* clock = nullptr);
  ~StreamingNemotronMultilingualAsrManager();

  // Takes over models already loaded and starts a fresh stream over them, with prediction
  // options of its own.
  ASRResultOf<void> attachModels(NemotronMultilingualModelSet models);
  // Loads a model folder: metadata.json, the encoder, the decode models by priority, the
  // speculative window, tokenizer.json; then a fresh stream and a warm-up. Nothing of the
  // recogniser changes unless every file loads.
  ASRResultOf<void> loadModels(const std::filesystem::path& folder);
  // The recogniser's models and configuration become the shared set's; states, options and
  // arrays are its own.
  ASRResultOf<void> initializeFromSharedModels(const SharedNemotronMultilingualModels& shared);
  // A compiled model for `compiledName`, compiling `packageName` once and keeping the result
  // beside it; a read-only folder gets a temporary compiled copy.
  ASRResultOf<std::filesystem::path> compileModelIfNeeded(const std::filesystem::path& folder,
                                                          const std::string& compiledName,
                                                          const std::string& packageName);
  // Runs each loaded model once on neutral inputs; changes nothing and never fails.
  void warmUp();

  void setLanguage(const std::optional<std::string>& language);
  void setUseForcedPrefix(bool enabled);
  bool getUseForcedPrefix() const;
  // Runs the bare decoder once on the chosen language's tag token.
  ASRResultOf<void> seedForcedPrefix();

  // Output backings for every fixed-shape output but the state and cache outputs; none when
  // nothing can be backed.
  static std::optional<platform::ml::MLPredictionOptions> makePredictionOptions(const platform::ml::MLModel* model);
  // "0", "false" or "no" in any letter case, untrimmed.
  static bool isExplicitlyDisabled(const std::optional<std::string>& value);
  // The compute units `variable` names, on a new configuration; `base` when unset or unknown.
  static platform::ml::MLModelConfiguration computeUnitOverride(const char* variable,
                                                                const platform::ml::MLModelConfiguration& base,
                                                                const AppLogger& logger);
  // The voice gate's settings, the process's own by default.
  void setVoiceGate(multilingual::VoiceGateSettings settings);

  void setPartialCallback(PartialCallback callback);
  void setAppendTerminalPunctuation(bool enabled);
  bool appendTerminalPunctuation() const;
  void setPromptId(std::int64_t id);
  std::int64_t getPromptId() const;
  std::optional<std::string> getDetectedLanguage() const;

  ASRResultOf<void> resetStates();
  void reset();
  void cleanup();

  ASRResultOf<void> appendAudio(const PcmBuffer& buffer);
  ASRResultOf<std::string> processAudioBuffer(const PcmBuffer& buffer);
  // Buffers the samples (16 kHz mono) and runs every whole chunk; the text is always empty.
  ASRResultOf<std::string> processBufferedAudio(std::span<const float> samples);
  ASRResultOf<std::string> finish();
  ASRResultOf<FinishResult> finishWithTokenTimings();
  // One chunk of exactly chunkSamples() samples; `lookAhead` is the chunk after it, if buffered.
  ASRResultOf<void> processChunk(std::span<const float> chunk, std::optional<std::span<const float>> lookAhead);

  FinishStats getLastFinishStats() const;
  std::string getPartialTranscript();
  std::vector<TokenTiming> getTokenTimings() const;

  Counters counters() const;
  NemotronMultilingualStreamingConfig config() const;
  platform::ml::MLModelConfiguration mlConfiguration() const;
  std::int64_t chunkSamples() const;
  std::int64_t processedChunks() const;
  std::int64_t absoluteFrameBase() const;
  std::size_t bufferedSamples() const;
  std::size_t audioBufferOffset() const;
  std::vector<std::int64_t> accumulatedTokenIds() const;
  // Element 0 of the encoder's length cache; 0 without one.
  std::int64_t cacheLength() const;
  std::int64_t jointNoEncProjBatchedK() const;
  // Which models the recogniser holds, by file stem.
  std::vector<std::string> loadedModelNames() const;
  const platform::ml::MLModel* model(const std::string& stem) const;
  platform::ml::MLMultiArrayPtr batchBuffer() const;
  bool hasPreparedChunk() const;
  const platform::ml::MLPredictionOptions* predictionOptions(const std::string& stem) const;
  platform::ml::MLMultiArrayPtr tokenLengthBuffer() const;
  platform::ml::MLMultiArrayPtr cacheChannel() const;
  platform::ml::MLMultiArrayPtr cacheTime() const;
  struct DecoderState {
    platform::ml::MLMultiArrayPtr h, c;
    std::int32_t lastToken = 0;
  };
  DecoderState decoderState() const;

  // Trims, capitalises the first character and ends the text with a full stop ("。" for zh
  // and ja) unless it already ends with a mark; a blank text is returned as it is.
  static std::string terminalPunctuation(const std::string& text, const std::optional<std::string>& language);
  // "<lang>" of a language tag, the decoded text of another token, none without either.
  static std::optional<std::string> tagText(std::int64_t id, const NemotronMultilingualTokenizer& tokenizer);

 private:
  struct Pool;
  struct Step;
  struct LookAhead;
  struct Options {
    std::optional<platform::ml::MLPredictionOptions> encoder, decoder, joint, decoderJoint, decoderJointArgmax,
        decoderJointNoEncProj, jointNoEncProjBatched;
  };

  bool ready() const;
  // A failure while the partial-result callback runs: the lock is the caller's own then, and
  // what it calls would change the stream in the middle of a chunk step.
  ASRResultOf<void> refuseFromCallback() const;
  // Takes over a folder's models, tokenizer and configuration; the stream starts afresh.
  ASRResultOf<void> adoptLocked(NemotronMultilingualModelSet models);
  ASRResultOf<void> resetStatesLocked();
  void resetLocked();
  ASRResultOf<void> runChunkLoop();
  ASRResultOf<void> runChunk(std::span<const float> chunk, std::optional<std::span<const float>> lookAhead);
  static ASRResultOf<void> chunkMel(const NemotronMelExtractor& extractor, std::span<const float> chunk,
                                    std::vector<float>& frames, platform::ml::MLMultiArrayPtr& into);
  struct StepTexts {
    const char *noEncProj, *argmax, *merged, *decoder, *joint;
  };
  struct StepOutcome {
    std::int64_t id = 0;
    platform::ml::MLMultiArrayPtr h, c;
  };
  ASRResultOf<void> predictStep(Step& step, const platform::ml::MLMultiArrayPtr& encoderFrame,
                                const platform::ml::MLMultiArrayPtr& projectionFrame, bool freshTokenArrays,
                                const StepTexts& texts, StepOutcome& out);
  ASRResultOf<void> frameArrays(const platform::ml::MLMultiArray& encoded, const platform::ml::MLMultiArray* projection,
                                std::int64_t t, platform::ml::MLMultiArrayPtr& encoderFrame,
                                platform::ml::MLMultiArrayPtr& projectionFrame);
  ASRResultOf<void> decodeFrames(Step& step, const platform::ml::MLMultiArray& encoded,
                                 const platform::ml::MLMultiArray* projection);
  ASRResultOf<void> speculativeBlankDecode(Step& step, const platform::ml::MLMultiArray& encoded,
                                           const platform::ml::MLMultiArray& projection);
  ASRResultOf<void> drainFrame(Step& step, const platform::ml::MLMultiArray& encoded,
                               const platform::ml::MLMultiArray& projection, std::int64_t f);
  void rebuildOptionsAndArrays(bool reusableStepArrays);
  void warmUpLocked();
  ASRResultOf<void> seedForcedPrefixLocked();
  void emit(Step& step, std::int64_t id, std::int64_t frame);
  ASRResultOf<std::string> finishLocked();
  // The transcript so far, decoding only the tokens added since the last call.
  const std::string& partialTextLocked();
  std::uint64_t nowNanos() const;

  AppLogger logger_{"NemotronMultilingualStreaming"};
  const platform::Clock& clock_;
  platform::ml::MLModelConfiguration mlConfiguration_;
  NemotronMultilingualStreamingConfig config_;
  bool appendTerminalPunctuation_ = false;
  multilingual::VoiceGateSettings voiceGate_;

  std::shared_ptr<const platform::ml::MLModel> encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_,
      decoderJointNoEncProj_, jointNoEncProjBatched_;
  std::int64_t jointNoEncProjBatchedK_ = 8;
  std::optional<NemotronMelExtractor> melExtractor_, prefetchMelExtractor_;
  Options options_;
  platform::ml::MLMultiArrayPtr encProjBatchReusable_;
  platform::ml::MLMultiArrayPtr prefetchedEncoded_, prefetchedEncoderProj_;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;

  AudioConverter audioConverter_;
  std::vector<float> audioBuffer_;
  std::size_t audioBufferOffset_ = 0;

  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  std::int64_t absoluteFrameBase_ = 0;
  std::int64_t processedChunks_ = 0;
  std::optional<std::string> firstDetectedLanguage_;
  NemotronMultilingualTranscript partialTranscript_;

  platform::ml::MLMultiArrayPtr cacheChannel_, cacheTime_, cacheLen_, melCache_;
  std::unique_ptr<platform::ml::MLState> encoderState_;
  platform::ml::MLMultiArrayPtr encoderStepBuf_, encoderProjStepBuf_, tokenInputBuf_, tokenLenBuf_;

  platform::ml::MLMultiArrayPtr hState_, cState_;
  std::int32_t lastToken_ = 13087;
  std::int32_t currentPromptId_ = 101;
  std::optional<std::string> currentLanguageCode_;
  bool useForcedPrefix_ = false;
  PartialCallback partialCallback_;
  bool inCallback_ = false;

  Counters counters_;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  std::int64_t lastFinishTokenCount_ = 0;
  std::optional<std::string> lastFinishDetectedLanguage_;
  std::int64_t lastFinishProcessedChunks_ = 0;

  std::unique_ptr<Pool> pool_;
  std::unique_ptr<LookAhead> lookAhead_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace vantrel
