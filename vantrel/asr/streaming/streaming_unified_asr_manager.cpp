/*
 * Audio is appended to one growing sample list, a windower cuts overlapping windows from it, and
 * each window passes through mel extraction, the encoder and the transducer decoder into token
 * ids, text and timings. Positions are counted from the start of the stream: samples_ holds only a
 * tail that begins at samplesGlobalStart_, so window positions are shifted by it before indexing.
 * Models must be loaded before processing, which otherwise reports notInitialized, while audio may
 * be appended earlier. Transcript and timings build up across windows until a reset. The mutex is
 * recursive because locked methods call one another, as the download does with loadModels and the
 * window loop with processWindow.
 */
#include "vantrel/asr/streaming/streaming_unified_asr_manager.h"

#include <algorithm>
#include <limits>

#include "platform/core/standard_paths.h"
#include "platform/core/trim.h"
#include "vantrel/asr/asr_models_error.h"
#include "vantrel/asr/streaming/streaming_model_contracts.h"
#include "vantrel/asr/streaming/streaming_asr_utils.h"
#include "vantrel/shared/models/model_hub.h"

namespace vantrel {

using platform::fail;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArrayPtr;

namespace {

// These names must match the encoder model's output names exactly, since outputs are looked up by
// string.
const std::string kEncoder = "encoder", kEncoderLength = "encoder_length";
// The UTF-8 bytes of U+2581, the mark that stands for a space in the vocabulary's word pieces.
const std::string kWordMark = "\xE2\x96\x81";

// Hands the model out as a shared pointer to const, because the decoder and joint are held both
// here and by the transducer decoder built from them.
ASRResultOf<std::shared_ptr<const platform::ml::MLModel>> loadStreamingModel(const std::filesystem::path& path,
                                                                    const platform::ml::MLModelConfiguration& configuration) {
  auto model = platform::ml::MLModel::load(path, configuration);
  if (!model) return fail(model.error());
  return std::shared_ptr<const platform::ml::MLModel>(*model);
}

// An output absent from the result becomes null, so the caller tests one pointer instead of two
// levels of optional.
MLMultiArrayPtr streamingOutput(const MLFeatureProvider& provider, const std::string& name) {
  auto value = provider.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// Turns word marks into plain spaces: the bytes of "▁go" become " go". The space is kept here so
// that pieces can simply be concatenated, and readers trim the ends of the whole text.
std::string spaced(const std::string& token) {
  std::string text;
  text.reserve(token.size());
  for (std::size_t i = 0; i < token.size();) {
    // compare clips its length at the end of the string, so a tail shorter than the mark never
    // matches and is copied byte by byte.
    if (token.compare(i, kWordMark.size(), kWordMark) == 0) {
      text += ' ';
      i += kWordMark.size();
    } else {
      text += token[i++];
    }
  }
  return text;
}

}  // namespace

platform::ml::MLModelConfiguration unifiedDefaultConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  return configuration;
}

platform::ml::MLModelConfiguration unifiedDecoderConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  return configuration;
}

// Only the pairing of int8 with all units is replaced. The replacement starts from a default
// configuration with just the compute units set, so the caller's other settings do not carry over;
// every other pairing is returned as given.
platform::ml::MLModelConfiguration unifiedEncoderConfiguration(const platform::ml::MLModelConfiguration& configuration,
                                                               UnifiedEncoderPrecision precision) {
  if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == platform::ml::MLComputeUnits::all) {
    platform::ml::MLModelConfiguration moved;
    moved.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    return moved;
  }
  return configuration;
}

