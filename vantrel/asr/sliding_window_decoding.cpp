// The window engine of the sliding-window recogniser: cutting, flushing, decoding one window,
// confirmation, vocabulary rescoring of confirmed windows, and recovery from failed windows.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "vantrel/asr/ctc_vocabulary_rescorer.h"
#include "vantrel/asr/sliding_window_asr_manager.h"

namespace vantrel {
namespace {

// Samples per frame, 80 ms at 16 kHz; it turns a window's start into a frame offset.
constexpr std::int64_t kFrame = 1280;
// Shorter input is filled with zeros up to this length, which is also the limit in
// validateConfiguration().
constexpr std::int64_t kModelInput = 240000;

// The shortest text that reads back as the same float, "0.9" or "1.0".
std::string floatText(float value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // A point or an exponent already marks the text as a float, and the letters n, a and i catch nan
  // and inf. So 1 becomes 1.0, while 0.9 and 1e+20 stay.
  if (text.find_first_of(".enai") == std::string::npos) text += ".0";
  return text;
}

// `format` must hold a single conversion for a double, such as %.1f, which turns 12.34 into 12.3.
// Output past 63 characters is cut.
std::string fixed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Includes samples already dropped from the front: a start index of 160000 with 80000 samples
// buffered gives 15.0 s.
double SlidingWindowAsrManager::receivedSeconds() const {
  return static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) / 16000.0;
}

// Positions count from the start of the stream, and sampleBuffer_ begins at bufferStartIndex_. A
// window goes out once its right context has arrived. With a chunk of 176000 and both contexts
// 32000, the first window covers 0 to 208000. The centre then moves to 176000, samples before
// 144000 are dropped, and the second window covers 144000 to 384000, a full 240000.
void SlidingWindowAsrManager::processAudioSamples(const std::vector<float>& samples) {
  sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
  const std::int64_t chunk = config_.chunkSamples();
  const std::int64_t left = config_.leftSamples();
  const std::int64_t right = config_.rightSamples();
  std::vector<float> window;
  while (bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size()) >= nextWindowCenterStart_ + chunk + right) {
    const std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
    const std::int64_t windowEnd = nextWindowCenterStart_ + chunk + right;
    const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
    const std::int64_t to = windowEnd - bufferStartIndex_;
    if (to <= from) break;
    window.assign(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
    processWindow(window, windowStart, false);
    // The centre moves by the chunk alone, so context audio is decoded again in neighbouring
    // windows, and processWindow() has the repeated tokens removed.
    nextWindowCenterStart_ += chunk;
    const std::int64_t keepFrom = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
    const std::int64_t drop = keepFrom - bufferStartIndex_;
    // Nothing is dropped while the left context still reaches the first sample: a chunk of 16000
    // with 32000 of left context gives a drop of 0 after the first window.
    if (drop > 0 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
      sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
      bufferStartIndex_ += drop;
    }
  }
}

// Flushes the rest without waiting for right context. With a chunk of 176000, contexts of 32000
// and 200000 samples in total, no window has gone out yet, so this decodes 0 to 176000 and then
// 144000 to 200000, marked as last. `end` stays valid, since a drop shortens the buffer and raises
// bufferStartIndex_ by the same amount.
void SlidingWindowAsrManager::processRemainingAudio() {
  const std::int64_t chunk = config_.chunkSamples();
  const std::int64_t left = config_.leftSamples();
  const std::int64_t end = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
  std::vector<float> window;
  while (nextWindowCenterStart_ < end) {
    const std::int64_t length = std::min(end - nextWindowCenterStart_, chunk);
    const std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
    const std::int64_t windowEnd = nextWindowCenterStart_ + length;
    const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
    const std::int64_t to = windowEnd - bufferStartIndex_;
    if (to <= from) break;
    window.assign(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
    processWindow(window, windowStart, windowEnd >= end);
    nextWindowCenterStart_ += length;
    const std::int64_t keepFrom = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
    const std::int64_t drop = keepFrom - bufferStartIndex_;
    if (drop > 0 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
      sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
      bufferStartIndex_ += drop;
    }
  }
}

// Decodes one window, has tokens already seen removed, then updates the transcript and publishes.
// A window that fails or is cancelled adds no tokens and no text, and the caller moves on either
// way.
void SlidingWindowAsrManager::processWindow(const std::vector<float>& windowSamples, std::int64_t windowStart,
                                            bool isLastChunk) {
  const auto started = std::chrono::steady_clock::now();
  if (!decoderState_) {
    logger_.error("Decoder state not initialized");
    return;
  }
  if (!asrManager_) return;
  // Stays true through windows without tokens, until the first token is kept.
  const bool firstChunk = accumulatedTokens_.empty();
  auto [padded, validLength] = AsrManager::padToEncoderFrameMultiple(windowSamples, firstChunk);
  if (static_cast<std::int64_t>(padded.size()) < kModelInput) padded.resize(kModelInput, 0.0f);

  InferenceRequest request;
  // The request points at `padded` and at the decoder state, so both must outlive the pass.
  request.paddedAudio = &padded;
  // Set before the zero fill up to kModelInput, which it therefore does not count.
  request.audioLength = validLength;
  request.decoderState = &*decoderState_;
  request.contextFrameAdjustment = 0;
  request.isLastChunk = isLastChunk;
  request.globalFrameOffset = 0;
  request.recordFromGlobalFrame = 0;
  request.recordAllTokens = true;
  request.startFrame = 0;
  request.usesTimeJump = true;
  auto pass = asrManager_->runInference(request, windowToken_);
  if (!pass) {
    // A cancelled pass is not counted as a failure and triggers no recovery.
    if (pass.error().isCancellation() || windowToken_.isCancelled()) return;
    ++failedWindowCount_;
    const auto error = SlidingWindowAsrError::wrapping(SlidingWindowAsrError::Case::modelProcessingFailed,
                                                       pass.error().localizedDescription());
    lastWindowError_ = error;
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + error.errorDescription());
    attemptErrorRecovery(error);
    return;
  }
  const TdtHypothesis& hypothesis = pass->hypothesis;
  std::vector<std::int64_t> ids = hypothesis.ySequence;
  std::vector<std::int64_t> windowFrames = hypothesis.timestamps;
  std::vector<float> confidences = hypothesis.tokenConfidences;
  if (!accumulatedTokens_.empty() && !ids.empty()) {
    auto [kept, removed] = asrManager_->removeDuplicateTokenSequence(accumulatedTokens_, ids, 12);
    ids = std::move(kept);
    if (removed >= 1) {
      // The same number goes from the front of both lists to keep them in step with ids: 8 ids
      // with 3 removed leave 5, and the first 3 frames and confidences go. The caps keep erase()
      // within each list.
      const auto n = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(removed, static_cast<std::int64_t>(windowFrames.size())));
      windowFrames.erase(windowFrames.begin(), windowFrames.begin() + n);
      confidences.erase(confidences.begin(),
                        confidences.begin() + std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(confidences.size())));
    }
  }
  std::vector<std::int64_t> streamFrames = windowFrames;
  // Adds the window's start in whole frames, rounded down: 144000 gives 112 and 320000 gives 250.
  for (auto& frame : streamFrames) frame += windowStart / kFrame;
  const double processing = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!asrManager_) return;

  const std::string text = asrManager_->tokensToText(ids);
  std::vector<TokenTiming> timings = asrManager_->makeTokenTimings(ids, streamFrames, confidences, {});
  const float confidence =
      asrManager_->computeConfidence(static_cast<std::int64_t>(ids.size()), blank(text), confidences);
  accumulatedTokens_.insert(accumulatedTokens_.end(), ids.begin(), ids.end());
  // Windows without tokens count too, so finish() does not take silence for total failure.
  ++processedChunks_;
  logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + text + "', time: " + fixed("%.3f", processing) +
                "s)");

  const double received = receivedSeconds();
  // Both conditions must hold. With a threshold of 0.8 and a minimum of 10 s, a window at 0.85
  // stays volatile when 9 s have arrived.
  const bool confirmed =
      static_cast<double>(confidence) >= config_.confirmationThreshold && received >= config_.minContextForConfirmation;
  std::string windowText = text;
  if (confirmed && vocabularyBoostingConfigured() && asrManager_) {
    // The rescorer works on windowSamples, so it gets frames counted from the window's start, not
    // the stream frames that are published.
    const auto windowTimings = asrManager_->makeTokenTimings(ids, windowFrames, confidences, {});
    if (auto rescored = applyVocabularyRescoring(text, windowTimings, windowSamples)) windowText = rescored->text;
    updateTranscriptState(windowText, confidence, true);
  } else {
    updateTranscriptState(windowText, confidence, confirmed);
  }
  // Ids and timings are the decoder's, even when the text was rescored.
  publish({windowText, confirmed, confidence, clock_.date(), ids, std::move(timings)});
}

