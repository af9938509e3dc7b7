/*
 * Runs live transcription on one background thread: streamAudio() queues buffers, the loop
 * converts them to 16 kHz mono samples and hands them to the window engine, and finish() ends the
 * queue and returns the text. Models must be set by initialize() or loadModels() before start(),
 * which otherwise fails. mutex_ guards models, decoder state, samples and transcripts, and the
 * loop takes it anew for each buffer. Where both are needed, lifecycle_ is taken before mutex_.
 * The cancellation source has its own mutex, so a cancel can reach a window that is still being
 * decoded.
 */
#include "vantrel/asr/sliding_window_asr_manager.h"

#include <algorithm>

#include "platform/clock/system_clock.h"
#include "platform/json/json_writer.h"

namespace vantrel {
namespace {

using platform::fail;
using platform::json::swiftDescription;

// Empty parts are skipped, so a part on its own gets no stray space.
std::string joinedTexts(const std::string& confirmed, const std::string& volatileText) {
  std::string text;
  for (const std::string* part : {&confirmed, &volatileText}) {
    if (part->empty()) continue;
    if (!text.empty()) text += ' ';
    text += *part;
  }
  return text;
}

}  // namespace

// A null clock selects the shared system clock. A clock passed in is held by reference and must
// outlive this object.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config, const platform::Clock* clock)
    : audioConverter_(AudioFormat::monoFloat(16000)),
      config_(std::move(config)),
      clock_(clock ? *clock : platform::SystemClock::shared()) {
  logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + swiftDescription(config_.chunkSeconds) +
               "s left=" + swiftDescription(config_.leftContextSeconds) +
               "s right=" + swiftDescription(config_.rightContextSeconds) + "s");
}

// Destroying a std::thread that is still joinable ends the program, so the loop is stopped before
// the members go.
SlidingWindowAsrManager::~SlidingWindowAsrManager() {
  input_->finish();
  joinRecognitionLoop();
}

void SlidingWindowAsrManager::joinRecognitionLoop() {
  std::lock_guard lifecycle(lifecycle_);
  stopLoop();
}

// The lock is released while the models download and load. A failure returns before initialize()
// and leaves an earlier model set in use.
SlidingWindowResultOf<void> SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& directory,
                                                                const ProgressHandler& progress,
                                                                const AsrModels::HubRequest& hub) {
  {
    std::lock_guard lock(mutex_);
    logger_.info("Loading ASR models...");
  }
  auto models = AsrModels::downloadAndLoad(directory, std::nullopt, AsrModelVersion::v3,
                                           ParakeetEncoderPrecision::int8, std::nullopt, progress, {}, hub);
  if (!models) return fail(models.error());
  initialize(std::move(*models));
  return {};
}

// Replaces the model manager but makes no decoder state; start() does that.
void SlidingWindowAsrManager::initialize(AsrModels models) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading SlidingWindowAsrManager with provided models");
  ASRConfig inner = ASRConfig::defaultConfig();
  if (config_.tdtConfig) inner.tdtConfig = *config_.tdtConfig;
  asrManager_ = std::make_unique<AsrManager>(inner);
  asrManager_->initialize(std::move(models));
  logger_.info("SlidingWindowAsrManager loaded successfully");
}

SlidingWindowResultOf<void> SlidingWindowAsrManager::validateConfiguration(const SlidingWindowAsrConfig& config) {
  const std::int64_t window = config.windowSamples();
  if (window > 240000) {
    const double sum = config.leftContextSeconds + config.chunkSeconds + config.rightContextSeconds;
    return fail(SlidingWindowAsrError::invalidConfiguration(
        "leftContextSeconds + chunkSeconds + rightContextSeconds = " + swiftDescription(sum) + "s (" +
        std::to_string(window) + " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"));
  }
  // A chunk of no samples would decode the same window for ever; negative contexts have no meaning.
  if (config.chunkSamples() <= 0 || config.leftSamples() < 0 || config.rightSamples() < 0) {
    return fail(SlidingWindowAsrError::invalidConfiguration(
        "chunkSeconds must give at least one sample and the contexts may not be negative"));
  }
  return {};
}

TdtDecoderState SlidingWindowAsrManager::freshDecoderState() const {
  return asrManager_ ? asrManager_->makeDecoderState() : TdtDecoderState::make(2);
}

