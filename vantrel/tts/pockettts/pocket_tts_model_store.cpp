/*
 * Fetches, loads and checks the models, constants and voices of one language, and hands them out
 * through getters that fail until loading is done. loadIfNeeded() takes one of two paths by
 * placement: four separate models, or one state model file opened for two functions plus the Mimi
 * decoder. Each path builds a local Contents, which is published in one step at the end. The Mimi
 * encoder and the voice cache live outside Contents; the encoder has its own load call, which must
 * come before cloning. The mutex guards all of this shared state.
 */
#include "vantrel/tts/pockettts/pocket_tts_model_store.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/tts/pockettts/pocket_tts_constants.h"
#include "vantrel/tts/pockettts/pocket_tts_constants_loader.h"
#include "vantrel/tts/pockettts/pocket_tts_resource_downloader.h"
#include "vantrel/tts/pockettts/pocket_tts_voice_cloner.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::fail;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using SteadyClock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort the result; 1.234 s elapsed
// gives "1.23".
std::string seconds(SteadyClock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(SteadyClock::now() - start).count());
  return text;
}

// Wraps the platform's error in PocketTtsFailure so that callers can pass it on directly. A
// function name selects one function of a model file that holds several.
PocketTtsResult<PocketTtsModelStore::ModelPtr> loadModel(const fs::path& file, MLComputeUnits units,
                                                         std::optional<std::string> functionName = std::nullopt) {
  MLModelConfiguration configuration;
  configuration.computeUnits = units;
  configuration.functionName = std::move(functionName);
  auto model = MLModel::load(file, configuration);
  if (!model) return fail(PocketTtsFailure(model.error()));
  return std::move(model).value();
}

PocketTtsFailure notLoaded(const std::string& what) { return PocketTTSError::modelNotFound(what); }

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement)
    : directory_(std::move(directory)), language_(language), precision_(precision), placement_(placement) {}

bool PocketTtsModelStore::isLoaded() const {
  std::lock_guard lock(mutex_);
  return loaded_.has_value();
}

// Returns a copy, so a caller can go on using the model pointers after the lock is released.
// Before loading it is an empty Contents, which is why the getters below test for null.
PocketTtsModelStore::Contents PocketTtsModelStore::contents() const {
  std::lock_guard lock(mutex_);
  return loaded_.value_or(Contents{});
}

// The lock is held through download and load, so a second caller waits and then finds the work
// done; the getters wait as well. Any failure returns before loaded_ is set, so the next call
// tries again from the start.
PocketTtsResult<void> PocketTtsModelStore::loadIfNeeded() {
  std::lock_guard lock(mutex_);
  if (loaded_) return {};
  auto root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_);
  if (!root) return fail(root.error());
  logger_.info(std::string("Loading PocketTTS CoreML models (language=") + rawValue(language_) +
               ", precision=" + caseName(precision_) + ")...");
  auto contents = placement_ == PocketTtsModelPlacement::aneState ? loadStateModels(*root) : load(*root);
  if (!contents) return fail(contents.error());
  auto bundle = PocketTtsConstantsLoader::load(*root);
  if (!bundle) return fail(bundle.error());
  contents->constantsBundle = std::make_shared<const PocketTtsConstantsBundle>(std::move(bundle).value());
  contents->languageRootDirectory = *root;
  logger_.info("PocketTTS constants loaded");
  // Set last, so no reader can see models without their constants and root directory.
  loaded_ = std::move(contents).value();
  return {};
}