// Promotion runs one window behind: a confirmed window moves the previous volatile text into the
// confirmed transcript and becomes volatile itself. After confirmed windows "hello" and "world",
// the confirmed text is "hello" and the volatile text is "world". An unconfirmed window replaces
// the volatile text and promotes nothing.
void SlidingWindowAsrManager::updateTranscriptState(const std::string& windowText, float confidence, bool confirmed) {
  const double received = receivedSeconds();
  if (confirmed) {
    if (!volatileTranscript_.empty()) {
      confirmedTranscript_ =
          confirmedTranscript_.empty() ? volatileTranscript_ : confirmedTranscript_ + " " + volatileTranscript_;
    }
    volatileTranscript_ = windowText;
    logger_.debug("CONFIRMED (" + floatText(confidence) + ", " + fixed("%.1f", received) +
                  "s context): promoted to confirmed; new volatile '" + windowText + "'");
    return;
  }
  volatileTranscript_ = windowText;
  // Short context is reported first, even when the confidence is low as well.
  const std::string reason = received < config_.minContextForConfirmation
                                 ? "insufficient context (" + fixed("%.1f", received) + "s)"
                                 : std::string("low confidence");
  logger_.debug("VOLATILE (" + floatText(confidence) + "): " + reason + " - updated volatile '" + windowText + "'");
}

