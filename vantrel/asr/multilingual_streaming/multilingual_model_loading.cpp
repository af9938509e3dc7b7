// Model loading, compile cache, compute units, warm-up and the language operations of the
// multilingual recogniser.
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/text/case_mapping.h"
#include "vantrel/asr/multilingual_streaming/shared_nemotron_multilingual_models.h"
#include "vantrel/asr/multilingual_streaming/streaming_nemotron_multilingual_asr_manager.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::fail;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
using platform::ml::MLPredictionOptions;
using ModelPtr = std::shared_ptr<const MLModel>;

// The link itself is examined, so a symbolic link counts as present even when its target is gone.
// The error_code form keeps a failed lookup from throwing.
bool itemExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// An unset variable gives nothing, while one set to an empty text gives an empty string; callers
// tell the two apart.
std::optional<std::string> environmentValue(const char* name) {
  const char* raw = std::getenv(name);
  return raw ? std::optional<std::string>(raw) : std::nullopt;
}

// Moves a folder, copying it when the two places lie on different file systems.
void moveItem(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
  // Covers success as well as other errors: `ec` is then clear or holds the reason, and the caller
  // reads it.
  if (ec != std::errc::cross_device_link) return;
  ec.clear();
  fs::copy(from, to, fs::copy_options::recursive, ec);
  // A partial copy must go, because compileModelIfNeeded would take any folder at that path for a
  // finished model on the next run.
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return;
  }
  // The copy is complete at this point, so failing to delete the source is not reported as a
  // failed move.
  std::error_code ignored;
  fs::remove_all(from, ignored);
}

// Drops the allocation error and returns null, so callers have to test the result before use.
MLMultiArrayPtr zeros(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
  auto made = MLMultiArray::make(shape, type);
  return made ? *made : nullptr;
}

// Writes element 0 alone, which suits the one-element shapes {1} and {1, 1} it is called with.
MLMultiArrayPtr filledInt(const std::vector<std::int64_t>& shape, std::int64_t value) {
  auto array = zeros(shape, MLMultiArrayDataType::int32);
  if (array) array->setValue(0, static_cast<double>(value));
  return array;
}

platform::ml::MLDictionaryFeatureProvider inputsOf(
    std::initializer_list<std::pair<const char*, MLMultiArrayPtr>> items) {
  std::map<std::string, platform::ml::MLFeatureValue> features;
  for (const auto& [name, array] : items) features.emplace(name, platform::ml::MLFeatureValue(array));
  return platform::ml::MLDictionaryFeatureProvider(std::move(features));
}

// Values outside the 32-bit range stop at its ends instead of wrapping: 3000000000 becomes
// 2147483647.
std::int32_t toInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// Only "0", "false" and "no", in any letter case, count as disabled. An unset variable, an empty
// text or any other word does not.
bool StreamingNemotronMultilingualAsrManager::isExplicitlyDisabled(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string lower = platform::text::CaseMapping::lowercased(*value);
  return lower == "0" || lower == "false" || lower == "no";
}

// Lets one environment variable choose the compute units of one model. An unset variable gives
// `base` unchanged; a recognised one gives a new configuration in which only the compute units are
// set.
MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const char* variable,
                                                                                 const MLModelConfiguration& base,
                                                                                 const AppLogger& logger) {
  const auto value = environmentValue(variable);
  if (!value) return base;
  const std::string upper = platform::text::CaseMapping::uppercased(*value);
  std::optional<platform::ml::MLComputeUnits> units;
  using platform::ml::MLComputeUnits;
  if (upper == "CPU" || upper == "CPU_ONLY") units = MLComputeUnits::cpuOnly;
  else if (upper == "CPU_AND_GPU") units = MLComputeUnits::cpuAndGPU;
  else if (upper == "ALL") units = MLComputeUnits::all;
  else if (upper == "CPU_AND_NE") units = MLComputeUnits::cpuAndNeuralEngine;
  // A misspelt value costs a warning and not the load: the model then runs with the base
  // configuration.
  if (!units) {
    logger.warning("Unknown value for " + std::string(variable) + ": " + upper + "; ignoring");
    return base;
  }
  MLModelConfiguration configuration;
  configuration.computeUnits = *units;
  logger.info(std::string(variable) + "=" + upper + " \u2192 MLComputeUnits." + std::to_string(static_cast<int>(*units)));
  return configuration;
}

