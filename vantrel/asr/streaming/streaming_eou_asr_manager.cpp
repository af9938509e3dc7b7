/*
 * Buffers 16 kHz mono audio, cuts it into overlapping chunks and carries each through mel
 * features, the encoder and the RNN-T decoder, adding to one running transcript. The encoder
 * caches and the decoder state pass from chunk to chunk, so chunks must come in stream order.
 * Models have to be loaded before a chunk can run; finish drains the buffer, and reset starts a
 * new stream. An end of utterance is confirmed only after the decoder has gone on reporting it,
 * without new tokens, for the debounce time.
 */
#include "vantrel/asr/streaming/streaming_eou_asr_manager.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/standard_paths.h"
#include "platform/json/json_writer.h"
#include "vantrel/asr/asr_models_error.h"
#include "vantrel/asr/streaming/streaming_model_contracts.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/repo.h"

namespace vantrel {
namespace {

using platform::fail;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// A value outside the enumerators, possible through a cast, falls back to the 160 ms set.
Repo repoFor(StreamingChunkSize size) {
  switch (size) {
    case StreamingChunkSize::ms160: return Repo::parakeetEou160;
    case StreamingChunkSize::ms320: return Repo::parakeetEou320;
    case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
  }
  return Repo::parakeetEou160;
}

ASRResultOf<std::shared_ptr<const platform::ml::MLModel>> loadModel(const std::filesystem::path& path,
                                                                    const platform::ml::MLModelConfiguration& configuration) {
  auto model = platform::ml::MLModel::load(path, configuration);
  if (!model) return fail(model.error());
  return std::shared_ptr<const platform::ml::MLModel>(*model);
}

}  // namespace

// Loads no models: until loadModels has succeeded, processChunk reports notInitialized, though
// appendAudio already works.
StreamingEouAsrManager::StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, std::int64_t eouDebounceMs,
                                               bool debugFeatures)
    : audioConverter_(AudioFormat::monoFloat(16000)),
      chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)),
      debugFeatures_(debugFeatures) {
  logger_.info("Initialized with chunk size: " + std::to_string(constants(chunkSize_).chunkMs) +
               "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

void StreamingEouAsrManager::setEouCallback(Callback callback) {
  std::lock_guard lock(mutex_);
  eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(PartialCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

std::vector<std::int64_t> StreamingEouAsrManager::tokenTimestampsMs() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::rawTokenStrings() const {
  std::lock_guard lock(mutex_);
  return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::eouTimestampsMs() const {
  std::lock_guard lock(mutex_);
  return accumulatedEouTimestampsMs_;
}

std::filesystem::path StreamingEouAsrManager::defaultModelDirectory() {
  return platform::StandardPaths::applicationSupport() / "Vantrel" / "Models" / "parakeet-eou-streaming";
}

// Replaces the models one by one, checks them together and builds the RNN-T decoder after that. On
// a first load, a failure before that point leaves rnntDecoder_ null, so processChunk keeps
// refusing to run.
ASRResultOf<void> StreamingEouAsrManager::loadModels(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading CoreML models from " + folder.string() + "...");
  auto encoder = loadModel(folder / encoderFile, configuration_);
  if (!encoder) return fail(encoder.error());
  streamingEncoder_ = *encoder;
  auto decoder = loadModel(folder / decoderFile, configuration_);
  if (!decoder) return fail(decoder.error());
  decoder_ = *decoder;
  auto joint = loadModel(folder / jointFile, configuration_);
  if (!joint) return fail(joint.error());
  joint_ = *joint;
  auto tokenizer = Tokenizer::load(folder / vocabularyFile);
  if (!tokenizer) return fail(ASRFailure(tokenizer.error()));
  tokenizer_ = *tokenizer;

  std::shared_ptr<const platform::ml::MLModel> fused;
  const char* flag = std::getenv("VANTREL_EOU_FUSED");
  // Only the exact value 1 asks for the fused model. If its file is not there, a warning is logged
  // and the separate decoder and joint are used; a file that is there but does not load fails the
  // whole load.
  if (flag && std::string(flag) == "1") {
    std::error_code ec;
    if (std::filesystem::exists(folder / fusedFile, ec)) {
      auto loaded = loadModel(folder / fusedFile, configuration_);
      if (!loaded) return fail(loaded.error());
      fused = *loaded;
      logger_.info("VANTREL_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
    } else {
      logger_.warning(std::string("VANTREL_EOU_FUSED=1 set but ") + fusedFile + " not found in " + folder.string() +
                      "; using reference decoder+joint path");
    }
  }
  // Checked before any prediction, so a model with unfit inputs is reported at load time and not
  // in the middle of a stream.
  if (auto problem = StreamingModelContracts::endOfUtteranceProblem(*streamingEncoder_, *decoder_, *joint_, fused.get(),
                                                                     constants(chunkSize_))) {
    return fail(AsrModelsError::loadingFailed(*problem));
  }
  rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, fused);
  // The caches are shaped for the chunk size in use. Audio buffered before the load is dropped
  // just after.
  if (auto caches = resetEncoderCachesLocked(); !caches) return caches;
  audioBuffer_.clear();
  logger_.info("Models loaded successfully.");
  return {};
}

// Holds the lock through the download, so the other locked operations wait for it. A configuration
// passed in replaces the stored one and stays in force for later loads.
ASRResultOf<void> StreamingEouAsrManager::downloadAndLoadModels(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<platform::ml::MLModelConfiguration>& configuration, const ProgressHandler& progress) {
  std::lock_guard lock(mutex_);
  if (configuration) configuration_ = *configuration;
  const std::filesystem::path base = directory.value_or(defaultModelDirectory());
  const Repo repo = repoFor(chunkSize_);
  const std::filesystem::path folder = base / repo.folderName();
  bool complete = true;
  // The fused model is not in this list, so a folder without it still counts as complete. With an
  // error code exists does not throw, and a failed lookup counts as an absent file.
  for (const char* file : {encoderFile, decoderFile, jointFile, vocabularyFile}) {
    std::error_code ec;
    complete = complete && std::filesystem::exists(folder / file, ec);
  }
  if (complete) {
    logger_.info("Using cached Parakeet EOU models at " + folder.string());
    return loadModels(folder);
  }
  logger_.info("Downloading Parakeet EOU models to " + base.string() + "...");
  if (auto downloaded = ModelHub::downloadRepo(repo, base, std::nullopt, {}, progress); !downloaded) {
    return fail(downloaded.error());
  }
  return loadModels(folder);
}

ASRResultOf<void> StreamingEouAsrManager::prepareModels() { return downloadAndLoadModels(); }

ASRResultOf<void> StreamingEouAsrManager::resetEncoderCaches() {
  std::lock_guard lock(mutex_);
  return resetEncoderCachesLocked();
}

// Makes all four arrays before storing any, so a failure leaves the former caches as they were.
// The shapes are those endOfUtteranceProblem demands of the encoder's inputs; change both
// together.
ASRResultOf<void> StreamingEouAsrManager::resetEncoderCachesLocked() {
  auto pre = EncoderCacheManager::makeZeroArray({1, 128, constants(chunkSize_).preEncodeCacheFrames},
                                                MLMultiArrayDataType::float32);
  if (!pre) return fail(pre.error());
  auto caches = EncoderCacheManager::makeInitialCaches({17, 1, 70, 512}, {17, 1, 512, 8}, {1});
  if (!caches) return fail(caches.error());
  preCache_ = *pre;
  cacheLastChannel_ = caches->channel;
  cacheLastTime_ = caches->time;
  cacheLastChannelLen_ = caches->length;
  return {};
}

ASRResultOf<void> StreamingEouAsrManager::appendAudio(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  if (audioConverter_.matchesTargetFormat(buffer.format)) {
    const auto samples = AudioConverter::extractFloatSamples(buffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    return {};
  }
  auto converted = audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
  if (!converted) return fail(converted.error());
  audioBuffer_.insert(audioBuffer_.end(), converted->begin(), converted->end());
  return {};
}

// Runs a chunk while chunkSamples are buffered, then drops only shiftSamples, so the tail of one
// chunk is the head of the next. For example, a chunk of 10 and a shift of 8 with 20 samples
// buffered give chunks starting at 0 and 8, and 4 samples stay behind.
ASRResultOf<void> StreamingEouAsrManager::runChunkLoop() {
  const auto& c = constants(chunkSize_);
  while (static_cast<std::int64_t>(audioBuffer_.size()) >= c.chunkSamples) {
    chunk_.assign(audioBuffer_.begin(), audioBuffer_.begin() + c.chunkSamples);
    // The shift follows only on success; a failed chunk stays in the buffer.
    if (auto ran = processChunk(chunk_); !ran) return ran;
    const auto shift = std::min<std::size_t>(audioBuffer_.size(), static_cast<std::size_t>(c.shiftSamples));
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(shift));
  }
  return {};
}

// The string returned on success is always empty; text comes through the callbacks,
// currentTranscript or finish.
ASRResultOf<std::string> StreamingEouAsrManager::processAudio(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  if (auto appended = appendAudio(buffer); !appended) return fail(appended.error());
  if (auto ran = runChunkLoop(); !ran) return fail(ran.error());
  return std::string();
}

ASRResultOf<void> StreamingEouAsrManager::processBufferedAudio() {
  std::lock_guard lock(mutex_);
  return runChunkLoop();
}

// Runs one chunk and adds its tokens, their times and a confirmed end of utterance to the results.
// `samples` may be chunk_ itself, so chunk_ must not be changed in here. audioBuffer_ is left
// alone: the callers shift or clear it.
ASRResultOf<void> StreamingEouAsrManager::processChunk(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
      !rnntDecoder_) {
    return fail(ASRError::of(ASRError::Case::notInitialized));
  }
  const auto& c = constants(chunkSize_);
  // Features, input arrays and providers are kept from chunk to chunk.
  const auto [frames, paddedFrames] = melProcessor_.computeFlatMelMajorInto(samples, 0, features_);
  const std::vector<std::int64_t> signalShape{1, 128, paddedFrames};
  if (!signal_ || signal_->shape() != signalShape) {
    auto signal = MLMultiArray::make(signalShape, MLMultiArrayDataType::float32);
    if (!signal) return fail(signal.error());
    signal_ = *signal;
  }
  // The copy has no bound of its own, so features_ must not hold more than the 128 × paddedFrames
  // floats of signal_.
  std::copy(features_.begin(), features_.end(), static_cast<float*>(signal_->dataPointer()));
  if (!signalLength_) {
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!length) return fail(length.error());
    signalLength_ = *length;
  }
  signalLength_->setValue(0, frames);
  if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features_.begin(), features_.end());

  // The positions follow the name list given to encoderInputs_ in the header. The caches are set
  // again for each chunk because the previous one put new arrays in their place.
  encoderInputs_.set(0, signal_);
  encoderInputs_.set(1, signalLength_);
  encoderInputs_.set(2, preCache_);
  encoderInputs_.set(3, cacheLastChannel_);
  encoderInputs_.set(4, cacheLastTime_);
  encoderInputs_.set(5, cacheLastChannelLen_);
  auto output = streamingEncoder_->prediction(encoderInputs_);
  if (!output) return fail(output.error());
  // Stores an encoder output as the next chunk's cache; if it is absent or not an array, the old
  // cache stays.
  auto take = [&](const std::string& name, platform::ml::MLMultiArrayPtr& into) {
    if (auto value = (*output)->featureValue(name); value && value->multiArrayValue()) into = value->multiArrayValue();
  };
  static const std::string newPreCache = "new_pre_cache", newChannel = "new_cache_last_channel",
                           newTime = "new_cache_last_time", newChannelLen = "new_cache_last_channel_len",
                           encodedOutput = "encoded_output";
  take(newPreCache, preCache_);
  take(newChannel, cacheLastChannel_);
  take(newTime, cacheLastTime_);
  take(newChannelLen, cacheLastChannelLen_);
  auto encoded = (*output)->featureValue(encodedOutput);
  if (!encoded || !encoded->multiArrayValue()) return fail(ASRError::processingFailed("Missing encoder output"));

  if (auto ran = rnntDecoder_->decodeInto(*encoded->multiArrayValue(), 0, c.encoderFrames, false, decoded_); !ran) {
    return fail(ran.error());
  }
  const RnntDecoder::DecodeResult* decoded = &decoded_;
  const auto& ids = decoded->tokenIds;
  accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), ids.begin(), ids.end());
  if (tokenizer_ && !ids.empty()) {
    for (auto id : ids) {
      auto text = tokenizer_->token(id);
      // An id without text becomes a placeholder with its number, so the raw strings keep one
      // entry per token.
      accumulatedRawTokenStrings_.push_back(text ? *text : "<id:" + std::to_string(id) + ">");
    }
  }
  if (!ids.empty()) {
    // A frame lasts the shift divided by the encoder frames per chunk, rounded to whole ms before
    // it is multiplied. For example, a shift of 2560 samples and 2 frames give 80 ms, so frame 1
    // of the chunk with index 3 starts at (3 × 2 + 1) × 80 = 560 ms.
    const float msPerFrame = static_cast<float>(c.shiftSamples * 1000) / static_cast<float>(c.encoderFrames * 16000);
    const auto rounded = static_cast<std::int64_t>(std::round(msPerFrame));
    for (auto frame : decoded->tokenFrames) {
      accumulatedTokenTimestampsMs_.push_back((processedChunks_ * c.encoderFrames + frame) * rounded);
    }
  }
  if (partialCallback_ && tokenizer_ && !ids.empty()) partialCallback_(transcriptLocked());
  // Counts the shift and not the chunk, because the overlap comes round again in the next chunk.
  totalSamplesProcessed_ += c.shiftSamples;

  const std::int64_t S = totalSamplesProcessed_;
  const std::int64_t n = processedChunks_;
  // A chunk without the end-of-utterance token stops the debounce, so the reports must come in
  // consecutive chunks. eouDetected_ is not cleared here.
  if (!decoded->eouDetected) {
    eouFirstDetectedAt_.reset();
  } else {
    // Tokens in the same chunk mean that speech went on: the debounce is called off and can start
    // again with a later chunk that reports an end and brings no tokens.
    if (!ids.empty()) {
      eouFirstDetectedAt_.reset();
    } else if (!eouFirstDetectedAt_) {
      eouFirstDetectedAt_ = S;
      logger_.debug("EOU candidate at chunk " + std::to_string(n) + ", starting debounce timer");
    }
    if (eouFirstDetectedAt_) {
      // With a 1280 ms debounce and a candidate at 16000 samples, S must reach 36480, as 20480 ×
      // 1000 / 16000 = 1280; the time recorded is then 2280 ms, the moment of confirmation and not
      // of the candidate. A debounce of 0 confirms in the candidate chunk itself.
      const std::int64_t elapsed = (S - *eouFirstDetectedAt_) * 1000 / 16000;
      if (elapsed >= eouDebounceMs_ && !eouDetected_) {
        // Latched, so one long silence is confirmed once; a reset or setEouDetected(false) allows
        // the next.
        eouDetected_ = true;
        logger_.info("EOU confirmed at chunk " + std::to_string(n) + " after " + std::to_string(elapsed) + "ms silence");
        accumulatedEouTimestampsMs_.push_back(S * 1000 / 16000);
        if (eouCallback_ && tokenizer_) eouCallback_(transcriptLocked());
      }
    }
  }
  // Raised last, because the times above need the index counted from 0 and a failed chunk must not
  // count.
  ++processedChunks_;
  return {};
}

