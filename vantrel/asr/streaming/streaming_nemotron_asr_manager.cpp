/*
 * Turns 16 kHz mono audio into text chunk by chunk, with an encoder, a prediction network and a
 * joint network, or a fused form of the last two. Appended samples gather in audioBuffer_;
 * runChunkLoop cuts whole chunks from it, and processChunk computes mel frames, runs the encoder
 * and decodes tokens greedily. Encoder caches, trailing mel frames, decoder state and the last
 * token carry over between chunks, so chunks must run in order. Loading comes before processing,
 * and finish pads and flushes the remainder. One mutex guards the shared state and is re-entered
 * by nested calls.
 */
#include "vantrel/asr/streaming/streaming_nemotron_asr_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/core/standard_paths.h"
#include "vantrel/asr/asr_models_error.h"
#include "vantrel/asr/streaming/encoder_cache.h"
#include "vantrel/asr/streaming/streaming_model_contracts.h"
#include "vantrel/shared/audio_mel_spectrogram.h"
#include "vantrel/shared/models/model_hub.h"

namespace vantrel {
namespace {

using platform::fail;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

// Error text for a probe whose prediction ran but whose encoded output held nothing except zeros;
// a prediction that fails outright returns its own error.
constexpr const char* kProbeFailure =
    "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did not instantiate "
    "(see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start failure in issue #739; "
    "re-download or update the encoder model.";

// Applies only when the constructor is given no configuration.
platform::ml::MLModelConfiguration defaultConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  return configuration;
}

ASRResultOf<std::shared_ptr<const platform::ml::MLModel>> loadNemotronModel(const std::filesystem::path& path,
                                                                    const platform::ml::MLModelConfiguration& configuration) {
  auto model = platform::ml::MLModel::load(path, configuration);
  if (!model) return fail(model.error());
  return std::shared_ptr<const platform::ml::MLModel>(*model);
}

// Output names as strings made once: a streaming step builds no name of its own.
const std::string kEncoded = "encoded", kCacheChannelOut = "cache_channel_out", kCacheTimeOut = "cache_time_out",
                  kCacheLenOut = "cache_len_out", kLogits = "logits", kStreamingNemotronAsrManagerHOut = "h_out", kStreamingNemotronAsrManagerCOut = "c_out",
                  kDecoderOut = "decoder_out";

// Null when the feature is absent or holds no array. Callers differ in what they do then: a
// missing cache output keeps the previous cache, a missing result output fails the chunk.
MLMultiArrayPtr outputStreamingNemotronAsrManager(const MLFeatureProvider& provider, const std::string& name) {
  auto value = provider.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// An array of `shape` kept while the shape holds; a new one only when it changes.
ASRResultOf<void> ensure(MLMultiArrayPtr& array, const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
  // A reused array keeps its old contents, so callers must overwrite or clear it before the next
  // prediction.
  if (array && array->shape() == shape && array->dataType() == type) return {};
  auto made = MLMultiArray::make(shape, type);
  if (!made) return fail(made.error());
  array = *made;
  return {};
}

// Element [0, i, t] for i < n of a rank-3 array into a contiguous float array.
void copyColumnStreamingNemotronAsrManager(const MLMultiArray& from, std::int64_t t, std::int64_t n, float* into) {
  // Offsets come from the array's own strides, since a model output may have padded rows. With
  // strides {12, 4, 1}, element i = 2 of column t = 1 is at 2 * 4 + 1 * 1 = 9.
  const auto& strides = from.strides();
  if (from.dataType() == MLMultiArrayDataType::float32) {
    const auto* data = static_cast<const float*>(from.dataPointer());
    for (std::int64_t i = 0; i < n; ++i) into[i] = data[i * strides[1] + t * strides[2]];
    return;
  }
  // Other element types are converted one by one, at the same physical offsets.
  for (std::int64_t i = 0; i < n; ++i) into[i] = static_cast<float>(from.valueAtOffset(i * strides[1] + t * strides[2]));
}

// Index of the largest element in logical order; the lowest index on ties, NaN never wins.
std::int64_t argmax(const MLMultiArray& logits) {
  // The strict comparison below gives index 1 for {0.5, 2, 2, NaN}. If no element exceeds minus
  // infinity, as in an empty or all-NaN array, the index stays 0.
  float best = -std::numeric_limits<float>::infinity();
  std::int64_t index = 0;
  const std::int64_t count = logits.count();
  // Raw pointer indexing matches logical order only for contiguous data; the slower loop below
  // covers other layouts and types.
  if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
    const auto* data = static_cast<const float*>(logits.dataPointer());
    for (std::int64_t i = 0; i < count; ++i) {
      if (data[i] > best) {
        best = data[i];
        index = i;
      }
    }
    return index;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    const auto value = static_cast<float>(logits.value(i));
    if (value > best) {
      best = value;
      index = i;
    }
  }
  return index;
}

}  // namespace