// Allocates one output array per suitable output ahead of time, so that repeated predictions can
// write into the same memory. What such an array holds lasts only until the next prediction with
// these options.
std::optional<MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(const MLModel* model) {
  if (!model) return std::nullopt;
  // These outputs carry state from one step to the next. seedForcedPrefixLocked, for one, keeps
  // the h_out and c_out arrays as the next inputs; with a backing, the following prediction would
  // write its output over the array it is reading.
  static const char* const unbacked[] = {"h_out", "c_out", "cache_channel_out", "cache_time_out", "cache_len_out",
                                         "mel_cache_out"};
  MLPredictionOptions options;
  for (const auto& [name, feature] : model->modelDescription().outputDescriptionsByName) {
    if (std::find(std::begin(unbacked), std::end(unbacked), name) != std::end(unbacked)) continue;
    if (feature.type != platform::ml::MLFeatureType::multiArray || feature.shape.empty()) continue;
    // A dimension below 1 means there is no fixed size to allocate, so that output is left without
    // a backing.
    if (std::any_of(feature.shape.begin(), feature.shape.end(), [](std::int64_t d) { return d < 1; })) continue;
    auto array = MLMultiArray::make(feature.shape, feature.dataType);
    // One failed allocation leaves just this output without a backing; the others keep theirs.
    if (!array) continue;
    options.outputBackings[name] = *array;
  }
  // No backing at all gives an empty result, and the caller can then predict with plain options,
  // as warmUpLocked does.
  if (options.outputBackings.empty()) return std::nullopt;
  return options;
}

// Looks for the compiled model first and compiles the package only when there is none, then stores
// the result in the folder so the next load finds it. Fails when neither form exists or the
// compilation fails; being unable to store the result is not a failure.
ASRResultOf<fs::path> StreamingNemotronMultilingualAsrManager::compileModelIfNeeded(const fs::path& folder,
                                                                                  const std::string& compiledName,
                                                                                  const std::string& packageName) {
  const fs::path compiled = folder / compiledName;
  if (itemExists(compiled)) return compiled;
  const fs::path package = folder / packageName;
  if (!itemExists(package)) {
    return fail(ASRError::processingFailed("Could not find " + compiledName + " or " + packageName + " in " +
                                           folder.string()));
  }
  // The stem is kept and the extension set, so "encoder.mlmodelc" maps to itself and loadModel's
  // names lead back to the path tested first.
  const fs::path cache = folder / (fs::path(compiledName).stem().string() + ".mlmodelc");
  if (itemExists(cache)) return cache;
  logger_.info("Compiling " + packageName + " to .mlmodelc (first run only)...");
  auto temporary = MLModel::compileModel(package);
  if (!temporary) return fail(temporary.error());
  std::error_code ec;
  // The path was free before compiling, so whatever is here now appeared meanwhile. It is removed
  // to make room for the move, and if that fails the move is not tried.
  if (itemExists(cache)) fs::remove_all(cache, ec);
  if (!ec) moveItem(*temporary, cache, ec);
  // moveItem deletes its source only after a full copy, so the temporary model is still usable.
  // The price is another compilation on the next load.
  if (ec) {
    logger_.warning("Could not cache compiled model next to .mlpackage (" + ec.message() + "); using temp path.");
    return *temporary;
  }
  // The compiler's own temporary folder is empty now.
  std::error_code ignored;
  // fs::remove deletes a folder only when it is empty, so anything else left in it stays.
  fs::remove(temporary->parent_path(), ignored);
  return cache;
}