// The order of the checks matters: frameSamples is known to be positive before it is used as a
// divisor. A chunk of at least one frame is what lets the windows advance, while left and right
// context may both be zero.
ASRResultOf<void> checkUnifiedGeometry(const UnifiedConfig& c) {
  constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  auto refuse = [&](const std::string& why) {
    return fail(ASRError::processingFailed("Unified configuration " + c.modelTag() + " cannot be run: " + why));
  };
  if (c.chunkFrames < 1 || c.leftFrames < 0 || c.rightFrames < 0) return refuse("the chunk must hold a frame");
  if (c.frameSamples < 1 || c.sampleRate < 1) return refuse("frames and the sample rate must be positive");
  if (c.melFeatures < 1 || c.decoderLayers < 1 || c.decoderHidden < 1 || c.maxSymbolsPerFrame < 0) {
    return refuse("model sizes must be positive");
  }
  // Each term is bounded first, so the sum of the three cannot overflow 64 bits. The sum is then
  // compared with a quotient rather than multiplied: with 1280 samples a frame, at most 2147483647
  // / 1280 = 1677721 frames pass. The sample rate is bounded so that fifteen times its value still
  // fits 32 bits.
  if (c.leftFrames > limit || c.chunkFrames > limit || c.rightFrames > limit || c.frameSamples > limit ||
      (c.leftFrames + c.chunkFrames + c.rightFrames) > limit / c.frameSamples || c.sampleRate > limit / 15) {
    return refuse("the window is too long");
  }
  return {};
}

// The windower gets its own copy of the configuration, so windows are cut with the same geometry
// that sizes the encoder input.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : audioConverter_(AudioFormat::monoFloat(16000)),
      config_(config),
      encoderPrecision_(encoderPrecision),
      windower_{config},
      mlConfiguration_(configuration.value_or(unifiedDefaultConfiguration())) {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

// The name depends on precision and model tag, both fixed at construction, which is why no lock is
// taken.
std::string StreamingUnifiedAsrManager::encoderFile() const {
  return ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.modelTag());
}

ASRResultOf<void> StreamingUnifiedAsrManager::loadModels(const std::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading Parakeet Unified CoreML models from " + directory.string() + "...");
  // Refused before anything is loaded: such a geometry would stall or overrun every window.
  if (auto runnable = checkUnifiedGeometry(config_); !runnable) return runnable;
  // Decoder and joint always use the CPU-only configuration; the caller's configuration reaches
  // the encoder alone.
  const auto small = unifiedDecoderConfiguration();
  auto encoder = loadStreamingModel(directory / encoderFile(), unifiedEncoderConfiguration(mlConfiguration_, encoderPrecision_));
  if (!encoder) return fail(encoder.error());
  encoder_ = *encoder;
  auto decoder = loadStreamingModel(directory / ModelNames::ParakeetUnified::decoderFile, small);
  if (!decoder) return fail(decoder.error());
  decoder_ = *decoder;
  auto joint = loadStreamingModel(directory / ModelNames::ParakeetUnified::jointDecisionFile, small);
  if (!joint) return fail(joint.error());
  jointDecision_ = *joint;
  // Compares the three models with the configured geometry at load time, so a mismatched set is
  // refused here and not in the middle of a stream.
  if (auto problem = StreamingModelContracts::unifiedProblem(*encoder_, *decoder_, *jointDecision_, config_,
                                                             config_.windowSamples())) {
    return fail(AsrModelsError::loadingFailed(*problem));
  }
  auto tokenizer = Tokenizer::load(directory / ModelNames::ParakeetUnified::vocabularyFile);
  if (!tokenizer) return fail(ASRFailure(tokenizer.error()));
  tokenizer_ = *tokenizer;
  auto rnnt = UnifiedRnntDecoder::make(decoder_, jointDecision_, config_);
  if (!rnnt) return fail(rnnt.error());
  rnntDecoder_ = std::move(*rnnt);
  // Set last. Processing requires unifiedMel_, so on a first load an earlier failure leaves the
  // recogniser reporting notInitialized even though some models are already held.
  unifiedMel_ = UnifiedMelExtractor::make(config_.windowSamples(), config_.melFeatures);
  logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
  return {};
}