// Loads the four-model pipeline for the placements other than aneState. Nothing is stored in the
// object here; an error simply drops what was loaded so far.
PocketTtsResult<PocketTtsModelStore::Contents> PocketTtsModelStore::load(const fs::path& root) const {
  const bool ane = placement_ == PocketTtsModelPlacement::ane;
  struct Entry {
    std::string file;
    MLComputeUnits units;
  };
  // The order is fixed by the indexes used below: 0 conditioning, 1 flow-LM step, 2 flow decoder,
  // 3 Mimi decoder. With the ane placement, the step model is the one restricted to CPU and Neural
  // Engine, and precision_ plays no part in choosing its file.
  const Entry entries[] = {
      {ane ? ModelNames::PocketTTS::condPrefillAneFile : ModelNames::PocketTTS::condPrefillFile, MLComputeUnits::all},
      {ane ? std::string(ModelNames::PocketTTS::flowlmStepAneFile) : ModelNames::PocketTTS::stepModelFile(precision_),
       ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all},
      {ModelNames::PocketTTS::flowDecoderFusedFile, MLComputeUnits::all},
      {ModelNames::PocketTTS::mimiDecoderFile, MLComputeUnits::cpuOnly},
  };
  const auto start = SteadyClock::now();
  ModelPtr models[4];
  for (int i = 0; i < 4; ++i) {
    auto model = loadModel(root / entries[i].file, entries[i].units);
    if (!model) return fail(model.error());
    models[i] = std::move(model).value();
    logger_.info("Loaded " + entries[i].file + " (computeUnits=" + std::to_string(static_cast<int>(entries[i].units)) +
                 ")");
  }
  Contents contents;
  // One model serves both conditioning roles, so it is loaded once and its layer keys are copied
  // to the prefill keys further down.
  contents.condStepModel = models[0];
  contents.condPrefillModel = models[0];
  contents.flowlmStepModel = models[1];
  contents.flowDecoderModel = models[2];
  contents.mimiDecoderModel = models[3];
  const int layers = transformerLayerCount(language_);
  if (ane) {
    // Fixed names are not compared with the model's outputs here. The flag asks for the hidden
    // state and end-of-speech outputs, which the step model has to supply and the conditioning
    // model does not.
    contents.condLayerKeys = PocketTtsLayerKeys::fixedNames(layers, false);
    contents.flowlmLayerKeys = PocketTtsLayerKeys::fixedNames(layers, true);
  } else {
    auto cond = PocketTtsLayerKeys::discover(models[0]->modelDescription(), false, layers, "cond_prefill");
    if (!cond) return fail(PocketTtsFailure(cond.error()));
    contents.condLayerKeys = *cond;
    auto step = PocketTtsLayerKeys::discover(models[1]->modelDescription(), true, layers, "flowlm_step");
    if (!step) return fail(PocketTtsFailure(step.error()));
    contents.flowlmLayerKeys = *step;
  }
  contents.condPrefillLayerKeys = contents.condLayerKeys;
  // Checks the inputs at load time, so a mismatched file fails here with a named problem and not
  // in the middle of a synthesis.
  if (auto problem = contractProblem(*models[0], *models[1], *models[2], *models[3], layers, ane)) {
    return fail(PocketTtsFailure(PocketTTSError::corruptedModel(*problem)));
  }
  auto mimi = PocketTtsMimiKeys::discover(models[3]->modelDescription());
  if (!mimi) return fail(PocketTtsFailure(mimi.error()));
  contents.mimiDecoderKeysCache = *mimi;
  logger_.info("All PocketTTS models loaded in " + seconds(start) + "s");
  return contents;
}

// Returns the first mismatch as text, or nothing when all the checked inputs fit. It reads the
// model descriptions and runs no model.
std::optional<std::string> PocketTtsModelStore::contractProblem(const MLModel& cond, const MLModel& step,
                                                                const MLModel& flowDecoder, const MLModel& mimi,
                                                                int layers, bool ane) {
  namespace C = ModelContract;
  namespace P = PocketTtsConstants;
  const std::string condName = ane ? ModelNames::PocketTTS::condPrefillAne : ModelNames::PocketTTS::condPrefill;
  const std::string stepName = ane ? ModelNames::PocketTTS::flowlmStepAne : ModelNames::PocketTTS::flowlmStep;
  // The conditioning length is left open with C::any, while the batch and embedding sizes must
  // match. bos_emb is required of the step model except in the ane build.
  auto problem = C::firstProblem({
      C::arrayInputProblem(cond, condName, "conditioning", {1, C::any, P::embeddingDim}),
      C::arrayInputProblem(step, stepName, "sequence", {1, 1, P::latentDim}),
      ane ? std::nullopt : C::declaredInputProblem(step, stepName, "bos_emb"),
      C::arrayInputProblem(flowDecoder, ModelNames::PocketTTS::flowDecoderFused, "transformer_out", {1, P::transformerDim}),
      C::arrayInputProblem(flowDecoder, ModelNames::PocketTTS::flowDecoderFused, "latent_init", {1, P::latentDim}),
      C::arrayInputProblem(mimi, ModelNames::PocketTTS::mimiDecoder, "latent", {1, P::latentDim}),
  });
  // Every layer's cache goes in under its own names; the outputs are found by their shapes.
  for (int i = 0; i < layers && !problem; ++i) {
    // For layer 0 this asks for cache0 and position0, or with ane for k_cache0, v_cache0 and
    // position0, in both models.
    const std::string layer = std::to_string(i);
    for (const auto* model : {&cond, &step}) {
      const std::string& name = model == &cond ? condName : stepName;
      problem = C::firstProblem({
          ane ? C::declaredInputProblem(*model, name, "k_cache" + layer) : C::declaredInputProblem(*model, name, "cache" + layer),
          ane ? C::declaredInputProblem(*model, name, "v_cache" + layer) : std::nullopt,
          C::declaredInputProblem(*model, name, "position" + layer),
      });
      // Without this break, a clean step model would overwrite the problem just found in the
      // conditioning model with an empty result.
      if (problem) break;
    }
  }
  return problem;
}