// A failed pass may leave the decoder part-way through a window, so model failures, and failures
// that carry no sliding-window error, restart it. The buffer and conversion cases log and keep its
// state.
void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowFailure& failure) {
  const auto* error = failure.slidingWindow();
  logger_.warning("Attempting error recovery for: " +
                  (error ? error->debugDescription() : failure.localizedDescription()));
  if (!error) {
    resetDecoderState();
    return;
  }
  using Case = SlidingWindowAsrError::Case;
  switch (error->kind) {
    case Case::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
    case Case::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
    case Case::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
    case Case::modelProcessingFailed:
      logger_.info("Recovering from model processing error - resetting decoder state");
      resetDecoderState();
      break;
    case Case::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
    case Case::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
    case Case::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
  }
}

// Tokens, transcripts and sample positions stay, so the next window can still be checked for
// repeated tokens.
void SlidingWindowAsrManager::resetDecoderState() {
  if (!asrManager_) return;
  decoderState_ = freshDecoderState();
  logger_.info("Successfully reset decoder state during error recovery");
}

SlidingWindowResultOf<void> SlidingWindowAsrManager::configureVocabularyBoosting(
    CustomVocabularyContext vocabulary, StreamingVocabularyRescorerFactory& factory) {
  std::lock_guard lock(mutex_);
  // Read before the move below, which may leave the terms empty.
  const auto n = static_cast<std::int64_t>(vocabulary.terms.size());
  customVocabulary_ = std::move(vocabulary);
  vocabSizeConfig_ = ContextBiasingConstants::vocabSizeConfig(n);
  auto rescorer = factory.make(*customVocabulary_);
  if (!rescorer) return platform::fail(rescorer.error());
  vocabularyRescorer_ = std::move(*rescorer);
  logger_.info("Vocabulary boosting configured with " + std::to_string(n) +
               " terms (isLargeVocab: " + (n > 10 ? "true" : "false") + ")");
  return {};
}

SlidingWindowResultOf<void> SlidingWindowAsrManager::configureVocabularyBoosting(
    CustomVocabularyContext vocabulary, CtcModels models, std::optional<VocabularyRescorer::Config> config) {
  // This factory is gone when the call returns, so the rescorer it makes must not refer to it.
  CtcStreamingVocabularyRescorerFactory factory(std::move(models), config);
  return configureVocabularyBoosting(std::move(vocabulary), factory);
}

// Nullopt tells the caller to keep its own text. A spotter failure ends the same way and does not
// count as a failed window.
std::optional<SlidingWindowAsrManager::RescoredText> SlidingWindowAsrManager::applyVocabularyRescoring(
    const std::string& text, const std::vector<TokenTiming>& timings, const std::vector<float>& windowSamples) {
  if (!vocabularyRescorer_ || !customVocabulary_ || timings.empty()) return std::nullopt;
  auto spotted = vocabularyRescorer_->spotKeywordsWithLogProbs(windowSamples, *customVocabulary_);
  if (!spotted) {
    logger_.warning("Vocabulary rescoring failed: " + spotted.error().description);
    return std::nullopt;
  }
  if (spotted->logProbs.empty()) {
    logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
    return std::nullopt;
  }
  const float cbw = vocabSizeConfig_ ? vocabSizeConfig_->cbw : 4.5f;
  // The stricter limit applies: 0.5 from the size settings and 0.6 from the vocabulary give 0.6.
  const float minSimilarity = std::max(vocabSizeConfig_ ? vocabSizeConfig_->minSimilarity : 0.5f,
                                       customVocabulary_->minSimilarity);
  const auto words = vocabularyRescorer_->buildWordTimings(timings);
  const RescoreOutput output =
      vocabularyRescorer_->useBKTree()
          ? vocabularyRescorer_->rescoreWordCentric(text, words, *spotted, cbw, 0.5, minSimilarity)
          : vocabularyRescorer_->rescoreTermCentric(text, words, *spotted, cbw, 0.5, minSimilarity);
  if (!output.wasModified) return std::nullopt;
  logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
               " replacement(s) in streaming chunk");
  // This loop just logs; output.text already holds the changes.
  for (const auto& replacement : output.replacements) {
    if (!replacement.shouldReplace) continue;
    logger_.debug("  '" + replacement.originalWord + "' \xE2\x86\x92 '" + replacement.replacementWord.value_or("") + "'");
  }
  return RescoredText{output.text, output.replacements};
}

}  // namespace vantrel