// The arrays and inputs reused from chunk to chunk and from step to step.
struct StreamingNemotronAsrManager::Pool {
  // One chunk copied out of audioBuffer_, so the span given to processChunk does not point into a
  // buffer that may change.
  std::vector<float> chunk;
  std::vector<float> melFrames;  // frame-major, as the front end computes them
  MLMultiArrayPtr mel, melLength, frame, decoderFrame, token, tokenLength;
  // The positions passed to set() follow the order of these names. Reordering a list without its
  // set() calls would feed arrays to the wrong inputs.
  ReusableInputs encoderInputs{{"mel", "mel_length", "cache_channel", "cache_time", "cache_len"}};
  ReusableInputs decoderInputs{{"token", "token_length", "h_in", "c_in"}};
  ReusableInputs jointInputs{{"encoder", "decoder"}};
  ReusableInputs fusedInputs{{"token", "token_length", "h_in", "c_in", "encoder"}};
};

// Loads nothing. The requested chunk size only selects the repository to download; the geometry
// used for processing comes from config_.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> chunkSize)
    : audioConverter_(AudioFormat::monoFloat(16000)),
      requestedChunkSize_(chunkSize),
      mlConfiguration_(configuration.value_or(defaultConfiguration())),
      pool_(std::make_unique<Pool>()) {}

// Defined here because unique_ptr needs the complete Pool type to destroy it.
StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

// The callback later runs inside processChunk with mutex_ held, so a slow one blocks other threads
// that use this object.
void StreamingNemotronAsrManager::setPartialCallback(PartialCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// The order matters: the metadata sizes the mel front end, the contract check and the state
// arrays, and the probe needs both the encoder and fresh caches.
ASRResultOf<void> StreamingNemotronAsrManager::loadModels(const std::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading Nemotron CoreML models from " + directory.string() + "...");
  std::error_code ec;
  // The metadata file is optional; without it config_ keeps its current values.
  if (std::filesystem::exists(directory / metadataFile, ec)) {
    auto loaded = NemotronStreamingConfig::load(directory / metadataFile);
    if (!loaded) return fail(loaded.error());
    // Refused before anything is replaced: such a geometry would stall or overrun every chunk.
    if (auto streamable = loaded->streamable(); !streamable) return streamable;
    config_ = *loaded;
    logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                 std::to_string(config_.chunkMelFrames) + " mel frames");
  }
  melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
  auto encoder = loadNemotronModel(directory / encoderFile, mlConfiguration_);
  if (!encoder) return fail(encoder.error());
  encoder_ = *encoder;
  auto decoder = loadNemotronModel(directory / decoderFile, mlConfiguration_);
  if (!decoder) return fail(decoder.error());
  decoder_ = *decoder;
  auto joint = loadNemotronModel(directory / jointFile, mlConfiguration_);
  if (!joint) return fail(joint.error());
  joint_ = *joint;
  // The fused model is optional and, when loaded, takes over the inner loop of processChunk. The
  // separate decoder and joint are still required above.
  if (std::filesystem::exists(directory / decoderJointFile, ec)) {
    auto fused = loadNemotronModel(directory / decoderJointFile, mlConfiguration_);
    if (!fused) return fail(fused.error());
    decoderJoint_ = *fused;
    logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
  }
  // Runs before the first prediction, so a shape mismatch is reported by name and not as a failed
  // prediction.
  if (auto problem = StreamingModelContracts::nemotronProblem(*encoder_, *decoder_, *joint_, decoderJoint_.get(), config_)) {
    return fail(AsrModelsError::loadingFailed(*problem));
  }
  auto tokenizer = Tokenizer::load(directory / tokenizerFile);
  if (!tokenizer) return fail(ASRFailure(tokenizer.error()));
  tokenizer_ = *tokenizer;
  // The probe passes the encoder caches as inputs, so they have to exist first.
  if (auto states = resetStatesLocked(); !states) return states;
  auto probe = probeEncoder();
  if (!probe) return fail(probe.error());
  if (!*probe) return fail(ASRError::encoderInstantiationFailed(kProbeFailure));
  // The stream then starts on newly made state and not on the arrays lent to the probe.
  if (auto states = resetStatesLocked(); !states) return states;
  logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
  return {};
}

