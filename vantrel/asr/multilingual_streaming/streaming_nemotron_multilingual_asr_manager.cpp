/*
 * Turns a stream of audio into tokens and text, one fixed-length chunk at a time. Samples collect
 * in a buffer; runChunkLoop cuts whole chunks from it, processChunk guards each one, and runChunk
 * makes the features, runs the encoder and decodes its frames with whichever decode models are
 * attached. While one chunk decodes, a worker thread may already encode the next, and the
 * following step takes that result over. Models must be attached before audio is processed, and
 * finish pads the last partial chunk and returns the text. The stream's state is guarded by one
 * mutex, and a chunk that fails is rolled back so that it can be retried.
 */
#include "vantrel/asr/multilingual_streaming/streaming_nemotron_multilingual_asr_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <initializer_list>
#include <limits>
#include <thread>
#include <utility>

#include "platform/clock/system_clock.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/whitespace.h"
#include "vantrel/asr/asr_models_error.h"
#include "vantrel/asr/multilingual_streaming/multilingual_model_contract.h"
#include "vantrel/asr/streaming/encoder_cache.h"
#include "vantrel/asr/streaming/reusable_inputs.h"
#include "vantrel/shared/audio_mel_spectrogram.h"

namespace vantrel {
namespace {

using platform::fail;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
namespace ml = multilingual;

constexpr const char* kNoDecodePath = "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";

// Names made once: a streaming step builds no name of its own.
const std::string kEncoded = "encoded", kEncoderProj = "encoder_proj", kCacheChannelOut = "cache_channel_out",
                  kCacheTimeOut = "cache_time_out", kCacheLenOut = "cache_len_out", kLogits = "logits",
                  kTokenId = "token_id", kHOut = "h_out", kCOut = "c_out", kDecoderOut = "decoder_out";

// The same two settings that preload falls back on when it is given no configuration.
platform::ml::MLModelConfiguration defaultConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  return configuration;
}

// Used wherever a model has no prediction options of its own.
const platform::ml::MLPredictionOptions kNoOptions;

// Keeps "not set" apart from "set to an empty string", which a plain string could not.
std::optional<std::string> environmentSetting(const char* name) {
  const char* raw = std::getenv(name);
  return raw ? std::optional<std::string>(raw) : std::nullopt;
}

// Gives null when the prediction has no output of that name, so callers test the pointer to find
// out whether a model delivered.
MLMultiArrayPtr output(const MLFeatureProvider& provider, const std::string& name) {
  auto value = provider.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// An array of `shape` kept while the shape holds; a new one only when it changes.
// The shape is compared in place, so a kept array costs no allocation.
ASRResultOf<void> ensure(MLMultiArrayPtr& array, std::initializer_list<std::int64_t> shape, MLMultiArrayDataType type) {
  // Contiguity matters because callers write through dataPointer with flat indexes. A kept array
  // still holds its old values, so whoever asks for it must write every element that will be read.
  if (array && std::ranges::equal(array->shape(), shape) && array->dataType() == type && array->isContiguous()) {
    return {};
  }
  auto made = MLMultiArray::make(std::vector<std::int64_t>(shape), type);
  if (!made) return fail(made.error());
  array = *made;
  return {};
}

// Makes a new array on every call, unlike ensure. Renewed decoder states therefore never overwrite
// arrays that decoderState() handed out earlier.
ASRResultOf<MLMultiArrayPtr> fresh(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
  auto made = MLMultiArray::make(shape, type);
  if (!made) return fail(made.error());
  return *made;
}

// Ids and lengths are 64-bit in the configuration and 32-bit in the model inputs. A value such as
// 3000000000 becomes 2147483647 instead of wrapping to a negative number.
std::int32_t clampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// False for an absent text, and for one shorter than the prefix.
bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
  return text && text->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Arrays and inputs kept from chunk to chunk and step to step.
struct StreamingNemotronMultilingualAsrManager::Pool {
  // Scratch for chunkMel, one frame after another, before the values are turned into the encoder's
  // layout.
  std::vector<float> melFrames;
  MLMultiArrayPtr chunkMel, encoderMel, melLength, promptId, decoderSlice;
  // The next chunk's mel cache is written here and swapped in when the step succeeds.
  MLMultiArrayPtr spareMelCache;
  // The order of the names fixes the slot numbers used by set(): 0 is mel and 5 is prompt_id.
  // Reordering a list means changing its set() calls too.
  ReusableInputs encoderInputs{{"mel", "mel_length", "cache_channel", "cache_time", "cache_len", "prompt_id"}};
  ReusableInputs noEncProjInputs{{"token", "token_length", "h_in", "c_in", "encoder_proj"}};
  // Serves both decoder_joint_argmax and decoder_joint, which take the same five inputs.
  ReusableInputs fusedInputs{{"token", "token_length", "h_in", "c_in", "encoder"}};
  ReusableInputs decoderInputs{{"token", "token_length", "h_in", "c_in"}};
  ReusableInputs jointInputs{{"encoder", "decoder"}};
  ReusableInputs batchInputs{{"encoder_proj", "decoder"}};
  // One byte copy for each state buffer of a stateful encoder, in the order in which buffers() is
  // walked.
  std::vector<std::vector<unsigned char>> stateBackup;
};

// What one chunk step changes, held apart until the step succeeds.
struct StreamingNemotronMultilingualAsrManager::Step {
  // The decoder's position: the last emitted token and the state to feed with it. Decoding
  // replaces these pointers and leaves the stream's own hState_ and cState_ alone until the step
  // is committed.
  std::int32_t lastToken = 0;
  MLMultiArrayPtr h, c;
  std::int64_t emitted = 0;
  // Tokens and timings are appended to the shared lists at once, so undoing a step means cutting
  // the lists back to these lengths.
  std::size_t tokensBefore = 0, timingsBefore = 0;
  std::optional<std::string> languageBefore;
};

// A null clock means the system clock. No model is held yet, so processing calls fail with
// notInitialized until attachModels has succeeded.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<platform::ml::MLModelConfiguration> configuration, const platform::Clock* clock)
    : clock_(clock ? *clock : platform::SystemClock::shared()),
      mlConfiguration_(configuration.value_or(defaultConfiguration())),
      voiceGate_(ml::VoiceGateSettings::process()),
      audioConverter_(AudioFormat::monoFloat(16000)),
      pool_(std::make_unique<Pool>()) {
  lastToken_ = clampToInt32(config_.blankIdx);
  currentPromptId_ = clampToInt32(config_.defaultPromptId);
}

// Defined here and not in the header because Pool and LookAhead are complete types only in this
// source. Destroying a LookAhead also joins its worker thread.
StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// Uptime and not wall time: only differences are used, for the timing counters, and a change of
// the system's date must not disturb them.
std::uint64_t StreamingNemotronMultilingualAsrManager::nowNanos() const {
  return static_cast<std::uint64_t>(clock_.now(platform::ClockKind::uptime).count());
}

// The callback runs on the thread that already holds mutex_, and that thread can take the lock
// again, so the lock alone would let it in. Callers test this after locking, which also guards the
// flag. Other threads wait for the lock and find the flag lowered again. Calls without a result
// log the refusal and do nothing; the plain getters do not ask.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::refuseFromCallback() const {
  if (!inCallback_) return {};
  logger_.error("Refused a call into the recogniser from its partial-result callback");
  return fail(ASRError::processingFailed("The recogniser cannot be called from its own partial-result callback"));
}

// The tokenizer is not part of this test; processChunk and finishLocked check for it themselves.
bool StreamingNemotronMultilingualAsrManager::ready() const {
  const bool decodePath = decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_);
  return decodePath && melExtractor_ && encoder_;
}

ASRResultOf<void> StreamingNemotronMultilingualAsrManager::attachModels(NemotronMultilingualModelSet models) {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  if (auto streamable = ml::checkStreamable(models.config); !streamable) return streamable;
  return adoptLocked(std::move(models));
}