// The caller holds lifecycle_ and must not hold mutex_: the loop needs mutex_ to reach its end,
// and join() would wait for ever.
void SlidingWindowAsrManager::stopLoop() {
  if (!recognizer_.joinable()) return;
  {
    std::lock_guard lock(cancellationMutex_);
    cancellation_->cancel();
  }
  recognizer_.join();
}

// A second start while the loop runs keeps that thread and its token, but renews the decoder state
// and clears the collected tokens and the failure record. Transcripts, buffered samples and
// processedChunks_ carry over until reset().
SlidingWindowResultOf<void> SlidingWindowAsrManager::start(AudioSource source) {
  std::lock_guard lifecycle(lifecycle_);
  {
    std::lock_guard lock(mutex_);
    if (auto valid = validateConfiguration(config_); !valid) return valid;
    if (!asrManager_) return fail(ASRError::of(ASRError::Case::notInitialized));
  }
  // One loop reads the input: a loop still running keeps it, and its buffered audio.
  if (recognizer_.joinable() && loopEnded_) recognizer_.join();
  std::lock_guard lock(mutex_);
  logger_.info(std::string("Starting sliding-window ASR engine for source: ") + caseName(source) + "...");
  audioSource_ = source;
  decoderState_ = freshDecoderState();
  accumulatedTokens_.clear();
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  if (!recognizer_.joinable()) {
    {
      std::lock_guard cancellationLock(cancellationMutex_);
      cancellation_ = std::make_shared<platform::CancellationSource>();
      windowToken_ = cancellation_->token();
    }
    // Cleared before the thread exists; doing it afterwards could overwrite the true that a
    // short-lived loop had already stored.
    loopEnded_ = false;
    recognizer_ = std::thread([this, token = windowToken_] {
      runRecognitionLoop(token);
      loopEnded_ = true;
    });
  }
  logger_.info("Sliding-window ASR engine started successfully");
  return {};
}

void SlidingWindowAsrManager::streamAudio(PcmBuffer buffer) { input_->push(std::move(buffer)); }

SlidingWindowAsrManager::UpdateStream SlidingWindowAsrManager::transcriptionUpdates() {
  auto stream = std::make_shared<platform::Channel<SlidingWindowTranscriptionUpdate>>();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(updates_->mutex);
    generation = ++updates_->generation;
    updates_->channel = stream;
  }
  std::weak_ptr<UpdateSlot> slot = updates_;
  // The callback may run after the manager is gone, hence the weak slot. If stream 1 ends after
  // stream 2 was made, it finds generation 2 instead of 1 and leaves the channel alone.
  stream->onTermination([slot, generation] {
    auto held = slot.lock();
    if (!held) return;
    std::lock_guard lock(held->mutex);
    // An older stream ending leaves the newer one in place.
    if (held->generation == generation) held->channel.reset();
  });
  return stream;
}

void SlidingWindowAsrManager::publish(SlidingWindowTranscriptionUpdate update) {
  std::weak_ptr<platform::Channel<SlidingWindowTranscriptionUpdate>> target;
  {
    std::lock_guard lock(updates_->mutex);
    target = updates_->channel;
  }
  // The update is dropped when no stream is alive, as the slot itself does not keep one.
  if (auto stream = target.lock()) stream->push(std::move(update));
}

void SlidingWindowAsrManager::finishUpdateStream() {
  std::weak_ptr<platform::Channel<SlidingWindowTranscriptionUpdate>> target;
  {
    std::lock_guard lock(updates_->mutex);
    target = updates_->channel;
  }
  // The slot's mutex must be free here: the termination callback locks it too, and would deadlock
  // if finish() ran it on this thread.
  if (auto stream = target.lock()) stream->finish();
}