// Reads the metadata, loads models and tokenizer into `staged`, hands them to adoptLocked and then
// warms up. The mutex is held throughout, compilation included, so other locking calls wait until
// the load ends.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
  const fs::path metadata = folder / "metadata.json";
  if (!itemExists(metadata)) {
    return fail(ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                           ". The multilingual variant requires it for prompt_dictionary and "
                                           "lang_tag_token_ids."));
  }
  auto loadedConfig = NemotronMultilingualStreamingConfig::load(metadata);
  if (!loadedConfig) return fail(loadedConfig.error());
  const NemotronMultilingualStreamingConfig config = *loadedConfig;
  // Runs before any model is touched, so unusable geometry is refused without the cost of
  // compiling.
  if (auto streamable = multilingual::checkStreamable(config); !streamable) return fail(streamable.error());
  logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
               std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) +
               " prompts, default=" + std::to_string(config.defaultPromptId));

  // Everything is loaded aside and taken over only once the whole folder has loaded, so a
  // failed reload leaves the recogniser as it was; a reload starts from nothing, so no model
  // of the folder before stays.
  NemotronMultilingualModelSet staged;

  // Has three outcomes: true when loaded, false when an optional model is absent, and an error. An
  // optional model that is present but cannot be compiled or loaded fails the whole load.
  auto loadModel = [&](const std::string& stem, ModelPtr& field, const char* variable,
                       bool required) -> ASRResultOf<bool> {
    const std::string compiledName = stem + ".mlmodelc", packageName = stem + ".mlpackage";
    // Both forms are looked for because compileModelIfNeeded can start from either; absence has to
    // be told apart from its error here.
    if (!required && !itemExists(folder / compiledName) && !itemExists(folder / packageName)) return false;
    auto url = compileModelIfNeeded(folder, compiledName, packageName);
    if (!url) return fail(url.error());
    // A null `variable` means the model has no override and takes the manager's own configuration.
    const MLModelConfiguration configuration =
        variable ? computeUnitOverride(variable, mlConfiguration_, logger_) : mlConfiguration_;
    auto model = MLModel::load(*url, configuration);
    if (!model) return fail(model.error());
    field = *model;
    return true;
  };

  if (auto loaded = loadModel("encoder", staged.encoder, "VANTREL_ENCODER_CU", true); !loaded) return fail(loaded.error());
  // The encoder is required, so the pointer is set once the line above has passed.
  if (!staged.encoder->modelDescription().stateDescriptionsByName.empty()) {
    logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
  }
  // A folder may lack the decoder and the joint without an error here. Without a decoder,
  // seedForcedPrefixLocked later does nothing.
  if (auto loaded = loadModel("decoder", staged.decoder, "VANTREL_DECODER_CU", false); !loaded) return fail(loaded.error());
  if (auto loaded = loadModel("joint", staged.joint, "VANTREL_JOINT_CU", false); !loaded) return fail(loaded.error());
  {
    // Three fused models can take the inner loop, tried in order of preference:
    // decoder_joint_argmax, decoder_joint_noencproj, decoder_joint. At most one is loaded, so a
    // folder holding all three gives only the argmax model and spends no memory on the rest.
    auto loaded = loadModel("decoder_joint_argmax", staged.decoderJointArgmax, "VANTREL_DECODERJOINT_CU", false);
    if (!loaded) return fail(loaded.error());
    if (*loaded) logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
  }
  if (!staged.decoderJointArgmax) {
    auto loaded = loadModel("decoder_joint_noencproj", staged.decoderJointNoEncProj, nullptr, false);
    if (!loaded) return fail(loaded.error());
    if (*loaded) logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
  }
  if (!staged.decoderJointArgmax && !staged.decoderJointNoEncProj) {
    auto loaded = loadModel("decoder_joint", staged.decoderJoint, nullptr, false);
    if (!loaded) return fail(loaded.error());
    if (*loaded) logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
  }
  {
    // Loaded whichever fused model was found, since it scores a window of frames and not a single
    // step.
    auto loaded = loadModel("joint_noencproj_batched", staged.jointNoEncProjBatched, "VANTREL_JOINT_BATCHED_CU", false);
    if (!loaded) return fail(loaded.error());
    if (*loaded) logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
  }
  // K serves the log lines of this method; the member it starts from is not written here.
  std::int64_t K = jointNoEncProjBatchedK_;
  if (auto window = multilingual::batchWindowOf(staged.jointNoEncProjBatched.get())) {
    K = *window;
    logger_.info("Smart-spec K = " + std::to_string(K) + " (from joint_noencproj_batched encoder_proj input shape)");
  }

  // This block only reports which path is available and leaves `staged` as it is.
  const auto speculative = environmentValue("VANTREL_ENABLE_SMART_SPECULATIVE");
  if (isExplicitlyDisabled(speculative)) {
    logger_.info("Smart-spec: explicitly disabled via VANTREL_ENABLE_SMART_SPECULATIVE=" + *speculative);
  } else if (!staged.jointNoEncProjBatched) {
    const std::string line =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    // A set variable shows that somebody asked for this path, so its absence is a warning;
    // otherwise it is plain information.
    if (speculative) logger_.warning(line); else logger_.info(line);
  } else {
    logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(K) + ")");
  }

  // The tags' token ids come from the metadata, which is why the configuration is read before the
  // tokenizer.
  auto tokenizer = NemotronMultilingualTokenizer::load(folder / "tokenizer.json", config.langTagTokenIds);
  if (!tokenizer) return fail(tokenizer.error());

  staged.melExtractor = NemotronMelExtractor::make(config.melFeatures);
  staged.tokenizer = *tokenizer;
  staged.config = config;
  // Up to this call no member has changed, so every earlier error return drops `staged` and
  // nothing else. Models compiled on the way do stay in the folder. `staged` has been moved from
  // afterwards, so the lines below read the members.
  if (auto adopted = adoptLocked(std::move(staged)); !adopted) return adopted;
  // Has to follow the adoption because it runs the models and caches held in the members. Its
  // predictions' results are ignored, so a failing warm-up does not fail the load.
  warmUpLocked();
  logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
  return {};
}