ASRResultOf<void> StreamingNemotronMultilingualAsrManager::adoptLocked(NemotronMultilingualModelSet models) {
  const multilingual::ModelSetView view{models.encoder.get(),           models.decoder.get(),
                                        models.joint.get(),             models.decoderJoint.get(),
                                        models.decoderJointArgmax.get(), models.decoderJointNoEncProj.get(),
                                        models.jointNoEncProjBatched.get()};
  // The contract is checked before any member changes, so a refused set leaves the models already
  // attached, and their stream, as they were.
  if (auto problem = multilingual::contractProblem(view, models.config)) {
    return fail(AsrModelsError::loadingFailed(*problem));
  }
  encoder_ = std::move(models.encoder);
  decoder_ = std::move(models.decoder);
  joint_ = std::move(models.joint);
  decoderJoint_ = std::move(models.decoderJoint);
  decoderJointArgmax_ = std::move(models.decoderJointArgmax);
  decoderJointNoEncProj_ = std::move(models.decoderJointNoEncProj);
  jointNoEncProjBatched_ = std::move(models.jointNoEncProjBatched);
  melExtractor_ = std::move(models.melExtractor);
  // The worker gets an extractor of its own with the same number of bins. When there is none,
  // runChunk prepares nothing ahead.
  prefetchMelExtractor_.reset();
  if (melExtractor_) prefetchMelExtractor_ = NemotronMelExtractor::make(melExtractor_->nMels);
  tokenizer_ = std::move(models.tokenizer);
  // The kept text came from the previous tokenizer. Once it is cleared, partialTextLocked decodes
  // the accumulated ids again from the first one.
  partialTranscript_.clear();
  config_ = std::move(models.config);
  currentPromptId_ = clampToInt32(config_.defaultPromptId);
  // Without a batched joint the window length keeps its earlier value, which is then not used for
  // decoding.
  if (auto window = ml::batchWindowOf(jointNoEncProjBatched_.get())) jointNoEncProjBatchedK_ = *window;
  // Must follow the assignments above: the reset takes its shapes and the blank index from config_
  // and makes its state from encoder_.
  if (auto reset = resetStatesLocked(); !reset) return reset;
  rebuildOptionsAndArrays(models.reusableStepArrays);
  return {};
}

// Takes effect with the next chunk. A threshold of zero or less switches the gate off.
void StreamingNemotronMultilingualAsrManager::setVoiceGate(ml::VoiceGateSettings settings) {
  std::lock_guard lock(mutex_);
  if (!refuseFromCallback()) return;
  voiceGate_ = settings;
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
  std::lock_guard lock(mutex_);
  if (!refuseFromCallback()) return;
  partialCallback_ = std::move(callback);
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool enabled) {
  std::lock_guard lock(mutex_);
  if (!refuseFromCallback()) return;
  appendTerminalPunctuation_ = enabled;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
  std::lock_guard lock(mutex_);
  return appendTerminalPunctuation_;
}

// Used by encoder runs started from now on; a chunk already prepared ahead carries the id it was
// run with. A reset keeps the id, while attaching models puts back the default of their
// configuration.
void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t id) {
  std::lock_guard lock(mutex_);
  if (!refuseFromCallback()) return;
  currentPromptId_ = clampToInt32(id);
}

std::int64_t StreamingNemotronMultilingualAsrManager::getPromptId() const {
  std::lock_guard lock(mutex_);
  return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::getDetectedLanguage() const {
  std::lock_guard lock(mutex_);
  return firstDetectedLanguage_;
}

// Renews only what the models remember. Buffered audio, tokens, text and frame positions stay, in
// contrast to reset().
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::resetStates() {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  return resetStatesLocked();
}

ASRResultOf<void> StreamingNemotronMultilingualAsrManager::resetStatesLocked() {
  auto caches = EncoderCacheManager::makeInitialCaches(config_.cacheChannelShape, config_.cacheTimeShape, {1});
  if (!caches) return fail(caches.error());
  cacheChannel_ = caches->channel;
  cacheTime_ = caches->time;
  cacheLen_ = caches->length;
  // A stateful encoder gets a new state object, which is how its memory is emptied. For other
  // encoders the pointer is null, and runChunk uses exactly that to tell the two kinds apart.
  if (encoder_ && !encoder_->modelDescription().stateDescriptionsByName.empty()) {
    auto state = encoder_->makeState();
    if (!state) return fail(state.error());
    encoderState_ = std::move(*state);
  } else {
    encoderState_.reset();
  }
  // A prepared chunk was encoded from the old caches and would carry the past stream into the new
  // one.
  prefetchedEncoded_.reset();
  prefetchedEncoderProj_.reset();
  // The index comes first and the value second: element 0 becomes 1, so a new stream starts with a
  // cache length of 1 and not 0.
  cacheLen_->setValue(0, 1);
  // Null means that there is no earlier audio; fillEncoderMelInput is given this null for the
  // first chunk.
  melCache_.reset();
  const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
  auto h = fresh(stateShape, MLMultiArrayDataType::float32);
  if (!h) return fail(h.error());
  hState_ = *h;
  auto c = fresh(stateShape, MLMultiArrayDataType::float32);
  if (!c) return fail(c.error());
  cState_ = *c;
  // The decoder starts as if the last token had been a blank.
  lastToken_ = clampToInt32(config_.blankIdx);
  return {};
}

// Starts a new stream with the same models, prompt id and settings. Nothing is returned, so
// failures are only logged. The counters and the token count, language and chunk count of the last
// finish survive.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  partialTranscript_.clear();
  accumulatedTokenTimings_.clear();
  lastFinishTokenTimings_.clear();
  audioBufferOffset_ = 0;
  processedChunks_ = 0;
  absoluteFrameBase_ = 0;
  firstDetectedLanguage_.reset();
  if (auto reset = resetStatesLocked(); !reset) {
    logger_.error("Failed to reset states: " + reset.error().localizedDescription());
  }
  // Seeding has to come after the states are renewed, since the renewal would overwrite anything
  // it had set in them.
  if (!useForcedPrefix_) return;
  if (auto seeded = seedForcedPrefixLocked(); !seeded) {
    logger_.error("Forced prefix seeding failed: " + seeded.error().localizedDescription());
  }
}

void StreamingNemotronMultilingualAsrManager::reset() {
  std::lock_guard lock(mutex_);
  if (!refuseFromCallback()) return;
  resetLocked();
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  if (!refuseFromCallback()) return;
  // Runs while the encoder and configuration are still at hand. The caches it makes are let go
  // again below, together with the models, and from then on ready() is false.
  resetLocked();
  melExtractor_.reset();
  encoder_.reset();
  prefetchMelExtractor_.reset();
  decoder_.reset();
  joint_.reset();
  decoderJoint_.reset();
  decoderJointArgmax_.reset();
  decoderJointNoEncProj_.reset();
  jointNoEncProjBatched_.reset();
  options_ = Options{};
  tokenizer_.reset();
  encoderState_.reset();
  prefetchedEncoded_.reset();
  prefetchedEncoderProj_.reset();
  cacheChannel_.reset();
  cacheTime_.reset();
  cacheLen_.reset();
  melCache_.reset();
  hState_.reset();
  cState_.reset();
  logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// Only stores the samples and needs no models. They are decoded by the next processing call or by
// finish.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::appendAudio(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  if (audioConverter_.matchesTargetFormat(buffer.format)) {
    if (!buffer.channels.empty()) {
      const auto& first = buffer.channels.front();
      // Both the channel's real length and the declared frame length bound the copy: 80 samples
      // with a frameLength of 100 add 80.
      audioBuffer_.insert(audioBuffer_.end(), first.begin(),
                          first.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(first.size(), buffer.frameLength)));
    }
    return {};
  }
  auto converted = audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
  if (!converted) return fail(converted.error());
  audioBuffer_.insert(audioBuffer_.end(), converted->begin(), converted->end());
  return {};
}

