/*
 * Turns speech samples, buffers or files into text by running a preprocessor, an optional separate
 * encoder and a token decoder. The public transcribe calls bring their input to 16 kHz mono floats
 * and then split by length: up to 240,000 samples go through one inference pass, longer audio goes
 * through a ChunkProcessor that is handed this manager. The models, configuration and progress
 * emitter are shared state behind one recursive mutex, so a call that holds it may call another. A
 * model set must be installed, by the constructor or by initialize, before a transcription can
 * succeed.
 */
#include "vantrel/asr/asr_manager.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/concurrency/thread_pool.h"
#include "platform/core/host_info.h"
#include "vantrel/asr/chunk_processor.h"
#include "vantrel/asr/tdt_decoder_v3.h"
#include "vantrel/shared/audio_source_factory.h"
#include "vantrel/shared/media_bridge.h"
#include "vantrel/shared/asr_constants.h"
#include "vantrel/shared/models/ml_array_cache.h"

namespace vantrel {
namespace {

using platform::fail;

// The list is taken by value, so sorting leaves the caller's order alone. Sorted names keep the
// error text the same whatever order the provider lists its features in.
std::string sortedJoined(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text;
}

// Hands the audio array back to the shared cache however the pass ends.
class CachedArrayReturn {
 public:
  // A null array is accepted, and the destructor then does nothing.
  explicit CachedArrayReturn(MLMultiArrayPtr array) : array_(std::move(array)) {}
  ~CachedArrayReturn() {
    if (array_) MLArrayCache::shared().returnArray(array_);
  }
  // Copying is barred because two copies would each return the same array to the cache.
  CachedArrayReturn(const CachedArrayReturn&) = delete;
  CachedArrayReturn& operator=(const CachedArrayReturn&) = delete;

 private:
  MLMultiArrayPtr array_;
};

}  // namespace

// Without a model set the manager is still usable as an object, but isAvailable stays false and
// transcriptions fail with notInitialized until initialize is called.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : logger_("ASR"),
      config_(std::move(config)),
      predictionOptions_(AsrModels::optimizedPredictionOptions()),
      audioConverter_(AudioFormat::monoFloat(16000)) {
  if (models) {
    readGeometry(*models);
    preprocessorModel_ = models->preprocessor;
    encoderModel_ = models->encoder;
    decoderModel_ = models->decoder;
    jointModel_ = models->joint;
    vocabulary_ = models->vocabulary;
    variableLength_ = models->takesVariableLength();
    // The set is moved last because every line above still reads from it.
    asrModels_ = std::move(models);
  }
  // The task captures nothing, so it may run after this manager is gone. The first shape is one
  // full 240,000-sample window, the size makePreprocessorInput asks for when the audio is padded
  // to the whole window.
  platform::ThreadPool::background().post([] {
    MLArrayCache::shared().prewarm({{{1, 240000}, MLMultiArrayDataType::float32},
                                    {{1}, MLMultiArrayDataType::int32},
                                    {{2, 1, 640}, MLMultiArrayDataType::float32}});
  });
  // A session is open from the start, so that a reader sees the first long transcription.
  progressEmitter_->ensureSession();
}

// Waits on the mutex for a running transcription to end, so models are not swapped in the middle
// of a pass. The single model pointers, the vocabulary and variableLength_ are taken from the set
// before it is moved into asrModels_; keep that order when adding a field.
void AsrManager::initialize(AsrModels models) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading AsrManager with provided models");
  readGeometry(models);
  preprocessorModel_ = models.preprocessor;
  encoderModel_ = models.encoder;
  decoderModel_ = models.decoder;
  jointModel_ = models.joint;
  vocabulary_ = models.vocabulary;
  variableLength_ = models.takesVariableLength();
  asrModels_ = std::move(models);
  logger_.info("AsrManager loaded successfully with provided models");
}

// Also waits for a running transcription. Afterwards isAvailable is false, while the configuration
// and prediction options remain, so initialize can install another set on the same manager.
void AsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  asrModels_.reset();
  variableLength_ = false;
  preprocessorModel_.reset();
  encoderModel_.reset();
  decoderModel_.reset();
  jointModel_.reset();
  clearCachedArrays();
  logger_.info("AsrManager resources cleaned up");
}

void AsrManager::clearCachedArrays() {
  // The clearing is only queued here, so the cache may still hold arrays when the call returns. It
  // touches no member and therefore needs no lock.
  platform::ThreadPool::background().post([] { MLArrayCache::shared().clear(); });
}