// Both functions come from the same file, so they share one name in the messages. Prefill takes a
// fixed chunk size here, unlike the open length in contractProblem(), and valid_len is a separate
// input of one element.
std::optional<std::string> PocketTtsModelStore::stateContractProblem(const MLModel& prefill, const MLModel& generate) {
  namespace C = ModelContract;
  namespace P = PocketTtsConstants;
  const std::string name = ModelNames::PocketTTS::stateModel;
  return C::firstProblem({
      C::arrayInputProblem(prefill, name, "conditioning", {1, P::prefillChunkSize, P::embeddingDim}),
      C::arrayInputProblem(prefill, name, "valid_len", {1}),
      C::arrayInputProblem(prefill, name, "position", {1}),
      C::arrayInputProblem(generate, name, "sequence", {1, 1, P::latentDim}),
      C::arrayInputProblem(generate, name, "latent_init", {1, P::latentDim}),
      C::arrayInputProblem(generate, name, "position", {1}),
      C::outputProblem(generate, name, "latent_final"),
      C::outputProblem(generate, name, "is_eos"),
  });
}

// Loads the aneState pipeline. The conditioning, step and flow decoder pointers stay null, so
// their getters go on failing after a successful load; callers have to use stateModelsStore
// instead.
PocketTtsResult<PocketTtsModelStore::Contents> PocketTtsModelStore::loadStateModels(const fs::path& root) const {
  const auto start = SteadyClock::now();
  const auto file = root / ModelNames::PocketTTS::stateModelFile;
  // The same file is loaded twice, once for each function, which gives two model objects.
  auto prefill = loadModel(file, MLComputeUnits::cpuAndNeuralEngine, ModelNames::PocketTTS::StateFunction::prefill);
  if (!prefill) return fail(prefill.error());
  auto generate = loadModel(file, MLComputeUnits::cpuAndNeuralEngine, ModelNames::PocketTTS::StateFunction::generate);
  if (!generate) return fail(generate.error());
  // Checked before the Mimi decoder is loaded, so a bad state model fails without that extra work.
  if (auto problem = stateContractProblem(**prefill, **generate)) {
    return fail(PocketTtsFailure(PocketTTSError::corruptedModel(*problem)));
  }
  Contents contents;
  contents.stateModelsStore = PocketTtsStateModels{*prefill, *generate};
  logger_.info(std::string("Loaded ") + ModelNames::PocketTTS::stateModelFile +
               " (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)");
  auto mimi = loadModel(root / ModelNames::PocketTTS::mimiDecoderFile, MLComputeUnits::cpuOnly);
  if (!mimi) return fail(mimi.error());
  contents.mimiDecoderModel = *mimi;
  auto keys = PocketTtsMimiKeys::discover((*mimi)->modelDescription());
  if (!keys) return fail(PocketTtsFailure(keys.error()));
  contents.mimiDecoderKeysCache = *keys;
  logger_.info(std::string("Loaded ") + ModelNames::PocketTTS::mimiDecoderFile + " (computeUnits=cpuOnly)");
  logger_.info("PocketTTS state-pipeline models loaded in " + seconds(start) + "s");
  return contents;
}