ASRResultOf<void> StreamingUnifiedAsrManager::downloadAndLoadModels(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<platform::ml::MLModelConfiguration>& configuration, const ProgressHandler& progress) {
  std::lock_guard lock(mutex_);
  // Stored, not just used for this call: later loads without a configuration use it too.
  if (configuration) mlConfiguration_ = *configuration;
  const std::filesystem::path base =
      directory.value_or(platform::StandardPaths::applicationSupport() / "Vantrel" / "Models");
  const std::filesystem::path folder = base / Repo(Repo::parakeetUnified).folderName();
  std::error_code ec;
  // The encoder file alone decides whether the cache is used. Its name carries precision and model
  // tag, so a folder filled for another variant still leads to a download. With the error code
  // overload, a file system error counts as absent instead of throwing.
  if (std::filesystem::exists(folder / encoderFile(), ec)) {
    logger_.info("Using cached Parakeet Unified models at " + folder.string());
  } else {
    logger_.info("Downloading Parakeet Unified models to " + base.string() + "...");
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
    if (auto downloaded = ModelHub::downloadRepo(Repo::parakeetUnified, base, variant, {encoderFile()}, progress);
        !downloaded) {
      return fail(downloaded.error());
    }
  }
  // loadModels expects the repository's own folder, not the base directory given to the download.
  return loadModels(folder);
}

ASRResultOf<void> StreamingUnifiedAsrManager::prepareModels() { return downloadAndLoadModels(); }

ASRResultOf<void> StreamingUnifiedAsrManager::appendAudio(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  return StreamingAsrUtils::appendSamples(buffer, audioConverter_, samples_);
}

// Runs windows until the windower has none left for the audio at hand. The caller must hold the
// lock. An error ends the loop at once, before that window's samples are trimmed.
ASRResultOf<void> StreamingUnifiedAsrManager::runWindowLoop(bool isFinal) {
  while (true) {
    // The end of the audio in stream positions: 48000 samples already dropped and 20000 retained
    // give 68000. Using the list size alone would make the stream seem to shrink after each trim.
    const std::int64_t available = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    auto window = windower_.nextWindow(available, isFinal);
    if (!window) return {};
    if (auto processed = processWindow(*window); !processed) return processed;
    trimSamples();
  }
}

ASRResultOf<void> StreamingUnifiedAsrManager::processBufferedAudio() {
  std::lock_guard lock(mutex_);
  if (!unifiedMel_ || !encoder_ || !decoder_ || !jointDecision_) return fail(ASRError::of(ASRError::Case::notInitialized));
  return runWindowLoop(false);
}

// Unlike processBufferedAudio this also requires the tokenizer, because it returns text. Nothing
// is cleared afterwards, so transcript and timings stay readable; call reset before starting
// another stream.
ASRResultOf<std::string> StreamingUnifiedAsrManager::finish() {
  std::lock_guard lock(mutex_);
  if (!tokenizer_ || !unifiedMel_ || !encoder_ || !decoder_ || !jointDecision_) {
    return fail(ASRError::of(ASRError::Case::notInitialized));
  }
  if (auto ran = runWindowLoop(true); !ran) return fail(ran.error());
  return std::string(platform::trimmed(transcriptCache_, platform::kSpacesAndTabs));
}