ProgressEmitter::Stream AsrManager::transcriptionProgressStream() { return progressEmitter_->ensureSession(); }

std::function<void(double)> AsrManager::progressCallback() const {
  // The callback holds the emitter weakly. A copy that outlives the manager does not keep the
  // emitter alive and turns into a no-op.
  std::weak_ptr<ProgressEmitter> emitter = progressEmitter_;
  return [emitter](double fraction) {
    if (auto held = emitter.lock()) held->yield(fraction);
  };
}

// Wraps runTranscription with the progress session. A long run opens a session first, reports on
// success, and on failure finishes the session with the error so that a stream reader learns of
// it. Short audio leaves the emitter alone.
ASRResultOf<ASRResult> AsrManager::transcribeSamples(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                                     std::optional<Language> language,
                                                     const platform::CancellationToken& token) {
  std::lock_guard lock(mutex_);
  // The limit has to match the one in runTranscription, which decides whether chunks are used.
  // Exactly 240,000 samples is still a single window.
  const bool long_ = samples.size() > 240000;
  if (long_) progressEmitter_->ensureSession();
  auto result = runTranscription(samples, decoderState, language, token);
  if (long_) {
    if (result) {
      progressEmitter_->report();
    } else {
      progressEmitter_->finishSession(
          std::make_exception_ptr(ASRFailureException(result.error())));
    }
  }
  return result;
}