// Call it after the model members and config_ are set, since all it builds is sized from them. A
// model that is absent gets empty options.
void StreamingNemotronMultilingualAsrManager::rebuildOptionsAndArrays(bool reusableStepArrays) {
  options_.encoder = makePredictionOptions(encoder_.get());
  options_.decoder = makePredictionOptions(decoder_.get());
  options_.joint = makePredictionOptions(joint_.get());
  options_.decoderJoint = makePredictionOptions(decoderJoint_.get());
  options_.decoderJointArgmax = makePredictionOptions(decoderJointArgmax_.get());
  options_.decoderJointNoEncProj = makePredictionOptions(decoderJointNoEncProj_.get());
  options_.jointNoEncProjBatched = makePredictionOptions(jointNoEncProjBatched_.get());
  // Without reusable arrays the old ones are released, so none sized for an earlier configuration
  // remains.
  if (!reusableStepArrays) {
    encoderStepBuf_.reset();
    encoderProjStepBuf_.reset();
    tokenInputBuf_.reset();
    tokenLenBuf_.reset();
    return;
  }
  // The encoder width comes from the configuration, so a failed allocation leaves null here
  // instead of an array of the former width.
  encoderStepBuf_ = zeros({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
  encoderProjStepBuf_ = zeros({1, 1, 640}, MLMultiArrayDataType::float32);
  // These shapes are the same for each configuration, so an array from before still fits and is
  // kept when the allocation fails.
  if (auto token = zeros({1, 1}, MLMultiArrayDataType::int32)) tokenInputBuf_ = token;
  if (auto length = filledInt({1}, 1)) tokenLenBuf_ = length;
}

void StreamingNemotronMultilingualAsrManager::warmUp() {
  std::lock_guard lock(mutex_);
  // There is no result to carry the refusal, so a refused call simply returns.
  if (!refuseFromCallback()) return;
  warmUpLocked();
}

// Runs the encoder and the decoding models once on placeholder inputs so that first-use costs fall
// here and not on the first audio chunk. The caller must hold the mutex. With no encoder, caches
// or decoder state it does nothing.
void StreamingNemotronMultilingualAsrManager::warmUpLocked() {
  if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
  // Every output is dropped and no input is one of the stream's own arrays, so the caches and
  // the decoder state stay exactly as they are.
  auto copy = [](const MLMultiArrayPtr& array) -> MLMultiArrayPtr {
    // Shape and type are taken from the original so the model accepts the copy. A failed
    // allocation or copy gives null, and the step that needs it is skipped.
    auto made = MLMultiArray::make(array->shape(), array->dataType());
    if (!made || !(*made)->copyElements(*array)) return nullptr;
    return *made;
  };
  {
    auto mel = zeros({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32);
    // The full window is declared valid, so the encoder sees the same sizes as with a complete
    // chunk.
    auto length = filledInt({1}, config_.totalMelFrames);
    auto prompt = filledInt({1}, currentPromptId_);
    auto channel = copy(cacheChannel_), time = copy(cacheTime_), len = copy(cacheLen_);
    if (mel && length && prompt && channel && time && len) {
      auto provider = inputsOf({{"mel", mel}, {"mel_length", length},
                                                          {"cache_channel", channel}, {"cache_time", time},
                                                          {"cache_len", len}, {"prompt_id", prompt}});
      (void)encoder_->prediction(provider);
    }
  }
  auto token = filledInt({1, 1}, config_.blankIdx);
  auto tokenLength = filledInt({1}, 1);
  auto encoderStep = zeros({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
  if (!token || !tokenLength || !encoderStep) return;
  auto h = copy(hState_), c = copy(cState_);
  if (h && c) {
    // Takes the argmax model before decoder_joint, the same preference as in loading. With
    // neither, the decoder and the joint are run one after the other.
    const MLModel* fused = decoderJointArgmax_ ? decoderJointArgmax_.get() : decoderJoint_.get();
    if (fused) {
      auto provider = inputsOf({{"token", token}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}, {"encoder", encoderStep}});
      (void)fused->prediction(provider);
    } else if (decoder_ && joint_) {
      auto provider = inputsOf({{"token", token}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}});
      (void)decoder_->prediction(provider);
      // The joint gets a placeholder and not the decoder's output, so it is warmed even if the
      // decoder's prediction failed.
      if (auto decoderStep = zeros({1, 640, 1}, MLMultiArrayDataType::float32)) {
        auto jointInputs = inputsOf({{"encoder", encoderStep}, {"decoder", decoderStep}});
        (void)joint_->prediction(jointInputs);
      }
    }
  }
  if (jointNoEncProjBatched_) {
    auto window = zeros({1, jointNoEncProjBatchedK_, 640}, MLMultiArrayDataType::float32);
    auto decoderStep = zeros({1, 640, 1}, MLMultiArrayDataType::float32);
    if (window && decoderStep) {
      auto provider = inputsOf({{"encoder_proj", window}, {"decoder", decoderStep}});
      // Serves when no output of the batched joint could be given a backing.
      static const MLPredictionOptions none;
      (void)jointNoEncProjBatched_->prediction(
          provider, options_.jointNoEncProjBatched ? *options_.jointNoEncProjBatched : none);
    }
  }
  logger_.info("Model warm-up complete");
}

// Sets the prompt for the given language, or for none, and seeds the decoder again when the forced
// prefix is on. A seeding failure is logged and the new language stays in force.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& language) {
  std::lock_guard lock(mutex_);
  if (!refuseFromCallback()) return;
  const std::int64_t id = config_.promptId(language);
  currentPromptId_ = toInt32(id);
  // Must be set before seeding, because seedForcedPrefixLocked takes the language from this member
  // and not from an argument.
  currentLanguageCode_ = language;
  logger_.info("Prompt id set to " + std::to_string(id) + " for language " + language.value_or("auto"));
  if (!useForcedPrefix_) return;
  if (auto seeded = seedForcedPrefixLocked(); !seeded) {
    logger_.error("Forced prefix seeding failed: " + seeded.error().localizedDescription());
  }
}

// Enabling seeds at once with the current language. Disabling only stops later seeding: a decoder
// state that was already seeded is not rolled back.
void StreamingNemotronMultilingualAsrManager::setUseForcedPrefix(bool enabled) {
  std::lock_guard lock(mutex_);
  if (!refuseFromCallback()) return;
  useForcedPrefix_ = enabled;
  logger_.info(enabled ? "Forced prefix enabled" : "Forced prefix disabled");
  if (!enabled) return;
  if (auto seeded = seedForcedPrefixLocked(); !seeded) {
    logger_.error("Forced prefix seeding failed: " + seeded.error().localizedDescription());
  }
}

bool StreamingNemotronMultilingualAsrManager::getUseForcedPrefix() const {
  std::lock_guard lock(mutex_);
  return useForcedPrefix_;
}

// Reports a seeding error to the caller, where setLanguage and setUseForcedPrefix can only log it.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::seedForcedPrefix() {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  return seedForcedPrefixLocked();
}

// Runs the language's tag token through the decoder once and keeps the resulting state, so
// decoding goes on as if that tag had just been emitted. It starts from the present state and not
// from a cleared one, so a second call feeds the tag again. The caller must hold the mutex.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::seedForcedPrefixLocked() {
  // Having nothing to seed counts as success: the prefix is off, no language is set, or the
  // decoder, its state or the tokenizer is missing.
  if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return {};
  const std::string& code = *currentLanguageCode_;
  const auto id = tokenizer_->langTagTokenId(code);
  // A language without a tag token leaves the decoder as it was and is not an error.
  if (!id) {
    logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping");
    return {};
  }
  auto token = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  if (!token) return fail(token.error());
  (*token)->setValue(0, static_cast<double>(*id));
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  if (!length) return fail(length.error());
  (*length)->setValue(0, 1);
  // The live state arrays are passed without copying, unlike in warm-up, because the outputs take
  // their place below.
  auto inputs = inputsOf({{"token", *token}, {"token_length", *length}, {"h_in", hState_}, {"c_in", cState_}});
  auto result = decoder_->prediction(inputs);
  if (!result) return fail(result.error());
  auto h = (*result)->featureValue("h_out"), c = (*result)->featureValue("c_out");
  // Both outputs are tested before either is stored, so the two state arrays cannot come from
  // different steps.
  if (!h || !c || !h->multiArrayValue() || !c->multiArrayValue()) {
    logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
    return {};
  }
  hState_ = h->multiArrayValue();
  cState_ = c->multiArrayValue();
  // Has to change together with the state, which now reflects this token as the last one read.
  lastToken_ = toInt32(*id);
  // A language that was detected earlier is kept; the tag fills in only when there is none yet.
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
  logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*id) + " for " + code);
  return {};
}

// Takes over models that are already loaded, so nothing is read or compiled here. Unlike
// loadModels it runs no warm-up; call warmUp afterwards if the first chunk should not bear that
// cost.
ASRResultOf<void> StreamingNemotronMultilingualAsrManager::initializeFromSharedModels(
    const SharedNemotronMultilingualModels& shared) {
  std::lock_guard lock(mutex_);
  if (auto refused = refuseFromCallback(); !refused) return fail(refused.error());
  mlConfiguration_ = shared.mlConfiguration;
  // The members are filled by position, so this order must match the declaration of
  // NemotronMultilingualModelSet. Several neighbours share one pointer type, and swapping two of
  // them would still compile.
  NemotronMultilingualModelSet models{shared.encoder,
                                      shared.decoder,
                                      shared.joint,
                                      shared.decoderJoint,
                                      shared.decoderJointArgmax,
                                      shared.decoderJointNoEncProj,
                                      shared.jointNoEncProjBatched,
                                      NemotronMelExtractor::make(shared.config.melFeatures),
                                      shared.tokenizer,
                                      shared.config};
  if (auto adopted = adoptLocked(std::move(models)); !adopted) return adopted;
  logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
               "ms chunks).");
  return {};
}

}  // namespace vantrel