// This getter and the four after it return a shared pointer taken from a copy of the contents, and
// turn a null one into a modelNotFound error.
PocketTtsResult<PocketTtsModelStore::ModelPtr> PocketTtsModelStore::condStep() const {
  auto model = contents().condStepModel;
  if (!model) return fail(notLoaded("PocketTTS cond_step model not loaded"));
  return model;
}
PocketTtsResult<PocketTtsModelStore::ModelPtr> PocketTtsModelStore::condPrefill() const {
  auto model = contents().condPrefillModel;
  if (!model) return fail(notLoaded("PocketTTS cond_prefill model not loaded"));
  return model;
}
PocketTtsResult<PocketTtsModelStore::ModelPtr> PocketTtsModelStore::flowlmStep() const {
  auto model = contents().flowlmStepModel;
  if (!model) return fail(notLoaded("PocketTTS flowlm_step model not loaded"));
  return model;
}
PocketTtsResult<PocketTtsModelStore::ModelPtr> PocketTtsModelStore::flowDecoder() const {
  auto model = contents().flowDecoderModel;
  if (!model) return fail(notLoaded("PocketTTS flow_decoder model not loaded"));
  return model;
}
PocketTtsResult<PocketTtsModelStore::ModelPtr> PocketTtsModelStore::mimiDecoder() const {
  auto model = contents().mimiDecoderModel;
  if (!model) return fail(notLoaded("PocketTTS mimi_decoder model not loaded"));
  return model;
}
// Reads its own member and not Contents, because the encoder is loaded separately and may be
// present when the other models are not.
PocketTtsResult<PocketTtsModelStore::ModelPtr> PocketTtsModelStore::mimiEncoder() const {
  std::lock_guard lock(mutex_);
  if (!mimiEncoderModel_) return fail(notLoaded("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."));
  return mimiEncoderModel_;
}
// False before loading, and also with the aneState placement, which has no separate conditioning
// model.
bool PocketTtsModelStore::hasCondPrefill() const { return contents().condPrefillModel != nullptr; }

PocketTtsResult<std::shared_ptr<const PocketTtsConstantsBundle>> PocketTtsModelStore::constants() const {
  auto bundle = contents().constantsBundle;
  if (!bundle) return fail(notLoaded("PocketTTS constants not loaded"));
  return bundle;
}

PocketTtsResult<fs::path> PocketTtsModelStore::repositoryDirectory() const {
  auto root = contents().languageRootDirectory;
  if (!root) return fail(notLoaded("PocketTTS repository not loaded"));
  return *root;
}

// The lock is held while the voice is fetched, so two callers asking for the same name cause one
// fetch. A failure is not cached, so a later call tries again.
PocketTtsResult<PocketTtsVoiceData> PocketTtsModelStore::voiceData(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (auto cached = voiceCache_.find(name); cached != voiceCache_.end()) return cached->second;
  // A voice is fetched relative to the language root, which is known once loadIfNeeded() has
  // succeeded.
  if (!loaded_ || !loaded_->languageRootDirectory) return fail(notLoaded("PocketTTS repository not loaded"));
  auto voice = PocketTtsResourceDownloader::ensureVoice(name, language_, *loaded_->languageRootDirectory);
  if (!voice) return fail(voice.error());
  voiceCache_[name] = *voice;
  return voice;
}

// Starts from the configured directory and not from the loaded language root, so it works without
// loadIfNeeded(). After a failure the encoder stays unset and the next call repeats the attempt.
PocketTtsResult<void> PocketTtsModelStore::loadMimiEncoderIfNeeded() {
  std::lock_guard lock(mutex_);
  if (mimiEncoderModel_) return {};
  auto file = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
  if (!file) return fail(file.error());
  logger_.info("Loading Mimi encoder for voice cloning...");
  const auto start = SteadyClock::now();
  auto model = loadModel(*file, MLComputeUnits::cpuAndGPU);
  if (!model) return fail(model.error());
  mimiEncoderModel_ = *model;
  logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
  return {};
}

// Tells whether the encoder file is on disk, not whether it is loaded. Until loadIfNeeded() has
// succeeded there is no root to look under, so the answer is false.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
  auto root = contents().languageRootDirectory;
  if (!root) return false;
  std::error_code error;
  // The encoder is looked for two levels above the language root: for a/b/c it is expected
  // directly in a. The error_code overload gives false and does not throw when the path cannot be
  // examined.
  return fs::exists(root->parent_path().parent_path() / ModelNames::PocketTTS::mimiEncoderFile, error);
}

// Does not load the encoder itself: without an earlier loadMimiEncoderIfNeeded() it returns the
// error from mimiEncoder().
PocketTtsResult<PocketTtsVoiceData> PocketTtsModelStore::cloneVoiceFromFile(const fs::path& audioFile) const {
  std::lock_guard lock(mutex_);
  auto encoder = mimiEncoder();
  if (!encoder) return fail(encoder.error());
  return PocketTtsVoiceCloner::cloneVoiceFromFile(audioFile, **encoder);
}

// Has the same precondition as the file variant; the samples go to the cloner as given, with no
// check of length or range here.
PocketTtsResult<PocketTtsVoiceData> PocketTtsModelStore::cloneVoiceFromSamples(const std::vector<float>& samples) const {
  std::lock_guard lock(mutex_);
  auto encoder = mimiEncoder();
  if (!encoder) return fail(encoder.error());
  return PocketTtsVoiceCloner::cloneVoice(samples, **encoder);
}

}  // namespace vantrel
