/*
 * Transcribes whole recordings by cutting them into overlapping windows, decoding them one by one
 * and merging the token lists. loadModels has to succeed first, directly or through
 * downloadAndLoadModels. Audio then comes in one call to transcribe or transcribeBuffer, or is
 * gathered by appendAudio and turned into text by finish. For a window, processWindow runs mel
 * extraction, encoder and decoder, and returns tokens whose frames count from the start of the
 * recording. Locking methods call one another while they hold mutex_, so it must be a recursive
 * mutex.
 */
#include "vantrel/asr/streaming/unified_asr_manager.h"

#include <algorithm>
#include <limits>

#include "platform/core/standard_paths.h"
#include "vantrel/asr/asr_models_error.h"
#include "vantrel/asr/streaming/streaming_asr_utils.h"
#include "vantrel/asr/streaming/streaming_model_contracts.h"
#include "vantrel/asr/streaming/streaming_unified_asr_manager.h"
#include "vantrel/shared/models/model_hub.h"

namespace vantrel {

using platform::fail;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArrayPtr;

namespace {

const std::string kUnifiedAsrManagerEncoder = "encoder", kUnifiedAsrManagerEncoderLength = "encoder_length";

ASRResultOf<std::shared_ptr<const platform::ml::MLModel>> loadUnifiedModel(const std::filesystem::path& path,
                                                                    const platform::ml::MLModelConfiguration& configuration) {
  auto model = platform::ml::MLModel::load(path, configuration);
  if (!model) return fail(model.error());
  return std::shared_ptr<const platform::ml::MLModel>(*model);
}

// A feature that the model did not return comes out as null, so callers test just the pointer.
MLMultiArrayPtr unifiedOutput(const MLFeatureProvider& provider, const std::string& name) {
  auto value = provider.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                     UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : audioConverter_(AudioFormat::monoFloat(16000)),
      config_(config),
      encoderPrecision_(encoderPrecision),
      layout_{config},
      mlConfiguration_(configuration.value_or(unifiedDefaultConfiguration())) {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

std::string UnifiedAsrManager::encoderFile() const {
  return ModelNames::ParakeetUnified::encoderFileName(encoderPrecision_);
}

// The order matters: the geometry is checked before any file is read, the contract check needs all
// three models, and the decoder is built only from models that passed it.
ASRResultOf<void> UnifiedAsrManager::loadModels(const std::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading Parakeet Unified offline CoreML models from " + directory.string() + "...");
  // A geometry whose 15 s window holds no whole frame cannot be laid out.
  if (auto runnable = checkUnifiedGeometry(config_); !runnable) return runnable;
  if (layout_.windowSamples() < 1) {
    return fail(ASRError::processingFailed("Unified configuration " + config_.modelTag() +
                                           " cannot be run: a 15 s window holds no encoder frame"));
  }
  // Shared by the decoder and the joint. Only the encoder's configuration is derived from
  // mlConfiguration_ and the precision.
  const auto small = unifiedDecoderConfiguration();
  auto encoder = loadUnifiedModel(directory / encoderFile(), unifiedEncoderConfiguration(mlConfiguration_, encoderPrecision_));
  if (!encoder) return fail(encoder.error());
  encoder_ = *encoder;
  auto decoder = loadUnifiedModel(directory / ModelNames::ParakeetUnified::decoderFile, small);
  if (!decoder) return fail(decoder.error());
  decoder_ = *decoder;
  auto joint = loadUnifiedModel(directory / ModelNames::ParakeetUnified::jointDecisionFile, small);
  if (!joint) return fail(joint.error());
  jointDecision_ = *joint;
  // A value here is the description of a mismatch, not a success. The length is 15 s in samples,
  // which is 240000 at 16 kHz.
  if (auto problem = StreamingModelContracts::unifiedProblem(*encoder_, *decoder_, *jointDecision_, config_,
                                                             15 * config_.sampleRate)) {
    return fail(AsrModelsError::loadingFailed(*problem));
  }
  auto tokenizer = Tokenizer::load(directory / ModelNames::ParakeetUnified::vocabularyFile);
  if (!tokenizer) return fail(ASRFailure(tokenizer.error()));
  tokenizer_ = *tokenizer;
  auto rnnt = UnifiedRnntDecoder::make(decoder_, jointDecision_, config_);
  if (!rnnt) return fail(rnnt.error());
  rnntDecoder_ = std::move(*rnnt);
  // Uses the same 15 s length that the contract check was given. processWindow reads it back as
  // windowSamples and pads its input to it.
  unifiedMel_ = UnifiedMelExtractor::make(15 * config_.sampleRate, config_.melFeatures);
  logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
  return {};
}

ASRResultOf<void> UnifiedAsrManager::downloadAndLoadModels(const std::optional<std::filesystem::path>& directory,
                                                           const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                                           const ProgressHandler& progress) {
  std::lock_guard lock(mutex_);
  // A configuration passed in replaces the stored one and stays in force for later loads.
  if (configuration) mlConfiguration_ = *configuration;
  const std::filesystem::path base =
      directory.value_or(platform::StandardPaths::applicationSupport() / "Vantrel" / "Models");
  const std::filesystem::path folder = base / Repo(Repo::parakeetUnified).folderName();
  // With an error code the lookup does not throw, and a path that cannot be examined counts as not
  // cached.
  std::error_code ec;
  if (std::filesystem::exists(folder / encoderFile(), ec)) {
    logger_.info("Using cached Parakeet Unified offline models at " + folder.string());
  } else {
    logger_.info("Downloading Parakeet Unified offline models to " + base.string() + "...");
    // Has to select the same precision as encoderFile(), or the load below would look for an
    // encoder that was not fetched.
    const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
    if (auto downloaded = ModelHub::downloadRepo(Repo::parakeetUnified, base, variant, {}, progress); !downloaded) {
      return fail(downloaded.error());
    }
  }
  return loadModels(folder);
}

ASRResultOf<void> UnifiedAsrManager::prepareModels() { return downloadAndLoadModels(); }

// Decodes the samples in [startSample, endSample). The result does not depend on windows decoded
// earlier, as the decoder is reset each time.
ASRResultOf<std::vector<ChunkToken>> UnifiedAsrManager::processWindow(const std::vector<float>& samples,
                                                                      std::int64_t startSample,
                                                                      std::int64_t endSample) {
  std::lock_guard lock(mutex_);
  if (!unifiedMel_ || !encoder_ || !rnntDecoder_) return fail(ASRError::of(ASRError::Case::notInitialized));
  const std::int64_t inputSamples = unifiedMel_->windowSamples;
  // The first two tests come before the subtraction, which therefore cannot overflow. An empty
  // range passes.
  if (startSample < 0 || endSample < startSample || endSample > static_cast<std::int64_t>(samples.size()) ||
      endSample - startSample > inputSamples) {
    return fail(ASRError::processingFailed("Offline window out of range"));
  }
  // Refills the whole window with zeros, which also removes the previous window's samples. At 16
  // kHz a 4 s tail fills 64000 of 240000 places, and its true length goes to extractInto
  // separately.
  window_.assign(static_cast<std::size_t>(inputSamples), 0.0f);
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(startSample),
            samples.begin() + static_cast<std::ptrdiff_t>(endSample), window_.begin());
  if (auto extracted = unifiedMel_->extractInto(window_, endSample - startSample, features_); !extracted) {
    return fail(extracted.error());
  }
  UnifiedEncoderFeatureProvider inputs(features_.mel, features_.melLength);
  auto result = encoder_->asyncPrediction(inputs);
  if (!result) return fail(result.error());
  auto encoded = unifiedOutput(**result, kUnifiedAsrManagerEncoder);
  auto length = unifiedOutput(**result, kUnifiedAsrManagerEncoderLength);
  // The rank is checked because shape()[2] is read below as the number of frames.
  if (!encoded || !length || length->count() < 1 || encoded->shape().size() != 3) {
    return fail(ASRError::processingFailed("Unified encoder failed to produce output"));
  }
  // The decoder would otherwise go on with the last token and state of the previous window, whose
  // audio overlaps this one.
  if (auto fresh = rnntDecoder_->reset(); !fresh) return fail(fresh.error());
  // Keeps the reported length between 0 and the frames really present, since decode refuses a
  // range past the end. A length of 190 with 188 frames gives 188.
  const std::int64_t valid =
      std::max<std::int64_t>(0, std::min(encoded->shape()[2], static_cast<std::int64_t>(length->value(0))));
  // Moves local frames onto the recording's time line, which lets tokens of different windows be
  // compared. With frames of 1280 samples, a window from sample 204800 starts at frame 160, so its
  // frame 3 becomes 163. The division drops any remainder.
  auto emissions = rnntDecoder_->decode(*encoded, 0, valid, startSample / config_.frameSamples);
  if (!emissions) return fail(emissions.error());
  std::vector<ChunkToken> tokens;
  tokens.reserve(emissions->size());
  for (const auto& emission : *emissions) tokens.push_back(ChunkToken{emission.token, emission.frame, emission.prob, 0});
  return tokens;
}

ASRResultOf<std::string> UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  if (!tokenizer_) return fail(ASRError::of(ASRError::Case::notInitialized));
  const auto total = static_cast<std::int64_t>(samples.size());
  // Only the merge and de-duplication steps are used, and they read no samples.
  ArrayAudioSampleSource source({});
  ChunkProcessor processor(source, total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  AsrVocabulary vocabulary;
  for (const auto& [id, text] : tokenizer_->idToToken()) {
    // Tokenizer ids have 64 bits but this vocabulary uses int. Ids that do not fit are left out,
    // as a plain cast would turn 4294967301 into 5.
    if (id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max()) {
      vocabulary.emplace(static_cast<int>(id), text);
    }
  }
  const auto boundary = ChunkProcessor::boundaryTokenIds(vocabulary);
  const auto canonical = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
  std::vector<ChunkToken> merged;
  for (const std::int64_t start : layout_.windowStarts(total)) {
    // The last window ends with the recording and may be shorter than the others.
    const std::int64_t end = std::min(total, start + layout_.windowSamples());
    auto tokens = processWindow(samples, start, end);
    // One failing window fails the whole call, so a text with a gap is never returned.
    if (!tokens) return fail(tokens.error());
    // While nothing has been found yet, as after silent opening windows, there is nothing to merge
    // with and the new tokens are taken over whole.
    merged = merged.empty() ? std::move(*tokens) : processor.mergeChunks(merged, *tokens, boundary, canonical);
  }
  // Sorted first, so that de-duplication and the final text get the tokens in time order whatever
  // order the merging left.
  ChunkProcessor::sortByTimestamp(merged);
  merged = processor.deduplicateOverlapWords(merged, vocabulary);
  std::vector<std::int64_t> ids;
  ids.reserve(merged.size());
  for (const auto& token : merged) ids.push_back(token.tokenId);
  return StreamingAsrUtils::decodeTokens(ids, *tokenizer_);
}

// Converts into a local vector, so audio gathered by appendAudio is neither used nor changed.
ASRResultOf<std::string> UnifiedAsrManager::transcribeBuffer(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  std::vector<float> samples;
  if (auto appended = StreamingAsrUtils::appendSamples(buffer, audioConverter_, samples); !appended) {
    return fail(appended.error());
  }
  return transcribe(samples);
}

// Only converts and stores, and needs no loaded models. The buffer grows until finish succeeds or
// reset or cleanup empties it.
ASRResultOf<void> UnifiedAsrManager::appendAudio(const PcmBuffer& buffer) {
  std::lock_guard lock(mutex_);
  return StreamingAsrUtils::appendSamples(buffer, audioConverter_, bufferedSamples_);
}

ASRResultOf<std::string> UnifiedAsrManager::finish() {
  std::lock_guard lock(mutex_);
  auto text = transcribe(bufferedSamples_);
  // Returning before the clear keeps the audio after a failure, so finish can be called again, for
  // instance once the models are loaded.
  if (!text) return fail(text.error());
  bufferedSamples_.clear();
  lastTranscript_ = *text;
  // Runs on the calling thread with mutex_ held, so other threads wait until the callback returns.
  // lastTranscript_ is set before it, so currentTranscript() already gives the new text inside the
  // callback.
  if (partialCallback_) partialCallback_(*text);
  return *text;
}

// The caller must hold mutex_. Clears audio, text and decoder state but keeps the models, and
// works before any are loaded.
ASRResultOf<void> UnifiedAsrManager::resetLocked() {
  bufferedSamples_.clear();
  lastTranscript_.clear();
  if (rnntDecoder_) return rnntDecoder_->reset();
  return {};
}

ASRResultOf<void> UnifiedAsrManager::reset() {
  std::lock_guard lock(mutex_);
  return resetLocked();
}

void UnifiedAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  (void)resetLocked();
  // From here on transcribe reports notInitialized until models are loaded again. The callback and
  // mlConfiguration_ are kept.
  encoder_.reset();
  decoder_.reset();
  jointDecision_.reset();
  rnntDecoder_.reset();
  unifiedMel_.reset();
  tokenizer_.reset();
  logger_.info("UnifiedAsrManager resources cleaned up");
}

// An empty callback turns the notification off.
void UnifiedAsrManager::setPartialCallback(PartialCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// Holds the text of the last successful finish; transcribe and transcribeBuffer do not change it.
std::string UnifiedAsrManager::currentTranscript() const {
  std::lock_guard lock(mutex_);
  return lastTranscript_;
}

platform::ml::MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

// Takes effect at the next load; an encoder already loaded keeps the configuration it was loaded
// with.
void UnifiedAsrManager::setMlConfiguration(const platform::ml::MLModelConfiguration& configuration) {
  std::lock_guard lock(mutex_);
  mlConfiguration_ = configuration;
}

std::size_t UnifiedAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return bufferedSamples_.size();
}

}  // namespace vantrel