ASRResultOf<std::string> StreamingNemotronMultilingualAsrManager::processAudioBuffer(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  // Tested before conversion, so audio that arrives too early is refused and not buffered.
  if (!ready()) return fail(ASRError::of(ASRError::Case::notInitialized));
  if (audioConverter_.matchesTargetFormat(buffer.format)) {
    const std::size_t n = buffer.channels.empty() ? 0 : std::min<std::size_t>(buffer.channels.front().size(), buffer.frameLength);
    // Locks mutex_ a second time on this thread, so the mutex has to stay recursive. The same
    // holds for runChunkLoop calling processChunk.
    return processBufferedAudio(buffer.channels.empty() ? std::span<const float>() : std::span(buffer.channels.front().data(), n));
  }
  auto converted = audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
  if (!converted) return fail(converted.error());
  return processBufferedAudio(*converted);
}

// The returned string is empty on success; text comes from the callback, getPartialTranscript or
// finish. On failure the samples stay buffered with the failed chunk first in line, so a call with
// no samples tries it again, and passing the same samples again would double them.
ASRResultOf<std::string> StreamingNemotronMultilingualAsrManager::processBufferedAudio(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  if (!ready()) return fail(ASRError::of(ASRError::Case::notInitialized));
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  if (auto ran = runChunkLoop(); !ran) return fail(ran.error());
  return std::string();
}

ASRResultOf<void> StreamingNemotronMultilingualAsrManager::runChunkLoop() {
  const auto L = static_cast<std::size_t>(config_.chunkSamples());
  // The offset never passes the buffer's end, so the unsigned subtraction cannot wrap. With L =
  // 8000 and 20000 samples waiting, two chunks run, the first with a look-ahead and the second
  // without, since only 12000 remain by then; 4000 samples stay.
  while (audioBuffer_.size() - audioBufferOffset_ >= L) {
    // Both spans point straight into audioBuffer_, which must not grow or shrink until
    // processChunk returns. runChunk waits for the worker before it returns, so no reader is left
    // when the buffer is trimmed.
    std::span<const float> chunk(audioBuffer_.data() + audioBufferOffset_, L);
    std::optional<std::span<const float>> lookAhead;
    if (audioBuffer_.size() - audioBufferOffset_ >= 2 * L) lookAhead = std::span<const float>(chunk.data() + L, L);
    if (auto ran = processChunk(chunk, lookAhead); !ran) return ran;
    // Moves on only after success, which keeps a failed chunk in place for a retry.
    audioBufferOffset_ += L;
    // Erasing from the front shifts all remaining samples, so it waits until more than
    // bufferTrimChunks chunks have been used up.
    if (audioBufferOffset_ > bufferTrimChunks * L) {
      audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
      audioBufferOffset_ = 0;
    }
  }
  return {};
}

ASRResultOf<void> StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                                       std::optional<std::span<const float>> lookAhead) {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  // Stricter than ready(): the caches and decoder states must exist too, because runChunk
  // dereferences them without asking.
  if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ || !tokenizer_) {
    return fail(ASRError::of(ASRError::Case::notInitialized));
  }
  // Counts attempts, so failed chunks and chunks skipped by the voice gate are included.
  ++counters_.chunkCount;
  // A failed step is undone as a whole, the voice gate's run included, so that a retry of the
  // same chunk sees the stream exactly as the first attempt did.
  const std::int64_t lowRunBefore = counters_.vadConsecutiveLowChunks;
  auto ran = runChunk(chunk, lookAhead);
  if (!ran) counters_.vadConsecutiveLowChunks = lowRunBefore;
  return ran;
}

// Features of one chunk into a kept [1, nMels, M] array, frames on the last axis.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::chunkMel(const NemotronMelExtractor& extractor,
                                                                   std::span<const float> chunk,
                                                                   std::vector<float>& frames, MLMultiArrayPtr& into) {
  // The extractor writes frame by frame and the encoder wants bin by bin, so the loop below
  // transposes. With 2 bins and 3 frames, bin 1 of frame 1 is read from index 1*2+1 = 3 and
  // written to index 1*3+1 = 4. Both threads use this method, each with its own scratch vector and
  // target array.
  const std::int64_t M = extractor.mel->computeFlatInto(chunk, AudioMelSpectrogram::PaddingMode::center, 0, frames);
  const std::int64_t bins = extractor.nMels;
  if (auto made = ensure(into, {1, bins, M}, MLMultiArrayDataType::float32); !made) return made;
  auto* out = static_cast<float*>(into->dataPointer());
  for (std::int64_t t = 0; t < M; ++t) {
    for (std::int64_t m = 0; m < bins; ++m) out[m * M + t] = frames[static_cast<std::size_t>(t * bins + m)];
  }
  return {};
}

// The next chunk's features and encoder output, computed off the chunk step from the values
// it was started with; nothing when the chunk is not to be prepared.
struct StreamingNemotronMultilingualAsrManager::LookAhead {
  struct Job {
    // Borrowed like the extractor pointer below: the audio must stay put until wait() returns. The
    // arrays and the encoder are shared pointers and stay alive by themselves.
    std::span<const float> samples;
    MLMultiArrayPtr channel, time, length, melCache;
    std::int32_t promptId = 0;
    std::int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0;
    std::shared_ptr<const platform::ml::MLModel> encoder;
    const NemotronMelExtractor* extractor = nullptr;
    float threshold = 0;
  };
  struct Prefetched {
    MLMultiArrayPtr encoded, encoderProj, channel, time, length, newMelCache;
  };
  using Outcome = ASRResultOf<std::optional<Prefetched>>;