// Clears the results but not the chunk and sample counters, the encoder caches or eouDetected_;
// those go back only with reset.
ASRResultOf<std::string> StreamingEouAsrManager::finish() {
  std::lock_guard lock(mutex_);
  // Every whole chunk first, then the remainder padded to one chunk, so no sample is lost.
  if (auto ran = runChunkLoop(); !ran) return fail(ran.error());
  if (!audioBuffer_.empty()) {
    const auto chunkSamples = static_cast<std::size_t>(constants(chunkSize_).chunkSamples);
    // The loop has left fewer than chunkSamples, so the resize below can only add zeros. What is
    // left may be no more than the overlap kept from the last chunk.
    chunk_.assign(audioBuffer_.begin(), audioBuffer_.end());
    chunk_.resize(chunkSamples, 0.0f);
    if (auto ran = processChunk(chunk_); !ran) return fail(ran.error());
    audioBuffer_.clear();
  }
  if (!tokenizer_) return std::string();
  // Built before the ids are cleared, since it is decoded from them.
  std::string text = transcriptLocked();
  accumulatedTokenIds_.clear();
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  return text;
}

// The caller holds the lock. Callbacks, debounce time, models and tokenizer are kept.
void StreamingEouAsrManager::resetLocked() {
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  processedChunks_ = 0;
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  debugFeatureBuffer_.clear();
  eouDetected_ = false;
  eouFirstDetectedAt_.reset();
  totalSamplesProcessed_ = 0;
  (void)resetEncoderCachesLocked();
  // Through the arrow this resets the decoder object, which stays in use; the reset with a dot in
  // cleanup frees it.
  if (rnntDecoder_) rnntDecoder_->reset();
}