ASRResultOf<ASRResult> AsrManager::runTranscription(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                                    std::optional<Language> language,
                                                    const platform::CancellationToken& token) {
  // Expects the mutex to be held by the caller, as transcribeSamples and transcribeLong do.
  if (!isAvailable()) return fail(ASRError::of(ASRError::Case::notInitialized));
  const auto n = static_cast<std::int64_t>(samples.size());
  // The shortest accepted clip is 0.3 s, which is 4,800 samples at 16,000 Hz. Empty input fails
  // here too, before a model is touched.
  const auto minimum = static_cast<std::int64_t>(static_cast<double>(config_.sampleRate) * 0.3);
  if (n < minimum) return fail(ASRError::of(ASRError::Case::invalidAudioData));
  const auto start = std::chrono::steady_clock::now();
  if (n > 240000) {
    ArrayAudioSampleSource source(samples);
    ChunkProcessor processor(source, n, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    // The decoderState argument is not handed on here, so the caller's state is neither read nor
    // advanced by long audio.
    return processor.process(*this, start, progressCallback(), language, token);
  }
  // The audio goes in raised to whole encoder frames (a fixed-shape export takes only the
  // full window), but only its own samples count: the padding stays out of the features'
  // normalisation, as in the model's reference.
  auto [padded, audioLength] = padToEncoderFrameMultiple(samples, true);
  if (!variableLength_) padded.resize(240000, 0.0f);
  InferenceRequest request;
  // The request stores plain pointers to the padded samples and to the caller's state. Both must
  // stay alive until the pass below returns.
  request.paddedAudio = &padded;
  request.audioLength = audioLength;
  request.decoderState = &decoderState;
  request.contextFrameAdjustment = 0;
  // The clip is a whole recording in one window, so it is the last chunk, starts at global frame 0
  // and records each token from the start.
  request.isLastChunk = true;
  request.globalFrameOffset = 0;
  request.language = language;
  request.recordFromGlobalFrame = 0;
  request.recordAllTokens = true;
  request.startFrame = 0;
  request.usesTimeJump = true;
  auto pass = runInferenceUnlocked(request, token);
  if (!pass) return fail(pass.error());
  // The time covers padding and inference but not the building of the text and timings. The
  // duration passed next uses n, so padding does not lengthen the clip.
  const double processing = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto& h = pass->hypothesis;
  return makeResult(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations,
                    static_cast<double>(n) / static_cast<double>(config_.sampleRate), processing);
}

ASRResultOf<ASRResult> AsrManager::transcribeLong(std::vector<float> samples, const LongLayout& layout,
                                                  std::optional<Language> language,
                                                  const platform::CancellationToken& token) {
  std::lock_guard lock(mutex_);
  // A single window is reported through the same WindowProgress as chunked audio: waiting, then
  // running with its thread count, then finished. A watcher need not know which path was taken.
  if (static_cast<std::int64_t>(samples.size()) <= 240000) {
    // One window: it takes its threads from the budget like a chunk, all the cores it may.
    const auto& budget = config_.threadBudget;
    // The count is held to at least 1, because a grant of 0 is read below as cancellation.
    const int wanted = std::max(1, budget ? budget->cores() : platform::HostInfo::activeProcessorCount());
    WindowProgress progress;
    const auto report = [&layout, &progress] {
      if (layout.windows) layout.windows(progress);
    };
    // The waiting state is reported before acquire, so a watcher sees it while the call is held up
    // for threads.
    progress.waiting = 1;
    report();
    // The number granted, not the number wanted, is what limits the models and is later released.
    // Keep those three in step or the budget drifts.
    const int threads = budget ? budget->acquire(wanted, token) : wanted;
    progress.waiting = 0;
    // Nothing was granted, so there is nothing to release. The report still goes out, to clear the
    // waiting count.
    if (threads == 0) {
      report();
      return fail(ASRFailure(platform::CancellationError()));
    }
    progress.running = 1;
    progress.threads = threads;
    report();
    // The clock starts after acquire, so time spent waiting for threads is not counted as decoding
    // time.
    const auto began = std::chrono::steady_clock::now();
    auto state = makeDecoderState();
    // The lambda bounds the life of the thread limit: it ends before the threads go back to the
    // budget, so another holder does not get them while this limit is still in force.
    auto result = [&] {
      const platform::ml::ThreadLimit limit(threads);
      return runTranscription(samples, state, language, token);
    }();
    if (budget) budget->release(threads);
    progress.running = 0;
    // On failure the fraction and decoded seconds keep their earlier values, but the report below
    // still shows that nothing is running.
    if (result) {
      progress.decodedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      progress.fraction = 1;
    }
    report();
    return result;
  }
  // The chunked path does not pass through runTranscription, so it needs its own check for
  // installed models.
  if (!isAvailable()) return fail(ASRError::of(ASRError::Case::notInitialized));
  const auto start = std::chrono::steady_clock::now();
  // The count is read before the vector is moved into the source; afterwards samples.size() could
  // no longer be relied on.
  const auto n = static_cast<std::int64_t>(samples.size());
  ArrayAudioSampleSource source(std::move(samples));
  ChunkProcessor processor(source, n, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  // The empty callback means this path sends nothing to the progress emitter. Progress is followed
  // through the layout instead.
  return processor.process(*this, start, {}, language, token, layout);
}

ASRResultOf<ASRResult> AsrManager::transcribeBuffer(const PcmBuffer& buffer, TdtDecoderState& decoderState,
                                                    std::optional<Language> language,
                                                    const platform::CancellationToken& token) {
  std::lock_guard lock(mutex_);
  std::vector<float> samples;
  // A buffer already in the target format is read directly and skips conversion. Any other format
  // is converted first, and a conversion error is returned without reaching the models.
  if (audioConverter_.matchesTargetFormat(buffer.format)) {
    samples = AudioConverter::extractFloatSamples(buffer);
  } else {
    auto converted = audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
    if (!converted) return fail(converted.error());
    samples = std::move(*converted);
  }
  // Locks the mutex a second time on this thread, which works because it is recursive.
  return transcribeSamples(samples, decoderState, language, token);
}

ASRResultOf<ASRResult> AsrManager::transcribeFile(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                                  std::optional<Language> language,
                                                  const platform::CancellationToken& token) {
  std::lock_guard lock(mutex_);
  if (config_.streamingEnabled) {
    auto file = AudioFileReader::open(url);
    if (!file) return fail(file.error());
    const double rate = (*file)->processingFormat().sampleRate;
    // Estimates the length after resampling, rounded up, without decoding the file. For example,
    // 480,000 frames at 48,000 Hz become 160,000 samples at 16,000 Hz, and that figure is compared
    // with streamingThreshold.
    const double estimate =
        std::ceil(static_cast<double>(config_.sampleRate) / rate * static_cast<double>((*file)->length()));
    // The disk-backed path takes no decoder state, so the caller's state is left as it was.
    if (estimate > static_cast<double>(config_.streamingThreshold)) return transcribeDiskBacked(url, language, token);
  }
  // Reached when streaming is off or the estimate is within the threshold: the whole file is
  // resampled into memory.
  auto samples = audioConverter_.resampleAudioFile(url);
  if (!samples) return fail(ASRFailure(samples.error()));
  return transcribeSamples(*samples, decoderState, language, token);
}

// Goes through the ChunkProcessor whatever the length, so a direct call with a short file is
// chunked too. Only the progress session depends on the 240,000-sample limit.
ASRResultOf<ASRResult> AsrManager::transcribeDiskBacked(const std::filesystem::path& url,
                                                        std::optional<Language> language,
                                                        const platform::CancellationToken& token) {
  std::lock_guard lock(mutex_);
  if (!isAvailable()) return fail(ASRError::of(ASRError::Case::notInitialized));
  const auto start = std::chrono::steady_clock::now();
  AudioSourceFactory factory;
  auto made = factory.makeDiskBackedSource(url, static_cast<int>(config_.sampleRate));
  if (!made) return fail(made.error());
  // This refers into `made`. Locals are destroyed in reverse order, so the processor goes first,
  // then the removal guard cleans up, and `made` goes last. Moving these declarations around could
  // clean up a source that is in use or already destroyed.
  const DiskBackedAudioSampleSource& source = made->source;
  // The temporary sample file goes however the transcription ends.
  struct Removal {
    const DiskBackedAudioSampleSource& source;
    ~Removal() { source.cleanup(); }
  } removal{source};
  const auto m = static_cast<std::int64_t>(source.sampleCount());
  const auto minimum = static_cast<std::int64_t>(static_cast<double>(config_.sampleRate) * 0.3);
  // The early return also passes through the removal guard, so a clip that is too short leaves no
  // temporary file to the caller.
  if (m < minimum) return fail(ASRError::of(ASRError::Case::invalidAudioData));
  const bool long_ = m > 240000;
  if (long_) progressEmitter_->ensureSession();
  ChunkProcessor processor(source, m, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  auto result = processor.process(*this, start, progressCallback(), language, token);
  if (long_) {
    if (result) {
      progressEmitter_->report();
    } else {
      progressEmitter_->finishSession(
          std::make_exception_ptr(ASRFailureException(result.error())));
    }
  }
  return result;
}

bool AsrManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  if (!decoderModel_ || !jointModel_) return false;
  // With a fused encoder the preprocessor model's output already holds the encoder result, so no
  // separate encoder is required. Other versions need both models.
  if (!asrModels_ || hasFusedEncoder(asrModels_->version)) return preprocessorModel_ != nullptr;
  return preprocessorModel_ && encoderModel_;
}

bool AsrManager::takesVariableLength() const {
  std::lock_guard lock(mutex_);
  return variableLength_;
}

std::int64_t AsrManager::decoderLayerCount() const {
  std::lock_guard lock(mutex_);
  // The fallback depth lets makeDecoderState work before a model set is installed. States made
  // then have the default shape and not that of a set installed later.
  return asrModels_ ? asrModels_->decoderLayers : 2;
}

std::int64_t AsrManager::predictionWidth() const {
  std::lock_guard lock(mutex_);
  return asrModels_ ? asrModels_->predictionWidth : TdtDecoderState::predictionWidth;
}

TdtDecoderState AsrManager::makeDecoderState() const {
  return TdtDecoderState::make(decoderLayerCount(), predictionWidth());
}

// On success the caller owns the duty to return "audio_signal" to the cache; runInferenceUnlocked
// does so with CachedArrayReturn. The length array is made fresh and does not come from the cache.
ASRResultOf<std::shared_ptr<platform::ml::MLDictionaryFeatureProvider>> AsrManager::makePreprocessorInput(
    const std::vector<float>& audio, std::optional<std::int64_t> audioLength) {
  const auto n = static_cast<std::int64_t>(audio.size());
  auto signal = MLArrayCache::shared().getArray({1, n}, MLMultiArrayDataType::float32);
  if (!signal) return fail(signal.error());
  // The cache's arrays are row-major with a contiguous innermost row.
  if (n > 0) std::memcpy((*signal)->dataPointer(), audio.data(), audio.size() * sizeof(float));
  auto length = platform::ml::MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  if (!length) {
    // The caller's guard does not exist yet at this point, so the signal array has to be returned
    // by hand on this failure.
    MLArrayCache::shared().returnArray(*signal);
    return fail(length.error());
  }
  // This is the count of valid samples, which can be smaller than the array. A 20,000-sample clip
  // in a full window has n = 240,000 but a length of 20,000.
  static_cast<std::int32_t*>((*length)->dataPointer())[0] = static_cast<std::int32_t>(audioLength.value_or(n));
  return makeFeatureProvider({{"audio_signal", *signal}, {"audio_length", *length}});
}

ASRResultOf<std::shared_ptr<const platform::ml::MLFeatureProvider>> AsrManager::makeEncoderInput(
    const platform::ml::MLModel& encoder, const std::shared_ptr<const platform::ml::MLFeatureProvider>& preprocessorOutput,
    const platform::ml::MLFeatureProvider& fallback) {
  const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
  bool complete = true;
  for (const auto& [name, description] : inputs) {
    // One missing input is enough to need a merged provider, so the search stops there.
    if (!preprocessorOutput->featureValue(name)) {
      complete = false;
      break;
    }
  }
  if (complete) return preprocessorOutput;
  std::map<std::string, MLFeatureValue> values;
  for (const auto& [name, description] : inputs) {
    auto value = preprocessorOutput->featureValue(name);
    // The preprocessor's output takes precedence. The fallback, which runInferenceUnlocked sets to
    // the preprocessor's own input, can supply the audio signal or its length.
    if (!value) value = fallback.featureValue(name);
    if (!value) {
      return fail(ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: " +
                                             sortedJoined(preprocessorOutput->featureNames()) + ", " +
                                             "fallback inputs: " + sortedJoined(fallback.featureNames())));
    }
    values.emplace(name, *value);
  }
  return std::shared_ptr<const platform::ml::MLFeatureProvider>(
      std::make_shared<platform::ml::MLDictionaryFeatureProvider>(std::move(values)));
}

std::pair<std::vector<float>, std::int64_t> AsrManager::padToEncoderFrameMultiple(std::vector<float> samples,
                                                                                   bool align) {
  const auto n = static_cast<std::int64_t>(samples.size());
  const std::int64_t frame = ASRConstants::samplesPerEncoderFrame;
  const std::int64_t frames = (n + frame - 1) / frame;
  // Rounds up to whole frames. With 1,280-sample frames, 20,000 samples make 16 frames and grow to
  // 20,480. At 188 frames the padded size would be 240,640, past the 240,000-sample window, so
  // such clips are left unpadded.
  if (align && n < frames * frame && frames < 188) samples.resize(static_cast<std::size_t>(frames * frame), 0.0f);
  return {std::move(samples), n};
}

// Integer arithmetic throughout: 16,000 samples give 101 feature frames and 13 encoder frames, and
// a full 240,000 give 1,501 and 188. Zero samples still count as one frame.
std::int64_t AsrManager::encoderFramesOf(std::int64_t samples) {
  const std::int64_t featureFrames = samples / 160 + 1;
  return (featureFrames + 7) / 8;
}

// The locking entry point. Code that already runs under the mutex, such as runTranscription, calls
// the unlocked form directly.
ASRResultOf<InferenceOutput> AsrManager::runInference(const InferenceRequest& request,
                                                      const platform::CancellationToken& token) {
  std::lock_guard lock(mutex_);
  return runInferenceUnlocked(request, token);
}

// Runs one window through preprocessor, encoder and decoder, returning at the first error. The
// mutex must be held, since the models are used through members and raw pointers. The request's
// paddedAudio must not be null.
ASRResultOf<InferenceOutput> AsrManager::runInferenceUnlocked(const InferenceRequest& request,
                                                              const platform::CancellationToken& token) {
  const std::vector<float>& audio = *request.paddedAudio;
  auto input = makePreprocessorInput(audio, request.audioLength);
  if (!input) return fail(input.error());
  // Set up as soon as the input exists, so each return below gives the array back. It lasts to the
  // end of the function because the same input also serves as the encoder's fallback.
  CachedArrayReturn audioReturn((*input)->featureValue("audio_signal")->multiArrayValue());

  if (!preprocessorModel_) return fail(ASRError::of(ASRError::Case::notInitialized));
  // Cancellation is tested before each model run; a prediction already started is not interrupted
  // from here.
  if (token.isCancelled()) return fail(platform::CancellationError());
  auto preprocessed = preprocessorModel_->prediction(**input, *predictionOptions_);
  if (!preprocessed) return fail(preprocessed.error());
  // Starts as the preprocessor's output. If there is no separate encoder model, this same output
  // must hold the "encoder" and "encoder_length" features read below.
  std::shared_ptr<const platform::ml::MLFeatureProvider> encoderOutput = *preprocessed;
  if (encoderModel_) {
    auto encoderInput = makeEncoderInput(*encoderModel_, encoderOutput, **input);
    if (!encoderInput) return fail(encoderInput.error());
    if (token.isCancelled()) return fail(platform::CancellationError());
    auto encoded = encoderModel_->prediction(**encoderInput, *predictionOptions_);
    if (!encoded) return fail(encoded.error());
    encoderOutput = *encoded;
  }
  auto encoderValue = encoderOutput->featureValue("encoder");
  if (!encoderValue || !encoderValue->multiArrayValue()) {
    return fail(ASRError::processingFailed("Invalid encoder output"));
  }
  auto lengthValue = encoderOutput->featureValue("encoder_length");
  // The element count is checked as well, because the first element is read right after.
  if (!lengthValue || !lengthValue->multiArrayValue() || lengthValue->multiArrayValue()->count() < 1) {
    return fail(ASRError::processingFailed("Invalid encoder output length"));
  }
  const auto encoderLength = static_cast<std::int64_t>(lengthValue->multiArrayValue()->value(0));
  const std::int64_t validSamples = request.audioLength.value_or(static_cast<std::int64_t>(audio.size()));
  // An explicit frame count from the request wins. Otherwise it is computed from the valid
  // samples, so zero padding is not counted as audio: 16,000 valid samples in a full window give
  // 13 frames, not 188.
  const std::int64_t frames = request.actualAudioFrames.value_or(encoderFramesOf(validSamples));

  if (!asrModels_ || !decoderModel_ || !jointModel_) return fail(ASRError::of(ASRError::Case::notInitialized));
  const AsrModelVersion version = asrModels_->version;
  // Works on a copy so that config_ stays as configured. The installed set's blank id and encoder
  // width override the configured ones, since the decoder has to agree with the models it runs.
  ASRConfig adapted = config_;
  if (adapted.tdtConfig.blankId != asrModels_->blank) adapted = adapted.withBlankId(asrModels_->blank);
  if (adapted.encoderHiddenSize != asrModels_->encoderHidden) {
    adapted = adapted.withEncoderHiddenSize(asrModels_->encoderHidden);
  }

  // The model pointers are borrowed. They stay valid through the decode because the members own
  // the models and the mutex keeps cleanup and initialize out.
  TdtDecodeRequest decode;
  decode.encoderOutput = encoderValue->multiArrayValue();
  decode.encoderSequenceLength = encoderLength;
  decode.actualAudioFrames = frames;
  decode.decoderModel = decoderModel_.get();
  decode.jointModel = jointModel_.get();
  decode.decoderState = request.decoderState;
  decode.contextFrameAdjustment = request.contextFrameAdjustment;
  decode.isLastChunk = request.isLastChunk;
  decode.globalFrameOffset = request.globalFrameOffset;

  // A starting value that each case below replaces; it would be returned as an error if no case
  // matched.
  ASRResultOf<TdtHypothesis> hypothesis = fail(ASRError::of(ASRError::Case::notInitialized));
  switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
      if (request.language) {
        logger_.debug(std::string("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is ") +
                      caseName(version) + ".");
      }
      // These versions get fixed whole-window settings. The request's recording range, start frame
      // and time-jump flag are not passed on, so changing them has no effect here.
      decode.recordFromGlobalFrame = 0;
      decode.recordAllTokens = true;
      decode.startFrame = 0;
      decode.usesTimeJump = true;
      hypothesis = TdtDecoderV2(adapted).decodeWithTimings(decode, token);
      break;
    case AsrModelVersion::tdtJa:
      if (request.language) {
        logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
                      "Japanese output is always kept.");
      }
      // Uses the same decoder class as v3 but with fixed whole-window settings and without passing
      // a language or vocabulary.
      decode.recordFromGlobalFrame = 0;
      decode.recordAllTokens = true;
      decode.startFrame = 0;
      decode.usesTimeJump = true;
      hypothesis = TdtDecoderV3(adapted).decodeWithTimings(decode, token);
      break;
    case AsrModelVersion::v3:
      // The one case that honours the request's recording range, start frame, time jump and
      // language. The vocabulary is passed by pointer to the member, so it must not change during
      // the decode.
      decode.language = request.language;
      decode.vocabulary = &vocabulary_;
      decode.recordFromGlobalFrame = request.recordFromGlobalFrame;
      decode.recordAllTokens = request.recordAllTokens;
      decode.startFrame = request.startFrame;
      decode.usesTimeJump = request.usesTimeJump;
      hypothesis = TdtDecoderV3(adapted).decodeWithTimings(decode, token);
      break;
  }
  if (!hypothesis) return fail(hypothesis.error());
  return InferenceOutput{std::move(*hypothesis), encoderLength};
}

}  // namespace vantrel