  LookAhead() : thread([this] { serve(); }) {}
  ~LookAhead() {
    {
      std::lock_guard lock(mutex);
      // Set under the lock so that the worker cannot miss it between testing its condition and
      // going to sleep. A preparation in progress runs to its end first, and join waits for it.
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }

  // Every start must be followed by wait() before the next start, because the worker reads job
  // without holding the lock.
  void start(Job next) {
    std::lock_guard lock(mutex);
    job = std::move(next);
    outcome.reset();
    pending = true;
    wake.notify_all();
  }
  Outcome wait() {
    std::unique_lock lock(mutex);
    // One condition variable carries both "work is there" and "work is done", so each side tests
    // its own condition and all waiters are notified. Without an earlier start() this would block
    // for good.
    wake.wait(lock, [&] { return !pending && outcome.has_value(); });
    Outcome result = std::move(*outcome);
    outcome.reset();
    // Lets go of the arrays, the encoder and the view of the audio instead of keeping them until
    // the next job.
    job = Job{};
    return result;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return pending || stopping; });
      if (stopping) return;
      // Released during the long work, so that start() is not held up in the notifying thread. Job
      // and scratch arrays belong to the worker until the outcome is stored.
      lock.unlock();
      Outcome result = prepare();
      lock.lock();
      outcome.emplace(std::move(result));
      pending = false;
      wake.notify_all();
    }
  }

  Outcome prepare() {
    // A chunk below the gate's threshold may be skipped by its own step, so encoding it ahead
    // could be wasted. The empty result means "not prepared" and is no error.
    if (job.threshold > 0 && (job.samples.empty() || ml::rootMeanSquare(job.samples) < job.threshold)) {
      return std::optional<Prefetched>();
    }
    if (auto mel = chunkMel(*job.extractor, job.samples, melFrames, chunkMelArray); !mel) return fail(mel.error());
    if (auto filled = ml::fillEncoderMelInput(encoderMel, job.melCache.get(), *chunkMelArray, job.melFeatures,
                                              job.totalMelFrames, job.preEncodeCache);
        !filled) {
      return fail(filled.error());
    }
    auto melLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!melLength) return fail(melLength.error());
    (*melLength)->setValue(0, static_cast<double>(job.totalMelFrames));
    auto prompt = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!prompt) return fail(prompt.error());
    (*prompt)->setValue(0, job.promptId);
    inputs.set(0, encoderMel);
    inputs.set(1, *melLength);
    inputs.set(2, job.channel);
    inputs.set(3, job.time);
    inputs.set(4, job.length);
    inputs.set(5, *prompt);
    // A prediction without a state object: runChunk starts a look-ahead only for encoders that
    // take their caches as inputs.
    auto result = job.encoder->prediction(inputs);
    if (!result) return fail(result.error());
    Prefetched prepared;
    prepared.encoded = output(**result, kEncoded);
    prepared.channel = output(**result, kCacheChannelOut);
    prepared.time = output(**result, kCacheTimeOut);
    prepared.length = output(**result, kCacheLenOut);
    // An incomplete result also counts as not prepared, so the chunk is encoded in its own step,
    // where a missing encoder output is reported as an error.
    if (!prepared.encoded || prepared.encoded->shape().size() != 3 || !prepared.channel || !prepared.time ||
        !prepared.length) {
      return std::optional<Prefetched>();
    }
    prepared.encoderProj = output(**result, kEncoderProj);
    // The projection is optional. One of unexpected rank is treated as absent, and decoding then
    // works from the encoder frames.
    if (prepared.encoderProj && prepared.encoderProj->shape().size() != 3) prepared.encoderProj.reset();
    // Made as a new array because the pool's spare one belongs to the thread that is decoding
    // meanwhile.
    auto tail = ml::makeMelCacheTail(*chunkMelArray, job.melFeatures, job.preEncodeCache);
    if (!tail) return fail(tail.error());
    prepared.newMelCache = *tail;
    return std::optional<Prefetched>(std::move(prepared));
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool pending = false, stopping = false;
  Job job;
  std::optional<Outcome> outcome;
  // The worker's own scratch, separate from Pool, since both threads may be busy at once.
  std::vector<float> melFrames;
  MLMultiArrayPtr chunkMelArray, encoderMel;
  ReusableInputs inputs{{"mel", "mel_length", "cache_channel", "cache_time", "cache_len", "prompt_id"}};
  // Declared last on purpose: members are built in order of declaration, and the worker uses the
  // mutex, the condition and the flags as soon as it starts.
  std::thread thread;
};