ASRResultOf<void> StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindow& window) {
  std::lock_guard lock(mutex_);
  if (!unifiedMel_ || !encoder_) return fail(ASRError::of(ASRError::Case::notInitialized));
  // Converts stream positions to list positions: with samplesGlobalStart_ at 16000, a window
  // starting at 24000 begins at index 8000. A negative start means that audio was already dropped.
  const std::int64_t localStart = window.startSample - samplesGlobalStart_;
  const std::int64_t localEnd = window.endSample - samplesGlobalStart_;
  if (localStart < 0 || static_cast<std::int64_t>(samples_.size()) < localEnd) {
    return fail(ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)"));
  }
  // A window longer than the encoder input cannot come from the windower; clamped all the same.
  const std::int64_t count = std::clamp<std::int64_t>(localEnd - localStart, 0, config_.windowSamples());
  // The encoder input has one fixed length, so a short window is filled up with zeros. The real
  // sample count goes to the extractor separately, and the buffer is reused between windows.
  window_.resize(static_cast<std::size_t>(config_.windowSamples()));
  std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(localStart), count, window_.begin());
  std::fill(window_.begin() + count, window_.end(), 0.0f);
  if (auto extracted = unifiedMel_->extractInto(window_, count, features_, window.startSample); !extracted) {
    return extracted;
  }
  UnifiedEncoderFeatureProvider inputs(features_.mel, features_.melLength);
  auto result = encoder_->asyncPrediction(inputs);
  if (!result) return fail(result.error());
  auto encoded = streamingOutput(**result, kEncoder);
  auto length = streamingOutput(**result, kEncoderLength);
  if (!encoded || !length || length->count() < 1 || encoded->shape().size() != 3) {
    return fail(ASRError::processingFailed("Unified encoder failed to produce output"));
  }
  // The third dimension is the frame axis. The reported length can be smaller when the window was
  // padded, and frames beyond it must not be decoded.
  const std::int64_t valid = std::min(encoded->shape()[2], static_cast<std::int64_t>(length->value(0)));
  // Maps the stream-wide progress into this window. With frameOffset 10, 60 frames decoded, 70
  // valid and 5 held back, first is 50 and end is 65, so 15 new frames are decoded and
  // decodedFrames becomes 75.
  const std::int64_t first = windower_.decodedFrames - window.frameOffset;
  const std::int64_t end = valid - window.holdBackFrames;
  // When no new frame is left, decodedFrames stays as it was, so held-back frames remain for a
  // later window. The window still counts as processed.
  if (first < 0 || end <= first) {
    ++processedChunks_;
    return {};
  }
  // Moved on before decoding starts, so a decoder error does not cause these frames to be offered
  // again.
  windower_.decodedFrames = window.frameOffset + end;
  if (!rnntDecoder_) {
    ++processedChunks_;
    return {};
  }
  auto emissions = rnntDecoder_->decode(*encoded, first, end, window.frameOffset);
  if (!emissions) return fail(emissions.error());
  // Every id is recorded, including those the vocabulary lacks; such ids add neither text nor a
  // timing below.
  for (const auto& emission : *emissions) accumulatedTokenIds_.push_back(emission.token);
  if (tokenizer_) {
    const auto& vocabulary = tokenizer_->idToToken();
    const double frameSeconds = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    for (const auto& emission : *emissions) {
      auto found = vocabulary.find(emission.token);
      if (found == vocabulary.end()) continue;
      transcriptCache_ += spaced(found->second);
      // The emission's frame is used as a stream-wide index, with no window offset added. Frames
      // of 1280 samples at 16000 Hz last 0.08 s, so frame 75 starts at 6.0 s.
      const double start = static_cast<double>(emission.frame) * frameSeconds;
      // Each token is first given one frame of length, then cut back if the next one starts
      // earlier. Two tokens on frame 10 at 0.08 s a frame both start at 0.80, so the first ends at
      // 0.80 instead of 0.88. The max keeps an end from falling before its own start.
      if (!pendingTokenTimings_.empty() && start < pendingTokenTimings_.back().endTime) {
        auto& previous = pendingTokenTimings_.back();
        previous.endTime = std::max(start, previous.startTime);
      }
      pendingTokenTimings_.push_back(
          TokenTiming{found->second, emission.token, start, start + frameSeconds, emission.prob});
    }
  }
  ++processedChunks_;
  // The callback receives the whole transcript so far, not just the new piece, and is skipped when
  // a window emits nothing.
  if (!emissions->empty() && partialCallback_) partialCallback_(std::string(platform::trimmed(transcriptCache_, platform::kSpacesAndTabs)));
  return {};
}