ASRResultOf<void> StreamingNemotronAsrManager::downloadAndLoadModels(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<platform::ml::MLModelConfiguration>& configuration, const ProgressHandler& progress) {
  std::lock_guard lock(mutex_);
  // The override is stored, so later loads use it too.
  if (configuration) mlConfiguration_ = *configuration;
  const std::filesystem::path base =
      directory.value_or(platform::StandardPaths::applicationSupport() / "Vantrel" / "Models");
  const Repo repository = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
  const std::filesystem::path folder = base / repository.folderName();
  std::error_code ec;
  if (std::filesystem::exists(folder / encoderFile, ec)) {
    logger_.info("Using cached Nemotron models at " + folder.string());
  } else {
    logger_.info("Downloading Nemotron models to " + base.string() + "...");
    // The download is given base, while loading reads base / folderName(), so the downloader has
    // to place the files under that same folder name.
    if (auto downloaded = ModelHub::downloadRepo(repository, base, std::nullopt, {}, progress); !downloaded) {
      return fail(downloaded.error());
    }
  }
  // loadModels locks mutex_ again on this thread, which works only with a recursive mutex.
  // processAudio, finish and the probe rely on the same property.
  return loadModels(folder);
}

ASRResultOf<void> StreamingNemotronAsrManager::prepareModels() { return downloadAndLoadModels(); }