ASRResultOf<void> StreamingNemotronMultilingualAsrManager::runChunk(std::span<const float> chunk,
                                                                   std::optional<std::span<const float>> lookAhead) {
  Pool& pool = *pool_;
  const auto n = static_cast<std::int64_t>(chunk.size());

  // Quiet chunks are skipped only after a run of them. With a hangover of 3 the first two low
  // chunks are still decoded, and the third and later ones are skipped until a louder chunk sets
  // the run back to 0.
  if (voiceGate_.threshold > 0) {
    const bool low = n == 0 || ml::rootMeanSquare(chunk) < voiceGate_.threshold;
    if (!low) {
      counters_.vadConsecutiveLowChunks = 0;
    } else if (++counters_.vadConsecutiveLowChunks >= voiceGate_.hangover) {
      ++counters_.vadSkipCount;
      // Time still passes for a skipped chunk, or the timings of later tokens would be too early.
      // The models' caches and processedChunks_ do not move.
      absoluteFrameBase_ += n / samplesPerEncoderFrame;
      return {};
    }
  }

  // Records where the stream stands, for the rollback further down.
  Step step;
  step.lastToken = lastToken_;
  step.h = hState_;
  step.c = cState_;
  step.tokensBefore = accumulatedTokenIds_.size();
  step.timingsBefore = accumulatedTokenTimings_.size();
  step.languageBefore = firstDetectedLanguage_;

  const bool stateful = encoderState_ != nullptr;
  MLMultiArrayPtr encoded, projection;
  // The stream's caches after this chunk, taken over when the step succeeds.
  MLMultiArrayPtr nextChannel = cacheChannel_, nextTime = cacheTime_, nextLen = cacheLen_;
  bool tookOver = false;
  // Puts back a stateful encoder's memory in the order in which it was saved, and does nothing for
  // other encoders. Each failure after the encoder has run must pass through here, or a retry
  // would feed the same chunk into a state that has already seen it.
  auto restoreState = [&] {
    if (!stateful) return;
    std::size_t i = 0;
    for (const auto& [name, buffer] : encoderState_->buffers()) {
      std::memcpy(buffer->dataPointer(), pool.stateBackup[i].data(), pool.stateBackup[i].size());
      ++i;
    }
  };

  const std::uint64_t prepStamp = nowNanos();
  if (prefetchedEncoded_) {
    // Prepared while the previous chunk decoded: the caches already stand after this chunk.
    encoded = std::exchange(prefetchedEncoded_, nullptr);
    // Taking the arrays also clears the members, so a prepared result serves exactly one chunk.
    projection = std::exchange(prefetchedEncoderProj_, nullptr);
    tookOver = true;
    counters_.prepNanos += nowNanos() - prepStamp;
  } else {
    if (auto mel = chunkMel(*melExtractor_, chunk, pool.melFrames, pool.chunkMel); !mel) return mel;
    counters_.prepNanos += nowNanos() - prepStamp;

    const std::uint64_t encoderStamp = nowNanos();
    if (auto filled = ml::fillEncoderMelInput(pool.encoderMel, melCache_.get(), *pool.chunkMel, config_.melFeatures,
                                              config_.totalMelFrames, config_.preEncodeCache);
        !filled) {
      return fail(filled.error());
    }
    if (auto made = ensure(pool.melLength, {1}, MLMultiArrayDataType::int32); !made) return made;
    if (auto made = ensure(pool.promptId, {1}, MLMultiArrayDataType::int32); !made) return made;
    static_cast<std::int32_t*>(pool.melLength->dataPointer())[0] = clampToInt32(config_.totalMelFrames);
    static_cast<std::int32_t*>(pool.promptId->dataPointer())[0] = currentPromptId_;

    pool.encoderInputs.set(0, pool.encoderMel);
    pool.encoderInputs.set(1, pool.melLength);
    // A stateful encoder holds these two caches in its state, so the slots are emptied; the cache
    // length is passed either way.
    pool.encoderInputs.set(2, stateful ? nullptr : cacheChannel_);
    pool.encoderInputs.set(3, stateful ? nullptr : cacheTime_);
    pool.encoderInputs.set(4, cacheLen_);
    pool.encoderInputs.set(5, pool.promptId);

    // A stateful encoder advances its state in place: keep a copy to put back if the step fails.
    if (stateful) {
      const auto& buffers = encoderState_->buffers();
      pool.stateBackup.resize(buffers.size());
      std::size_t i = 0;
      for (const auto& [name, buffer] : buffers) {
        // The size in bytes is the span in elements times the element size: 1000 float32 values
        // need 4000 bytes.
        const auto bytes =
            static_cast<std::size_t>(buffer->storageSpan()) * platform::ml::elementSize(buffer->dataType());
        pool.stateBackup[i].resize(bytes);
        std::memcpy(pool.stateBackup[i].data(), buffer->dataPointer(), bytes);
        ++i;
      }
    }

    const auto& encoderOptions = options_.encoder ? *options_.encoder : kNoOptions;
    auto result = stateful ? encoder_->prediction(pool.encoderInputs, *encoderState_, encoderOptions)
                           : encoder_->prediction(pool.encoderInputs, encoderOptions);
    if (!result) {
      restoreState();
      return fail(result.error());
    }
    if (!stateful) {
      // A missing cache output leaves the present cache in use, since nextChannel and nextTime
      // were set to it beforehand.
      if (auto next = output(**result, kCacheChannelOut)) nextChannel = next;
      if (auto next = output(**result, kCacheTimeOut)) nextTime = next;
    }
    if (auto next = output(**result, kCacheLenOut)) nextLen = next;
    encoded = output(**result, kEncoded);
    // Three axes are needed because the number of frames is read from the third.
    if (!encoded || encoded->shape().size() != 3) {
      restoreState();
      return fail(ASRError::processingFailed("Encoder failed to produce output"));
    }
    projection = output(**result, kEncoderProj);
    if (projection && projection->shape().size() != 3) projection.reset();
    counters_.encNanos += nowNanos() - encoderStamp;
    // The tail goes into the spare array and melCache_ stays untouched, because a retry of this
    // chunk still needs the old one.
    if (auto tail = ml::fillMelCacheTail(pool.spareMelCache, *pool.chunkMel, config_.melFeatures,
                                         config_.preEncodeCache);
        !tail) {
      restoreState();
      return fail(tail.error());
    }
  }

  // The next chunk is prepared from the stream as it stands after this one.
  const bool preparing = lookAhead && !stateful && prefetchMelExtractor_ &&
                         std::getenv("VANTREL_DISABLE_TRIPLE_STAGE") == nullptr;
  if (preparing) {
    // The thread is started on first use and then kept for later chunks, so a stream that never
    // looks ahead has none.
    if (!lookAhead_) lookAhead_ = std::make_unique<LookAhead>();
    LookAhead::Job job;
    job.samples = *lookAhead;
    job.channel = nextChannel;
    job.time = nextTime;
    job.length = nextLen;
    // After a takeover melCache_ already holds this chunk's tail. Otherwise the tail is still in
    // the spare array, since the swap follows only after decoding.
    job.melCache = tookOver ? melCache_ : pool.spareMelCache;
    job.promptId = currentPromptId_;
    job.totalMelFrames = config_.totalMelFrames;
    job.melFeatures = config_.melFeatures;
    job.preEncodeCache = config_.preEncodeCache;
    job.encoder = encoder_;
    job.extractor = &*prefetchMelExtractor_;
    job.threshold = voiceGate_.threshold;
    lookAhead_->start(std::move(job));
  }

  const std::uint64_t decodeStamp = nowNanos();
  const std::int64_t T = encoded->shape()[2];
  // On by default: only a setting that explicitly disables it turns it off. The batched joint, the
  // bare decoder and a projection are required, and the last axis must be 640 because
  // speculativeBlankDecode fills rows of that width.
  const bool speculative = !isExplicitlyDisabled(environmentSetting("VANTREL_ENABLE_SMART_SPECULATIVE")) &&
                           jointNoEncProjBatched_ && decoder_ && projection && projection->shape()[2] == 640;
  auto decoded = speculative ? speculativeBlankDecode(step, *encoded, *projection)
                             : decodeFrames(step, *encoded, projection.get());
  if (!decoded) {
    // The result is thrown away, but the wait is needed: the worker still reads the buffered audio
    // and the spare mel array, which a retry or trimming would change under it.
    if (preparing) (void)lookAhead_->wait();
    // Nothing of the failed step stays: a retry decodes the chunk once.
    accumulatedTokenIds_.resize(step.tokensBefore);
    accumulatedTokenTimings_.resize(step.timingsBefore);
    firstDetectedLanguage_ = step.languageBefore;
    restoreState();
    // The caches already stand after this chunk, so encoding it again would count its audio twice.
    // The prepared arrays go back for the retry to pick up.
    if (tookOver) {
      prefetchedEncoded_ = encoded;
      prefetchedEncoderProj_ = projection;
    }
    return decoded;
  }

  counters_.decNanos += nowNanos() - decodeStamp;
  // From here on the step has succeeded and its results become the stream's state.
  lastToken_ = step.lastToken;
  hState_ = step.h;
  cState_ = step.c;
  cacheChannel_ = nextChannel;
  cacheTime_ = nextTime;
  cacheLen_ = nextLen;
  // Only the pointers change places, so the array the worker may be reading keeps its contents.
  // The old cache becomes the next spare. After a takeover there is nothing to swap.
  if (!tookOver) std::swap(melCache_, pool.spareMelCache);
  if (step.emitted > 0 && partialCallback_) {
    // The look-ahead may still be reading the buffered audio, and the step has yet to take
    // the chunk off the buffer: a call back into the recogniser from here is refused.
    struct InCallback {
      bool& flag;
      explicit InCallback(bool& f) : flag(f) { flag = true; }
      // Lowering the flag in a destructor covers a callback that throws; otherwise later calls
      // would go on being refused.
      ~InCallback() { flag = false; }
    } inCallback(inCallback_);
    // Called with the lock held and with the whole text so far, not just the new part. A slow
    // callback delays this stream and any thread waiting for the lock.
    partialCallback_(partialTextLocked());
  }
  if (preparing) {
    // A look-ahead that fails prepares nothing: the chunk it was for runs in its own step.
    auto prepared = lookAhead_->wait();
    if (!prepared) {
      logger_.warning("Look-ahead of the next chunk failed: " + prepared.error().localizedDescription());
    } else if (*prepared) {
      // Moves the caches past the next chunk in advance. Until that chunk is decoded,
      // cacheLength() and the cache getters therefore describe the stream after it.
      auto& next = **prepared;
      prefetchedEncoded_ = next.encoded;
      prefetchedEncoderProj_ = next.encoderProj;
      cacheChannel_ = next.channel;
      cacheTime_ = next.time;
      cacheLen_ = next.length;
      melCache_ = next.newMelCache;
    }
  }
  // Advanced only after decoding, because emit adds the frame's index within the chunk to this
  // base.
  absoluteFrameBase_ += T;
  ++processedChunks_;
  return {};
}

