#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/channel.h"
#include "vantrel/asr/asr_manager.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/context-biasing/context_biasing_constants.h"
#include "vantrel/asr/context-biasing/custom_vocabulary.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer.h"
#include "vantrel/asr/sliding_window_types.h"
#include "vantrel/asr/sliding_window_vocabulary.h"
#include "vantrel/asr/tdt_decoder_state.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// Live transcription with the Parakeet TDT models through overlapping windows of at most
// 15 s, decoded one after another with the decoder state carried over. Each public operation
// holds the recogniser's lock for its whole length; the recognition loop holds it for each
// buffer it processes, so a reset or a cancel never runs in the middle of a window.
class SlidingWindowAsrManager {
 public:
  using UpdateStream = std::shared_ptr<platform::Channel<SlidingWindowTranscriptionUpdate>>;

  explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
                                   const platform::Clock* clock = nullptr);
  virtual ~SlidingWindowAsrManager();
  SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
  SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

  // Downloads the v3 int8 set when missing, loads it and initialises with it.
  SlidingWindowResultOf<void> loadModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                         const ProgressHandler& progress = {},
                                         const AsrModels::HubRequest& hub = {});
  void initialize(AsrModels models);
  SlidingWindowResultOf<void> start(AudioSource source);
  // Queues a buffer from any thread; never waits for the recogniser.
  void streamAudio(PcmBuffer buffer);
  // A new update stream; only the latest one receives updates.
  UpdateStream transcriptionUpdates();
  // Ends the input, waits for the loop to flush, and returns the final transcript.
  SlidingWindowResultOf<std::string> finish();
  void reset();
  void cancel();
  void cleanup();

  // Rescoring of confirmed windows against `vocabulary`, from the next confirmed window on.
  SlidingWindowResultOf<void> configureVocabularyBoosting(CustomVocabularyContext vocabulary,
                                                          StreamingVocabularyRescorerFactory& factory);
  // The same over the CTC keyword spotter and rescorer of `models`, with the tokenizer of the
  // models' cache folder; the rescorer's default configuration without one.
  SlidingWindowResultOf<void> configureVocabularyBoosting(
      CustomVocabularyContext vocabulary, CtcModels models,
      std::optional<VocabularyRescorer::Config> config = std::nullopt);

  std::string volatileTranscript() const;
  std::string confirmedTranscript() const;
  AudioSource audioSource() const;
  const SlidingWindowAsrConfig& config() const { return config_; }

  // The configuration check of start(); also refuses chunks of no samples.
  static SlidingWindowResultOf<void> validateConfiguration(const SlidingWindowAsrConfig& config);

 protected:
  struct RescoredText {
    std::string text;
    std::vector<RescoringResult> replacements;
  };

  // The window engine; called with the lock held.
  void processAudioSamples(const std::vector<float>& samples);
  void processRemainingAudio();
  virtual void processWindow(const std::vector<float>& windowSamples, std::int64_t windowStart, bool isLastChunk);
  void updateTranscriptState(const std::string& windowText, float confidence, bool confirmed);
  std::optional<RescoredText> applyVocabularyRescoring(const std::string& text, const std::vector<TokenTiming>& timings,
                                                       const std::vector<float>& windowSamples);
  void attemptErrorRecovery(const SlidingWindowFailure& error);
  void resetDecoderState();
  double receivedSeconds() const;
  bool vocabularyBoostingConfigured() const { return customVocabulary_ && vocabularyRescorer_; }

  // Cancels and waits for the recognition loop; a subclass that overrides the window engine
  // calls it from its destructor.
  void joinRecognitionLoop();

  mutable std::recursive_mutex mutex_;

 private:
  // The producer end of the current update stream. A stream's termination clears it only
  // while it is still the stored one.
  struct UpdateSlot {
    std::mutex mutex;
    std::weak_ptr<platform::Channel<SlidingWindowTranscriptionUpdate>> channel;
    std::uint64_t generation = 0;
  };
  void runRecognitionLoop(platform::CancellationToken token);
  void publish(SlidingWindowTranscriptionUpdate update);
  void finishUpdateStream();
  void stopLoop();
  TdtDecoderState freshDecoderState() const;

  AppLogger logger_{"SlidingWindowASR"};
  AudioConverter audioConverter_;
  SlidingWindowAsrConfig config_;
  const platform::Clock& clock_;
  std::shared_ptr<platform::Channel<PcmBuffer>> input_ = std::make_shared<platform::Channel<PcmBuffer>>();
  std::shared_ptr<UpdateSlot> updates_ = std::make_shared<UpdateSlot>();
  std::unique_ptr<AsrManager> asrManager_;
  AudioSource audioSource_ = AudioSource::microphone;
  std::optional<TdtDecoderState> decoderState_;
  std::vector<std::int64_t> accumulatedTokens_;
  std::vector<float> sampleBuffer_;
  std::int64_t bufferStartIndex_ = 0;
  std::int64_t nextWindowCenterStart_ = 0;
  std::string volatileTranscript_;
  std::string confirmedTranscript_;
  std::int64_t processedChunks_ = 0;
  std::int64_t failedWindowCount_ = 0;
  std::optional<SlidingWindowAsrError> lastWindowError_;
  std::optional<CustomVocabularyContext> customVocabulary_;
  std::shared_ptr<StreamingVocabularyRescorer> vocabularyRescorer_;
  std::optional<ContextBiasingConstants::VocabSizeConfig> vocabSizeConfig_;

  // Start, finish, cancel and cleanup, which wait for the loop without the recogniser's lock.
  std::mutex lifecycle_;
  std::thread recognizer_;
  std::atomic<bool> loopEnded_{true};
  std::mutex cancellationMutex_;
  std::shared_ptr<platform::CancellationSource> cancellation_ = std::make_shared<platform::CancellationSource>();
  // The token of the running loop's window passes.
  platform::CancellationToken windowToken_;
};

}  // namespace vantrel