ASRResultOf<void> StreamingEouAsrManager::reset() {
  std::lock_guard lock(mutex_);
  resetLocked();
  return {};
}

void StreamingEouAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  // Goes first because it makes new encoder caches, which are then released below along with the
  // models.
  resetLocked();
  streamingEncoder_.reset();
  decoder_.reset();
  joint_.reset();
  rnntDecoder_.reset();
  tokenizer_.reset();
  preCache_.reset();
  cacheLastChannel_.reset();
  cacheLastTime_.reset();
  cacheLastChannelLen_.reset();
  logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::appendSilence(double seconds) {
  // Checked before the cast below, as converting a non-finite double to an integer is undefined.
  if (!std::isfinite(seconds) || seconds < 0) return;
  std::lock_guard lock(mutex_);
  audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(seconds * 16000), 0.0f);
}

// Writes one flat list with the features of the chunks since the last reset; count is the number
// of floats, not of frames. With debugFeatures_ off the list is empty but still written.
ASRResultOf<void> StreamingEouAsrManager::saveDebugFeatures(const std::filesystem::path& url) const {
  std::lock_guard lock(mutex_);
  platform::json::Json document{{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
  auto text = platform::json::JsonWriter().write(document);
  if (!text) return fail(ASRError::processingFailed(text.error().message));
  std::ofstream file(url, std::ios::binary | std::ios::trunc);
  file << *text;
  if (!file) return fail(ASRError::fileAccessFailed(url.string(), "The file could not be written."));
  logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + url.string());
  return {};
}

std::string StreamingEouAsrManager::displayName() const {
  return "Parakeet EOU 120M (" + std::to_string(constants(chunkSize_).chunkMs) + "ms)";
}

// The caller holds the lock. The whole id list is decoded on each call, so the callbacks get the
// full text since the last finish or reset and not just the new part. Empty until a tokenizer is
// loaded.
std::string StreamingEouAsrManager::transcriptLocked() const {
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingEouAsrManager::currentTranscript() const {
  std::lock_guard lock(mutex_);
  return transcriptLocked();
}

bool StreamingEouAsrManager::eouDetected() const {
  std::lock_guard lock(mutex_);
  return eouDetected_;
}
void StreamingEouAsrManager::setEouDetected(bool detected) {
  std::lock_guard lock(mutex_);
  eouDetected_ = detected;
}
std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
  std::lock_guard lock(mutex_);
  return eouDebounceMs_;
}
// Also applies to a debounce already running, since each chunk compares with the current value.
void StreamingEouAsrManager::setEouDebounceMs(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  eouDebounceMs_ = ms;
}
std::size_t StreamingEouAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return audioBuffer_.size();
}

}  // namespace vantrel