// One decode step of the kind the held models give, with the failure texts of its caller.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::predictStep(Step& step, const MLMultiArrayPtr& encoderFrame,
                                                                      const MLMultiArrayPtr& projectionFrame,
                                                                      bool freshTokenArrays, const StepTexts& texts,
                                                                      StepOutcome& out) {
  // Runs one token step and writes only to out. The caller copies the new decoder state into step
  // when the token is not a blank, so a blank leaves the decoder as it was. The first model kind
  // that applies is used: noencproj with a projection, then argmax, then decoder_joint, then the
  // bare pair.
  Pool& pool = *pool_;
  MLMultiArrayPtr token = freshTokenArrays ? nullptr : tokenInputBuf_;
  if (!token) {
    auto made = fresh({1, 1}, MLMultiArrayDataType::int32);
    if (!made) return fail(made.error());
    token = *made;
  }
  // Written at each step, since a kept buffer still holds the previous token. The length is 1
  // throughout and is written only when a new array is made.
  static_cast<std::int32_t*>(token->dataPointer())[0] = step.lastToken;
  MLMultiArrayPtr tokenLength = freshTokenArrays ? nullptr : tokenLenBuf_;
  if (!tokenLength) {
    auto made = fresh({1}, MLMultiArrayDataType::int32);
    if (!made) return fail(made.error());
    tokenLength = *made;
    static_cast<std::int32_t*>(tokenLength->dataPointer())[0] = 1;
  }

  auto fusedStep = [&](const platform::ml::MLModel& model, const std::optional<platform::ml::MLPredictionOptions>& options,
                       ReusableInputs& inputs, const MLMultiArrayPtr& frame, bool tokenOutput,
                       const char* failure) -> ASRResultOf<void> {
    inputs.set(0, token);
    inputs.set(1, tokenLength);
    inputs.set(2, step.h);
    inputs.set(3, step.c);
    inputs.set(4, frame);
    auto predicted = model.prediction(inputs, options ? *options : kNoOptions);
    if (!predicted) return fail(predicted.error());
    auto scores = output(**predicted, tokenOutput ? kTokenId : kLogits);
    out.h = output(**predicted, kHOut);
    out.c = output(**predicted, kCOut);
    if (!scores || !out.h || !out.c) return fail(ASRError::processingFailed(failure));
    // A model of the argmax kind returns the id itself; the others return scores, and the best
    // index is searched here.
    out.id = tokenOutput ? static_cast<std::int64_t>(static_cast<std::int32_t>(scores->value(0)))
                         : ml::argmaxIndex(*scores);
    return {};
  };

  if (decoderJointNoEncProj_ && projectionFrame) {
    return fusedStep(*decoderJointNoEncProj_, options_.decoderJointNoEncProj, pool.noEncProjInputs, projectionFrame,
                     false, texts.noEncProj);
  }
  if (decoderJointArgmax_) {
    return fusedStep(*decoderJointArgmax_, options_.decoderJointArgmax, pool.fusedInputs, encoderFrame, true,
                     texts.argmax);
  }
  if (decoderJoint_) {
    return fusedStep(*decoderJoint_, options_.decoderJoint, pool.fusedInputs, encoderFrame, false, texts.merged);
  }
  // Without a fused model, decoding takes two predictions, with the decoder's output handed to the
  // joint.
  if (!decoder_ || !joint_) return fail(ASRError::processingFailed(kNoDecodePath));
  pool.decoderInputs.set(0, token);
  pool.decoderInputs.set(1, tokenLength);
  pool.decoderInputs.set(2, step.h);
  pool.decoderInputs.set(3, step.c);
  auto decoded = decoder_->prediction(pool.decoderInputs, options_.decoder ? *options_.decoder : kNoOptions);
  if (!decoded) return fail(decoded.error());
  auto decoderOut = output(**decoded, kDecoderOut);
  out.h = output(**decoded, kHOut);
  out.c = output(**decoded, kCOut);
  // The rank is tested because the second axis gives the slice its height in the next step.
  if (!decoderOut || !out.h || !out.c || decoderOut->shape().size() != 3) {
    return fail(ASRError::processingFailed(texts.decoder));
  }
  // Position 0 of the decoder output, into an array kept from step to step.
  if (auto made = ensure(pool.decoderSlice, {1, decoderOut->shape()[1], 1}, MLMultiArrayDataType::float32); !made) {
    return made;
  }
  ml::copyDecoderSlice(*pool.decoderSlice, *decoderOut);
  pool.jointInputs.set(0, encoderFrame);
  pool.jointInputs.set(1, pool.decoderSlice);
  auto joined = joint_->prediction(pool.jointInputs, options_.joint ? *options_.joint : kNoOptions);
  if (!joined) return fail(joined.error());
  auto logits = output(**joined, kLogits);
  if (!logits) return fail(ASRError::processingFailed(texts.joint));
  out.id = ml::argmaxIndex(*logits);
  return {};
}

ASRResultOf<void> StreamingNemotronMultilingualAsrManager::frameArrays(const MLMultiArray& encoded,
                                                                      const MLMultiArray* projection, std::int64_t t,
                                                                      MLMultiArrayPtr& encoderFrame,
                                                                      MLMultiArrayPtr& projectionFrame) {
  // Copies frame t into the buffers kept for the purpose, or into new arrays when there are none.
  // The result is good for one frame only, as the next call may overwrite the same buffer.
  if (encoderStepBuf_) {
    ml::copyEncoderFrame(*encoderStepBuf_, encoded, t);
    encoderFrame = encoderStepBuf_;
  } else {
    auto made = ml::makeEncoderFrame(encoded, t);
    if (!made) return fail(made.error());
    encoderFrame = *made;
  }
  // Cleared first, so that a frame from an earlier call cannot pass for this one. It is filled
  // only when decoder_joint_noencproj is held, the one model that predictStep feeds it to.
  projectionFrame.reset();
  if (projection && decoderJointNoEncProj_) {
    if (encoderProjStepBuf_) {
      ml::copyProjectionFrame(*encoderProjStepBuf_, *projection, t);
      projectionFrame = encoderProjStepBuf_;
    } else {
      auto made = ml::makeProjectionFrame(*projection, t);
      if (!made) return fail(made.error());
      projectionFrame = *made;
    }
  }
  return {};
}

// Greedy decoding: at each frame tokens are taken until the model gives a blank. If a frame yields
// 17, 42 and then a blank, both are emitted with this frame's time, and the next frame starts from
// the state after 42.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::decodeFrames(Step& step, const MLMultiArray& encoded,
                                                                       const MLMultiArray* projection) {
  static const StepTexts texts{"B3+B1 fused decoder_joint_noencproj failed", "Triple-fused decoder_joint_argmax failed",
                               "Fused decoder_joint failed", "Decoder failed", "Joint failed"};
  const std::int64_t T = encoded.shape()[2];
  MLMultiArrayPtr encoderFrame, projectionFrame;
  for (std::int64_t t = 0; t < T; ++t) {
    if (auto made = frameArrays(encoded, projection, t, encoderFrame, projectionFrame); !made) return made;
    // Setting the variable to anything, even to an empty value, gives each step new token arrays.
    const bool noReuse = std::getenv("VANTREL_DISABLE_TOKEN_PREALLOC") != nullptr;
    // The limit moves decoding on to the next frame even when the model never answers with a
    // blank.
    for (std::int64_t symbols = 0; symbols < maxSymbolsPerFrame;) {
      StepOutcome out;
      if (auto stepped = predictStep(step, encoderFrame, projectionFrame, noReuse, texts, out); !stepped) return stepped;
      // The state that came with a blank is dropped; the decoder moves forward only on emitted
      // tokens.
      if (out.id == config_.blankIdx) break;
      emit(step, out.id, t);
      step.lastToken = clampToInt32(out.id);
      step.h = out.h;
      step.c = out.c;
      ++symbols;
    }
  }
  return {};
}