// Keeps one window length of audio behind the consumed position, as left context for later
// windows. With a window of 100000 and 130000 consumed, the first 30000 samples go.
void StreamingUnifiedAsrManager::trimSamples() {
  std::lock_guard lock(mutex_);
  const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
  if (samplesGlobalStart_ >= keepFrom) return;
  const std::int64_t drop = keepFrom - samplesGlobalStart_;
  // Dropping more than is held is refused outright, because the erase and the new global start
  // must describe the same cut or later windows would read shifted audio.
  if (drop < 1 || static_cast<std::int64_t>(samples_.size()) < drop) return;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
  samplesGlobalStart_ = keepFrom;
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
  std::lock_guard lock(mutex_);
  return std::string(platform::trimmed(transcriptCache_, platform::kSpacesAndTabs));
}

// Once taken, a timing can no longer be shortened by the token that follows it.
std::vector<TokenTiming> StreamingUnifiedAsrManager::takeTokenTimings() {
  std::lock_guard lock(mutex_);
  std::vector<TokenTiming> taken(pendingTokenTimings_.begin(), pendingTokenTimings_.end());
  pendingTokenTimings_.clear();
  return taken;
}

// Drains the same list as takeTokenTimings, so each timing reaches only one of the two callers.
std::vector<WordTiming> StreamingUnifiedAsrManager::takeWordTimings() {
  return WordTiming::fromTokenTimings(takeTokenTimings());
}

// The caller holds the lock. The sample list, its global start and the windower must go back
// together, since they count from the same stream origin. Models, tokenizer and callback stay.
void StreamingUnifiedAsrManager::resetStreamLocked() {
  samples_.clear();
  samplesGlobalStart_ = 0;
  windower_.reset();
  if (unifiedMel_) unifiedMel_->resetStream();
  accumulatedTokenIds_.clear();
  transcriptCache_.clear();
  pendingTokenTimings_.clear();
  processedChunks_ = 0;
}

// The stream state is already cleared when the decoder's own reset reports an error.
ASRResultOf<void> StreamingUnifiedAsrManager::resetLocked() {
  resetStreamLocked();
  if (rnntDecoder_) return rnntDecoder_->reset();
  return {};
}

ASRResultOf<void> StreamingUnifiedAsrManager::reset() {
  std::lock_guard lock(mutex_);
  return resetLocked();
}

// The reset result is ignored because the decoder is released right after. Configuration and
// callback survive, so models can be loaded again into the same object.
void StreamingUnifiedAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  (void)resetLocked();
  encoder_.reset();
  decoder_.reset();
  jointDecision_.reset();
  rnntDecoder_.reset();
  tokenizer_.reset();
  unifiedMel_.reset();
  logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialCallback(PartialCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

std::string StreamingUnifiedAsrManager::displayName() const {
  return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

platform::ml::MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

// Takes effect at the next load; models already loaded keep the configuration they were loaded
// with.
void StreamingUnifiedAsrManager::setMlConfiguration(const platform::ml::MLModelConfiguration& configuration) {
  std::lock_guard lock(mutex_);
  mlConfiguration_ = configuration;
}

std::vector<std::int64_t> StreamingUnifiedAsrManager::accumulatedTokenIds() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenIds_;
}

std::int64_t StreamingUnifiedAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

// Returns a copy, a snapshot that later windows do not change.
UnifiedStreamingWindower StreamingUnifiedAsrManager::windower() const {
  std::lock_guard lock(mutex_);
  return windower_;
}

std::int64_t StreamingUnifiedAsrManager::samplesGlobalStart() const {
  std::lock_guard lock(mutex_);
  return samplesGlobalStart_;
}

std::size_t StreamingUnifiedAsrManager::retainedSamples() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

}  // namespace vantrel