// Runs the encoder once on synthetic mel input and reports whether its output has a non-zero
// value. The cache outputs are ignored, so the probe does not advance the stream.
ASRResultOf<bool> StreamingNemotronAsrManager::probeEncoder() {
  std::lock_guard lock(mutex_);
  if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) return fail(ASRError::of(ASRError::Case::notInitialized));
  auto mel = MLMultiArray::make({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32);
  if (!mel) return fail(mel.error());
  auto* values = static_cast<float*>((*mel)->dataPointer());
  // Values cycle from 0.1 at i = 0 to 0.26 at i = 16 and back to 0.1 at i = 17. None is zero, so
  // an all-zero output cannot be put down to silent input.
  for (std::int64_t i = 0; i < (*mel)->count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  if (!length) return fail(length.error());
  (*length)->setValue(0, static_cast<double>(config_.totalMelFrames));
  ReusableInputs inputs({"mel", "mel_length", "cache_channel", "cache_time", "cache_len"});
  inputs.set(0, *mel);
  inputs.set(1, *length);
  inputs.set(2, cacheChannel_);
  inputs.set(3, cacheTime_);
  inputs.set(4, cacheLen_);
  auto result = encoder_->prediction(inputs);
  if (!result) return fail(result.error());
  auto encoded = outputStreamingNemotronAsrManager(**result, kEncoded);
  if (!encoded) return fail(ASRError::processingFailed("Encoder probe produced no `encoded` output"));
  for (std::int64_t i = 0; i < encoded->count(); ++i) {
    const double value = encoded->value(i);
    // Written as a negated equality so that NaN also counts as non-zero output.
    if (!(value == 0.0)) return true;
  }
  return false;
}

ASRResultOf<void> StreamingNemotronAsrManager::resetStates() {
  std::lock_guard lock(mutex_);
  return resetStatesLocked();
}

// Expects mutex_ to be held. Renews what the models carry from chunk to chunk, but leaves buffered
// audio, the transcript and the time base to resetLocked.
ASRResultOf<void> StreamingNemotronAsrManager::resetStatesLocked() {
  auto caches = EncoderCacheManager::makeInitialCaches(config_.cacheChannelShape, config_.cacheTimeShape, {1});
  if (!caches) return fail(caches.error());
  cacheChannel_ = caches->channel;
  cacheTime_ = caches->time;
  cacheLen_ = caches->length;
  cacheLen_->setValue(0, 1);
  // A count of 0 is enough to drop the carried mel frames: the next chunk copies min(0, total) = 0
  // of them, whatever melCache_ still holds.
  melCacheFrames_ = 0;
  const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
  auto h = EncoderCacheManager::makeZeroArray(stateShape, MLMultiArrayDataType::float32);
  if (!h) return fail(h.error());
  hState_ = *h;
  auto c = EncoderCacheManager::makeZeroArray(stateShape, MLMultiArrayDataType::float32);
  if (!c) return fail(c.error());
  cState_ = *c;
  // Decoding starts from the blank token, as no real token precedes the first one.
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
  return {};
}

void StreamingNemotronAsrManager::resetLocked() {
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  accumulatedTokenTimings_.clear();
  lastFinishTokenTimings_.clear();
  processedChunks_ = 0;
  absoluteFrameBase_ = 0;
  // A failure here is logged and not returned, as this function has no result.
  if (auto states = resetStatesLocked(); !states) {
    logger_.error("Failed to reset states: " + states.error().localizedDescription());
  }
}

ASRResultOf<void> StreamingNemotronAsrManager::reset() {
  std::lock_guard lock(mutex_);
  resetLocked();
  return {};
}

// Frees the models and state but keeps config_, mlConfiguration_ and the callback for a later
// load. With the caches gone, processChunk answers notInitialized until then.
void StreamingNemotronAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  resetLocked();
  melExtractor_.reset();
  encoder_.reset();
  decoder_.reset();
  joint_.reset();
  decoderJoint_.reset();
  tokenizer_.reset();
  cacheChannel_.reset();
  cacheTime_.reset();
  cacheLen_.reset();
  melCacheFrames_ = 0;
  hState_.reset();
  cState_.reset();
  logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

// Only buffers samples and needs no models; processBufferedAudio or finish consumes them later.
ASRResultOf<void> StreamingNemotronAsrManager::appendAudio(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  // Audio already in the target format skips conversion. Only frameLength samples count, so a
  // channel vector of 4096 with a frameLength of 1000 adds 1000.
  if (audioConverter_.matchesTargetFormat(buffer.format)) {
    if (!buffer.channels.empty()) {
      const auto& first = buffer.channels.front();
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

ASRResultOf<void> StreamingNemotronAsrManager::runChunkLoop() {
  if (!modelsReady()) return fail(ASRError::of(ASRError::Case::notInitialized));
  const auto S = static_cast<std::size_t>(config_.chunkSamples());
  // With S = 1000 and 2500 samples buffered, two chunks run and 500 samples wait for more audio. S
  // must be positive, or the loop would never end.
  while (audioBuffer_.size() >= S) {
    pool_->chunk.assign(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(S));
    // Samples are erased only after the chunk succeeds, so a failed chunk stays at the front of
    // the buffer.
    if (auto ran = processChunk(pool_->chunk); !ran) return ran;
    // The bound matters because processChunk may run the partial callback on this thread, and a
    // callback that calls reset() empties the buffer before this line.
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(audioBuffer_.size(), S)));
  }
  return {};
}

ASRResultOf<std::string> StreamingNemotronAsrManager::processAudio(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  if (!modelsReady()) return fail(ASRError::of(ASRError::Case::notInitialized));
  if (auto appended = appendAudio(buffer); !appended) return fail(appended.error());
  if (auto ran = runChunkLoop(); !ran) return fail(ran.error());
  // The string is empty on success; text is delivered through the partial callback,
  // currentTranscript or finish.
  return std::string();
}

ASRResultOf<void> StreamingNemotronAsrManager::processBufferedAudio() {
  std::lock_guard lock(mutex_);
  return runChunkLoop();
}

ASRResultOf<void> StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  if (!modelsReady() || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) {
    return fail(ASRError::of(ASRError::Case::notInitialized));
  }
  Pool& pool = *pool_;
  // Token and decoder state are advanced in locals and written back after the last encoder frame.
  std::int32_t token = lastToken_;
  MLMultiArrayPtr h = hState_, c = cState_;
  const std::int64_t M = config_.melFeatures, total = config_.totalMelFrames, pre = config_.preEncodeCache;

  // Frame-major front-end output, transposed straight into the encoder input.
  const std::int64_t F = melExtractor_->mel->computeFlatInto(samples, AudioMelSpectrogram::PaddingMode::center, 0,
                                                             pool.melFrames);
  const std::int64_t bins = melExtractor_->nMels;
  if (auto made = ensure(pool.mel, {1, M, total}, MLMultiArrayDataType::float32); !made) return made;
  if (auto made = ensure(pool.melLength, {1}, MLMultiArrayDataType::int32); !made) return made;
  auto* input = static_cast<float*>(pool.mel->dataPointer());
  // The array is reused, so columns not filled below would otherwise still hold the previous
  // chunk's frames.
  std::fill(input, input + M * total, 0.0f);
  // Carried frames go in from column 0. On the first chunk there are none, and the leading columns
  // stay zero.
  const std::int64_t carried = std::min(melCacheFrames_, total);
  for (std::int64_t m = 0; m < M; ++m) {
    for (std::int64_t j = 0; j < carried; ++j) input[m * total + j] = melCache_[m * melCacheFrames_ + j];
  }
  // New frames start at column pre. With total = 65, pre = 9 and F = 57, n is 56: frames 0 to 55
  // fill columns 9 to 64, and frame 56 is left for the carry-over.
  const std::int64_t n = std::min(total - pre, F);
  const std::int64_t rows = std::min(M, bins);
  for (std::int64_t j = 0; j < n; ++j) {
    const float* frame = pool.melFrames.data() + j * bins;
    // The front end stores whole frames one after another, while the encoder wants one row per mel
    // bin. With total = 65 and pre = 9, bin 2 of frame 3 goes to 2 * 65 + 9 + 3 = 142.
    for (std::int64_t m = 0; m < rows; ++m) input[m * total + pre + j] = frame[m];
  }
  // The full width is reported as valid, zero columns included.
  pool.melLength->setValue(0, static_cast<double>(total));
  pool.encoderInputs.set(0, pool.mel);
  pool.encoderInputs.set(1, pool.melLength);
  pool.encoderInputs.set(2, cacheChannel_);
  pool.encoderInputs.set(3, cacheTime_);
  pool.encoderInputs.set(4, cacheLen_);
  auto result = encoder_->prediction(pool.encoderInputs);
  if (!result) return fail(result.error());
  // Each cache output becomes the input of the next chunk, which is why chunks cannot be skipped
  // or reordered.
  if (auto next = outputStreamingNemotronAsrManager(**result, kCacheChannelOut)) cacheChannel_ = next;
  if (auto next = outputStreamingNemotronAsrManager(**result, kCacheTimeOut)) cacheTime_ = next;
  if (auto next = outputStreamingNemotronAsrManager(**result, kCacheLenOut)) cacheLen_ = next;
  auto encoded = outputStreamingNemotronAsrManager(**result, kEncoded);
  // The rank is checked because dimensions and strides 1 and 2 are read below.
  if (!encoded || encoded->shape().size() != 3) return fail(ASRError::processingFailed("Encoder failed to produce output"));

  // The next chunk's carried-over frames, the last one the encoder did not see included.
  const std::int64_t k = std::min(F, pre);
  melCache_.resize(static_cast<std::size_t>(M * k));
  std::fill(melCache_.begin(), melCache_.end(), 0.0f);
  for (std::int64_t j = 0; j < k; ++j) {
    // Takes the last k frames: with F = 57 and k = 9, frames 48 to 56.
    const float* frame = pool.melFrames.data() + (F - k + j) * bins;
    for (std::int64_t m = 0; m < rows; ++m) melCache_[m * k + j] = frame[m];
  }
  // This count is also the row stride for reading melCache_ in the next chunk, so the two must
  // change together.
  melCacheFrames_ = k;

  const std::int64_t D = encoded->shape()[1];
  const std::int64_t T = encoded->shape()[2];
  bool emitted = false;
  if (T > 0) {
    if (auto made = ensure(pool.frame, {1, D, 1}, MLMultiArrayDataType::float32); !made) return made;
    if (auto made = ensure(pool.token, {1, 1}, MLMultiArrayDataType::int32); !made) return made;
    if (auto made = ensure(pool.tokenLength, {1}, MLMultiArrayDataType::int32); !made) return made;
    pool.tokenLength->setValue(0, 1);
    auto* frame = static_cast<float*>(pool.frame->dataPointer());
    for (std::int64_t t = 0; t < T; ++t) {
      copyColumnStreamingNemotronAsrManager(*encoded, t, D, frame);
      // Greedy decoding: one encoder frame may yield several tokens, until blank wins or
      // maxSymbolsPerStep is reached. The cap ensures that the loop ends even if blank never wins.
      for (std::int64_t symbols = 0; symbols < maxSymbolsPerStep;) {
        static_cast<std::int32_t*>(pool.token->dataPointer())[0] = token;
        MLMultiArrayPtr logits, hOut, cOut;
        // The fused model does prediction and joint in one call; the other branch does the same in
        // two, passing the decoder output through decoderFrame.
        if (decoderJoint_) {
          pool.fusedInputs.set(0, pool.token);
          pool.fusedInputs.set(1, pool.tokenLength);
          pool.fusedInputs.set(2, h);
          pool.fusedInputs.set(3, c);
          pool.fusedInputs.set(4, pool.frame);
          auto fused = decoderJoint_->prediction(pool.fusedInputs);
          if (!fused) return fail(fused.error());
          logits = outputStreamingNemotronAsrManager(**fused, kLogits);
          hOut = outputStreamingNemotronAsrManager(**fused, kStreamingNemotronAsrManagerHOut);
          cOut = outputStreamingNemotronAsrManager(**fused, kStreamingNemotronAsrManagerCOut);
          if (!logits || !hOut || !cOut) return fail(ASRError::processingFailed("Fused decoder_joint failed"));
        } else {
          pool.decoderInputs.set(0, pool.token);
          pool.decoderInputs.set(1, pool.tokenLength);
          pool.decoderInputs.set(2, h);
          pool.decoderInputs.set(3, c);
          auto decoded = decoder_->prediction(pool.decoderInputs);
          if (!decoded) return fail(decoded.error());
          auto decoderOut = outputStreamingNemotronAsrManager(**decoded, kDecoderOut);
          hOut = outputStreamingNemotronAsrManager(**decoded, kStreamingNemotronAsrManagerHOut);
          cOut = outputStreamingNemotronAsrManager(**decoded, kStreamingNemotronAsrManagerCOut);
          if (!decoderOut || !hOut || !cOut || decoderOut->shape().size() != 3) {
            return fail(ASRError::processingFailed("Decoder failed"));
          }
          // One token goes in, so only column 0 of the decoder output is passed to the joint.
          const std::int64_t H = decoderOut->shape()[1];
          if (auto made = ensure(pool.decoderFrame, {1, H, 1}, MLMultiArrayDataType::float32); !made) return made;
          copyColumnStreamingNemotronAsrManager(*decoderOut, 0, H, static_cast<float*>(pool.decoderFrame->dataPointer()));
          pool.jointInputs.set(0, pool.frame);
          pool.jointInputs.set(1, pool.decoderFrame);
          auto joined = joint_->prediction(pool.jointInputs);
          if (!joined) return fail(joined.error());
          logits = outputStreamingNemotronAsrManager(**joined, kLogits);
          if (!logits) return fail(ASRError::processingFailed("Joint failed"));
        }
        const std::int64_t best = argmax(*logits);
        // Blank moves on to the next frame and drops hOut and cOut, so the decoder state advances
        // only on emitted tokens.
        if (best == config_.blankIdx) break;
        accumulatedTokenIds_.push_back(best);
        // Times count encoder steps from the start of the stream. With a base of 28 and t = 3, the
        // token starts at 31 steps and ends at 32.
        const double start = static_cast<double>(absoluteFrameBase_ + t) * secondsPerEncoderStep;
        auto text = tokenizer_ ? tokenizer_->token(best) : std::nullopt;
        // A token without text still gets a timing entry, which keeps the ids and timings the same
        // length.
        accumulatedTokenTimings_.push_back(
            TokenTiming{text.value_or(std::string()), best, start, start + secondsPerEncoderStep, 1.0f});
        emitted = true;
        token = static_cast<std::int32_t>(best);
        h = hOut;
        c = cOut;
        ++symbols;
      }
    }
  }
  // Advances by all T frames even when no token was emitted, so silence still moves later
  // timestamps on.
  absoluteFrameBase_ += T;
  lastToken_ = token;
  hState_ = h;
  cState_ = c;
  // Passes the whole transcript so far, not just the new tokens. The decoder state is already
  // written back, so a callback that queries this object sees the finished chunk.
  if (emitted && partialCallback_ && tokenizer_) partialCallback_(transcriptLocked());
  ++processedChunks_;
  return {};
}

ASRResultOf<std::string> StreamingNemotronAsrManager::finishLocked() {
  if (!tokenizer_ || !modelsReady()) return fail(ASRError::of(ASRError::Case::notInitialized));
  // Every whole chunk first, then the remainder padded to one chunk, so no sample is lost.
  if (auto ran = runChunkLoop(); !ran) return fail(ran.error());
  if (!audioBuffer_.empty()) {
    // With chunks of 1000 samples and 500 left over, 500 zeros are added. When nothing is left
    // over, no extra chunk runs.
    audioBuffer_.resize(static_cast<std::size_t>(config_.chunkSamples()), 0.0f);
    pool_->chunk.assign(audioBuffer_.begin(), audioBuffer_.end());
    if (auto ran = processChunk(pool_->chunk); !ran) return fail(ran.error());
    audioBuffer_.clear();
  }
  std::string text = transcriptLocked();
  // Saved before the clearing below, because finishWithTimings returns them; tokenTimings() is
  // empty after a finish.
  lastFinishTokenTimings_ = accumulatedTokenTimings_;
  // Only the transcript is cleared. Encoder caches, decoder state and the time base stay, so an
  // unrelated recording needs reset() first.
  accumulatedTokenIds_.clear();
  accumulatedTokenTimings_.clear();
  return text;
}

ASRResultOf<std::string> StreamingNemotronAsrManager::finish() {
  std::lock_guard lock(mutex_);
  return finishLocked();
}

ASRResultOf<StreamingNemotronAsrManager::FinishResult> StreamingNemotronAsrManager::finishWithTimings() {
  // Held across both steps, so the timings belong to the text returned with them.
  std::lock_guard lock(mutex_);
  auto text = finishLocked();
  if (!text) return fail(text.error());
  return FinishResult{std::move(*text), lastFinishTokenTimings_};
}

// Expects mutex_ to be held. Decodes the full id list on each call, so the cost grows with the
// length of the transcript.
std::string StreamingNemotronAsrManager::transcriptLocked() const {
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingNemotronAsrManager::currentTranscript() const {
  std::lock_guard lock(mutex_);
  return transcriptLocked();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::tokenTimings() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimings_;
}

// Reports the chunk length in config_, which can differ from the requested size until metadata has
// been loaded.
std::string StreamingNemotronAsrManager::displayName() const {
  std::lock_guard lock(mutex_);
  return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
  // Returns a copy taken under the lock, so a later load does not alter what the caller holds.
  std::lock_guard lock(mutex_);
  return config_;
}

platform::ml::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

std::size_t StreamingNemotronAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return audioBuffer_.size();
}

// Counts the zero-padded last chunk from finish as well; reset() sets it back to 0.
std::int64_t StreamingNemotronAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

}  // namespace vantrel