// While frames give blanks, the decoder's state does not change, so one decoder run can be tested
// against K frames together. With K = 4 and T = 10: frames 0-3 all blank move t to 4; a token at
// frame 5 ends the window 4-7 early, and the next window is 6-9.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::speculativeBlankDecode(Step& step,
                                                                                 const MLMultiArray& encoded,
                                                                                 const MLMultiArray& projection) {
  Pool& pool = *pool_;
  const std::int64_t K = jointNoEncProjBatchedK_;
  const std::int64_t blank = config_.blankIdx;
  // Kept from window to window and from chunk to chunk, and made again only when an attached model
  // brings another window length.
  if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != K) {
    auto made = fresh({1, K, 640}, MLMultiArrayDataType::float32);
    if (!made) return fail(made.error());
    encProjBatchReusable_ = *made;
  }
  const std::int64_t T = encoded.shape()[2];
  // A projection shorter than the chunk is read only where it has frames.
  const std::int64_t projected = projection.shape()[1];
  std::int64_t t = 0;
  while (t < T) {
    // The last window may be short: with T = 10 and t = 8 only 2 of 4 rows are real.
    const std::int64_t V = std::min(T - t, K);
    MLMultiArrayPtr token = tokenInputBuf_;
    if (!token) {
      auto made = fresh({1, 1}, MLMultiArrayDataType::int32);
      if (!made) return fail(made.error());
      token = *made;
    }
    static_cast<std::int32_t*>(token->dataPointer())[0] = step.lastToken;
    MLMultiArrayPtr tokenLength = tokenLenBuf_;
    if (!tokenLength) {
      auto made = fresh({1}, MLMultiArrayDataType::int32);
      if (!made) return fail(made.error());
      tokenLength = *made;
      static_cast<std::int32_t*>(tokenLength->dataPointer())[0] = 1;
    }
    pool.decoderInputs.set(0, token);
    pool.decoderInputs.set(1, tokenLength);
    pool.decoderInputs.set(2, step.h);
    pool.decoderInputs.set(3, step.c);
    auto run = decoder_->prediction(pool.decoderInputs, options_.decoder ? *options_.decoder : kNoOptions);
    if (!run) return fail(run.error());
    auto decoderOut = output(**run, kDecoderOut);
    auto hOut = output(**run, kHOut), cOut = output(**run, kCOut);
    if (!decoderOut || !hOut || !cOut || decoderOut->shape().size() != 3) {
      return fail(ASRError::processingFailed("Speculative decoder failed"));
    }
    if (auto made = ensure(pool.decoderSlice, {1, decoderOut->shape()[1], 1}, MLMultiArrayDataType::float32); !made) {
      return made;
    }
    ml::copyDecoderSlice(*pool.decoderSlice, *decoderOut);
    for (std::int64_t i = 0; i < K; ++i) {
      // The batched input always has K rows. Rows past the chunk's end or past the projection get
      // no source frame.
      const bool valid = i < V && t + i < projected;
      ml::fillBatchRow(*encProjBatchReusable_, i, valid ? &projection : nullptr, t + i);
    }
    pool.batchInputs.set(0, encProjBatchReusable_);
    pool.batchInputs.set(1, pool.decoderSlice);
    auto tested = jointNoEncProjBatched_->prediction(
        pool.batchInputs, options_.jointNoEncProjBatched ? *options_.jointNoEncProjBatched : kNoOptions);
    if (!tested) return fail(tested.error());
    auto logits = output(**tested, kLogits);
    if (!logits || logits->shape().size() != 4) {
      return fail(ASRError::processingFailed("Speculative joint_noencproj_batched failed"));
    }
    // Rows beyond the real frames were scored too, and a symbol found there would belong to no
    // frame.
    const std::int64_t scored = std::min(V, logits->shape()[1]);
    std::int64_t hit = -1, symbol = blank;
    // Stops at the first token: the frames after it were scored with a decoder state that this
    // token has made out of date.
    for (std::int64_t i = 0; i < scored; ++i) {
      symbol = ml::windowFrameSymbol(*logits, i, blank);
      if (symbol != blank) {
        hit = i;
        break;
      }
    }
    ++counters_.specWindowsTotal;
    if (hit < 0) {
      ++counters_.specWindowsAllBlank;
      // The whole window was blank, so the state stays as it is and the window moves on by the
      // real frames only.
      t += V;
      continue;
    }
    ++counters_.specWindowsHitNonBlank;
    const std::int64_t f = t + hit;
    emit(step, symbol, f);
    step.lastToken = clampToInt32(symbol);
    // This state came from the decoder run that the window was scored with, so it belongs to the
    // token just found. It must be in step before drainFrame continues from it.
    step.h = hOut;
    step.c = cOut;
    if (auto drained = drainFrame(step, encoded, projection, f); !drained) return drained;
    // Frame f is finished after draining. The next window begins right behind it, scoring again
    // any frames of this window that were not used.
    t = f + 1;
  }
  return {};
}

// Takes the remaining tokens of a frame whose first token the caller has already emitted and
// stored in step. It goes one step at a time through predictStep, and therefore through a fused
// model when one is held. The separate failure texts show that the error arose here and not in
// decodeFrames.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::drainFrame(Step& step, const MLMultiArray& encoded,
                                                                     const MLMultiArray& projection, std::int64_t f) {
  static const StepTexts texts{"Drain B3+B1 failed", "Drain B2 failed", "Drain B1 failed", "Drain decoder failed",
                               "Drain joint failed"};
  MLMultiArrayPtr encoderFrame, projectionFrame;
  if (auto made = frameArrays(encoded, &projection, f, encoderFrame, projectionFrame); !made) return made;
  // The hit was the frame's first symbol; at most nine more follow.
  for (std::int64_t drained = 0; drained < maxSymbolsPerFrame - 1;) {
    StepOutcome out;
    if (auto stepped = predictStep(step, encoderFrame, projectionFrame, false, texts, out); !stepped) return stepped;
    if (out.id == config_.blankIdx) break;
    emit(step, out.id, f);
    step.lastToken = clampToInt32(out.id);
    step.h = out.h;
    step.c = out.c;
    ++drained;
  }
  return {};
}

// Writes straight into the stream's lists; runChunk cuts them back if the step fails later.
void StreamingNemotronMultilingualAsrManager::emit(Step& step, std::int64_t id, std::int64_t frame) {
  ++step.emitted;
  accumulatedTokenIds_.push_back(id);
  const bool tag = config_.langTagTokenIds.count(id) > 0;
  // Language tags are kept among the ids but get no timing, so there can be fewer timings than
  // ids.
  if (!tag) {
    // Base and frame are both counted in encoder frames: frame 5 of a chunk that starts at 100
    // begins at 105 times the frame length in seconds. Each token is given a duration of one
    // frame.
    const double start = static_cast<double>(absoluteFrameBase_ + frame) * secondsPerEncoderFrame;
    accumulatedTokenTimings_.push_back(
        TokenTiming{tokenizer_->token(id).value_or(std::string()), id, start, start + secondsPerEncoderFrame, 1.0f});
    return;
  }
  // The first tag decides the language until a reset; later tags change nothing.
  if (firstDetectedLanguage_) return;
  auto text = tagText(id, *tokenizer_);
  if (!text) return;
  // tagText puts a recognised language in angle brackets, which come off here: "<en-US>" is stored
  // as "en-US". A text without them is stored as it is.
  if (text->size() >= 2 && text->front() == '<' && text->back() == '>') *text = text->substr(1, text->size() - 2);
  firstDetectedLanguage_ = std::move(*text);
}

// Decodes the single id and prefers the language the tokenizer reports over its plain text.
// Nothing is returned when both are missing, and the language then stays open for a later tag.
std::optional<std::string> StreamingNemotronMultilingualAsrManager::tagText(std::int64_t id,
                                                                           const NemotronMultilingualTokenizer& tokenizer) {
  auto decoded = tokenizer.decode({id});
  if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
  if (!decoded.text.empty()) return decoded.text;
  return std::nullopt;
}

ASRResultOf<std::string> StreamingNemotronMultilingualAsrManager::finishLocked() {
  if (!ready() || !tokenizer_) return fail(ASRError::of(ASRError::Case::notInitialized));
  // Every whole chunk first, then the remainder padded to one chunk, so no sample is lost.
  if (auto ran = runChunkLoop(); !ran) return fail(ran.error());
  const auto L = static_cast<std::size_t>(config_.chunkSamples());
  const std::size_t remaining = audioBuffer_.size() - audioBufferOffset_;
  if (remaining >= 1) {
    // Fewer than L samples are left at this point, so this always lengthens the buffer. With L =
    // 8000 and 3000 samples left, 5000 zeros follow. Should the step fail, the padded chunk stays
    // buffered and the next finish runs it as a whole chunk.
    audioBuffer_.resize(audioBufferOffset_ + L, 0.0f);
    if (auto ran = processChunk(std::span<const float>(audioBuffer_.data() + audioBufferOffset_, L), std::nullopt); !ran) {
      return fail(ran.error());
    }
    audioBuffer_.clear();
    audioBufferOffset_ = 0;
  }
  // Decodes all ids afresh and does not rely on the partial text, which may never have been asked
  // for.
  auto decoded = tokenizer_->decode(accumulatedTokenIds_);
  // A language found while decoding has priority; the tokenizer's answer only fills the gap.
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
  lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
  lastFinishDetectedLanguage_ = firstDetectedLanguage_;
  lastFinishProcessedChunks_ = processedChunks_;
  // Saved before the lists are cleared, because finishWithTokenTimings and getLastFinishStats read
  // the saved values afterwards.
  lastFinishTokenTimings_ = accumulatedTokenTimings_;
  // Only the tokens and their text are emptied. The caches, decoder state, frame base and detected
  // language carry on until reset(), so unrelated audio needs a reset first.
  accumulatedTokenIds_.clear();
  partialTranscript_.clear();
  accumulatedTokenTimings_.clear();
  if (appendTerminalPunctuation_) return terminalPunctuation(decoded.text, lastFinishDetectedLanguage_);
  return std::move(decoded.text);
}