void SlidingWindowAsrManager::runRecognitionLoop(platform::CancellationToken token) {
  {
    std::lock_guard lock(mutex_);
    logger_.info("Recognition task started, waiting for audio...");
  }
  // The lock is taken after pop() returns, so waiting for audio holds up no other call.
  while (auto buffer = input_->pop(token)) {
    std::lock_guard lock(mutex_);
    std::vector<float> samples;
    if (audioConverter_.matchesTargetFormat(buffer->format)) {
      samples = AudioConverter::extractFloatSamples(*buffer);
    } else {
      auto converted = audioConverter_.convertBuffer(*buffer, audioConverter_.targetFormat());
      if (!converted) {
        // A conversion that fails after a cancel ends the loop without a flush. Otherwise this one
        // buffer is dropped and the loop goes on, without counting a failed window.
        if (token.isCancelled()) return;
        const auto error = SlidingWindowAsrError::wrapping(SlidingWindowAsrError::Case::audioBufferProcessingFailed,
                                                           converted.error().description());
        logger_.error("Audio buffer processing error: " + error.errorDescription());
        attemptErrorRecovery(error);
        continue;
      }
      samples = std::move(*converted);
    }
    processAudioSamples(samples);
  }
  std::lock_guard lock(mutex_);
  processRemainingAudio();
  logger_.info("Recognition task completed");
}

SlidingWindowResultOf<std::string> SlidingWindowAsrManager::finish() {
  std::lock_guard lifecycle(lifecycle_);
  {
    std::lock_guard lock(mutex_);
    logger_.info("Finishing sliding-window ASR...");
  }
  input_->finish();
  if (recognizer_.joinable()) recognizer_.join();
  std::lock_guard lock(mutex_);
  // With 3 failed windows and none decoded, the last error is returned; with 3 failed and 5
  // decoded, the text is returned after a warning.
  if (processedChunks_ == 0 && lastWindowError_) {
    logger_.error("All " + std::to_string(failedWindowCount_) +
                  " window(s) failed to process; throwing last error instead of returning an empty transcript");
    return fail(*lastWindowError_);
  }
  if (failedWindowCount_ > 0) {
    logger_.warning(std::to_string(failedWindowCount_) +
                    " window(s) failed during streaming; transcript may be missing segments");
  }
  std::string text;
  // Rescored words exist in the transcripts alone, because accumulatedTokens_ keeps the decoder's
  // ids. Without boosting, the whole token list is turned into text in one go, and the transcripts
  // serve when there are no tokens or no model manager.
  if (vocabularyBoostingConfigured()) {
    text = joinedTexts(confirmedTranscript_, volatileTranscript_);
  } else if (!accumulatedTokens_.empty() && asrManager_) {
    text = asrManager_->tokensToText(accumulatedTokens_);
  } else {
    text = joinedTexts(confirmedTranscript_, volatileTranscript_);
  }
  logger_.info("Final transcription: " + std::to_string(text.size()) + " characters");
  return text;
}

// The samples and both positions are cleared together, because bufferStartIndex_ and
// nextWindowCenterStart_ count from the same origin. The thread, the queue and the vocabulary are
// left as they are.
void SlidingWindowAsrManager::reset() {
  std::lock_guard lock(mutex_);
  volatileTranscript_.clear();
  confirmedTranscript_.clear();
  processedChunks_ = 0;
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  sampleBuffer_.clear();
  bufferStartIndex_ = 0;
  nextWindowCenterStart_ = 0;
  if (asrManager_) decoderState_ = freshDecoderState();
  accumulatedTokens_.clear();
  logger_.info(std::string("SlidingWindowAsrManager reset for source: ") + caseName(audioSource_));
}

void SlidingWindowAsrManager::cancel() {
  // The running window's model pass stops at its next check rather than running to its end.
  {
    std::lock_guard lock(cancellationMutex_);
    cancellation_->cancel();
  }
  // Taken after the cancel above: finish() may hold lifecycle_ while it joins, and the cancelled
  // token shortens that wait.
  std::lock_guard lifecycle(lifecycle_);
  std::lock_guard lock(mutex_);
  input_->finish();
  finishUpdateStream();
  logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
  // Called before mutex_ is taken, since cancel() locks lifecycle_ and the reverse order could
  // deadlock with start() or finish().
  cancel();
  std::lock_guard lock(mutex_);
  if (asrManager_) asrManager_->cleanup();
  // A loop still winding down finds no model manager and processWindow() returns without decoding.
  // start() fails from here until initialize() runs again.
  asrManager_.reset();
  logger_.info("SlidingWindowAsrManager resources cleaned up");
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
  // The text is copied under the lock, so this call can wait for the buffer being processed.
  std::lock_guard lock(mutex_);
  return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
  std::lock_guard lock(mutex_);
  return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::audioSource() const {
  std::lock_guard lock(mutex_);
  return audioSource_;
}

}  // namespace vantrel