ASRResultOf<std::string> StreamingNemotronMultilingualAsrManager::finish() {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  return finishLocked();
}

ASRResultOf<StreamingNemotronMultilingualAsrManager::FinishResult>
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  // Text and timings are taken under one lock, so another thread's finish cannot slip in between
  // and mix two results.
  auto text = finishLocked();
  if (!text) return fail(text.error());
  return FinishResult{std::move(*text), lastFinishTokenTimings_};
}

// Capitalises the first character and adds a closing mark if none is there: " hello world "
// becomes "Hello world.". Text of nothing but white space is returned unchanged.
std::string StreamingNemotronMultilingualAsrManager::terminalPunctuation(const std::string& text,
                                                                        const std::optional<std::string>& language) {
  const std::string trimmed = platform::text::trimWhitespace(text);
  if (trimmed.empty()) return text;
  // Split into whole characters as a reader sees them, so that a letter with a combining accent is
  // treated as one. The size used below counts its bytes, which makes it the right position for
  // the rest of the text.
  const auto characters = platform::text::Graphemes::split(trimmed);
  std::string result = platform::text::CaseMapping::uppercased(characters.front());
  result.append(trimmed, characters.front().size());
  static const char* const marks[] = {".", "!", "?", "\u3002", "\uff01", "\uff1f", "\u2026"};
  const std::string_view last = characters.back();
  for (const char* mark : marks) {
    // The mark is already there, but the capital letter made above is kept.
    if (last == mark) return result;
  }
  // Chinese and Japanese get the ideographic full stop. An absent language gets the plain one.
  result += startsWith(language, "zh") || startsWith(language, "ja") ? "\u3002" : ".";
  return result;
}

StreamingNemotronMultilingualAsrManager::FinishStats StreamingNemotronMultilingualAsrManager::getLastFinishStats() const {
  std::lock_guard lock(mutex_);
  return FinishStats{lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

// Not a plain read: it brings the kept text up to date and may fill in the detected language from
// it.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
  std::lock_guard lock(mutex_);
  if (!tokenizer_) return std::string();
  const std::string& text = partialTextLocked();
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = partialTranscript_.detectedLanguage();
  return text;
}

const std::string& StreamingNemotronMultilingualAsrManager::partialTextLocked() {
  // The tokens are only ever added to, or cleared together with the transcript.
  if (partialTranscript_.tokenCount() > accumulatedTokenIds_.size()) partialTranscript_.clear();
  // Decodes only what is new: with 12 ids and 9 already decoded, the last 3 are appended. The
  // reference returned is to the kept text itself, so callers use or copy it while they hold the
  // lock.
  const std::span<const std::int64_t> ids(accumulatedTokenIds_);
  partialTranscript_.append(*tokenizer_, ids.subspan(partialTranscript_.tokenCount()));
  return partialTranscript_.text();
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimings_;
}

StreamingNemotronMultilingualAsrManager::Counters StreamingNemotronMultilingualAsrManager::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

platform::ml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::chunkSamples() const {
  std::lock_guard lock(mutex_);
  return config_.chunkSamples();
}

std::int64_t StreamingNemotronMultilingualAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::absoluteFrameBase() const {
  std::lock_guard lock(mutex_);
  return absoluteFrameBase_;
}

// Includes samples already processed but not yet trimmed; take away audioBufferOffset() to get
// those still waiting.
std::size_t StreamingNemotronMultilingualAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return audioBuffer_.size();
}

std::size_t StreamingNemotronMultilingualAsrManager::audioBufferOffset() const {
  std::lock_guard lock(mutex_);
  return audioBufferOffset_;
}

std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::accumulatedTokenIds() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenIds_;
}

// Gives 0 when no cache is held, as after cleanup().
std::int64_t StreamingNemotronMultilingualAsrManager::cacheLength() const {
  std::lock_guard lock(mutex_);
  return cacheLen_ ? static_cast<std::int64_t>(cacheLen_->value(0)) : 0;
}

// Hands out the array itself and not a copy; it is null after cleanup().
platform::ml::MLMultiArrayPtr StreamingNemotronMultilingualAsrManager::cacheChannel() const {
  std::lock_guard lock(mutex_);
  return cacheChannel_;
}

platform::ml::MLMultiArrayPtr StreamingNemotronMultilingualAsrManager::cacheTime() const {
  std::lock_guard lock(mutex_);
  return cacheTime_;
}

StreamingNemotronMultilingualAsrManager::DecoderState StreamingNemotronMultilingualAsrManager::decoderState() const {
  std::lock_guard lock(mutex_);
  return DecoderState{hState_, cState_, lastToken_};
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
  std::lock_guard lock(mutex_);
  return jointNoEncProjBatchedK_;
}

// The pointer is borrowed, so it lasts only while something still holds the model. Both an unknown
// name and a model that is not attached give null.
const platform::ml::MLModel* StreamingNemotronMultilingualAsrManager::model(const std::string& stem) const {
  std::lock_guard lock(mutex_);
  if (stem == "encoder") return encoder_.get();
  if (stem == "decoder") return decoder_.get();
  if (stem == "joint") return joint_.get();
  if (stem == "decoder_joint") return decoderJoint_.get();
  if (stem == "decoder_joint_argmax") return decoderJointArgmax_.get();
  if (stem == "decoder_joint_noencproj") return decoderJointNoEncProj_.get();
  if (stem == "joint_noencproj_batched") return jointNoEncProjBatched_.get();
  return nullptr;
}

std::vector<std::string> StreamingNemotronMultilingualAsrManager::loadedModelNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const char* stem : {"encoder", "decoder", "joint", "decoder_joint", "decoder_joint_argmax",
                           "decoder_joint_noencproj", "joint_noencproj_batched"}) {
    // model() takes the lock again on the same thread, which relies on the mutex being recursive.
    if (model(stem)) names.emplace_back(stem);
  }
  return names;
}

const platform::ml::MLPredictionOptions* StreamingNemotronMultilingualAsrManager::predictionOptions(
    const std::string& stem) const {
  std::lock_guard lock(mutex_);
  const std::optional<platform::ml::MLPredictionOptions>* options = nullptr;
  if (stem == "encoder") options = &options_.encoder;
  if (stem == "decoder") options = &options_.decoder;
  if (stem == "joint") options = &options_.joint;
  if (stem == "decoder_joint") options = &options_.decoderJoint;
  if (stem == "decoder_joint_argmax") options = &options_.decoderJointArgmax;
  if (stem == "decoder_joint_noencproj") options = &options_.decoderJointNoEncProj;
  if (stem == "joint_noencproj_batched") options = &options_.jointNoEncProjBatched;
  // Null for an unknown name and for a model without options. Otherwise the pointer leads into
  // options_, which cleanup() replaces.
  return options && *options ? &**options : nullptr;
}

// Null until speculativeBlankDecode has run for the first time.
platform::ml::MLMultiArrayPtr StreamingNemotronMultilingualAsrManager::batchBuffer() const {
  std::lock_guard lock(mutex_);
  return encProjBatchReusable_;
}

// True between two steps when the worker has already encoded the next chunk.
bool StreamingNemotronMultilingualAsrManager::hasPreparedChunk() const {
  std::lock_guard lock(mutex_);
  return prefetchedEncoded_ != nullptr;
}

platform::ml::MLMultiArrayPtr StreamingNemotronMultilingualAsrManager::tokenLengthBuffer() const {
  std::lock_guard lock(mutex_);
  return tokenLenBuf_;
}

}  // namespace vantrel
