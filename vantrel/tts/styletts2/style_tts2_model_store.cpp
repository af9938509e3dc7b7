/*
 * Loads the engine's CoreML models, checks them and hands them out. loadIfNeeded() fills one slot
 * per default model as an all-or-nothing set and has to come before the accessors. Longer inputs
 * need BERT and sampler models of a larger token length; these are obtained on first use and
 * cached by bucket size. One mutex guards the slots, the caches and the folder, and it is released
 * while files are being fetched.
 */
#include "vantrel/tts/styletts2/style_tts2_model_store.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "vantrel/shared/models/model_contract.h"
#include "vantrel/tts/styletts2/style_tts2_resource_downloader.h"

namespace vantrel {

using platform::fail;
namespace fs = std::filesystem;

namespace {

// A row's position in the table below is its slot number, so a row and its Slot enumerator must
// move together.
struct DefaultModel {
  const char* file;
  platform::ml::MLComputeUnits units;
};

// In load order, by slot.
constexpr DefaultModel kDefaultModels[] = {
    {"text_encoder_fp16.mlmodelc", platform::ml::MLComputeUnits::cpuOnly},
    {"bert_fp16.mlmodelc", platform::ml::MLComputeUnits::all},
    {"ref_encoder_fp16.mlmodelc", platform::ml::MLComputeUnits::cpuAndGPU},
    {"fused_diffusion_sampler_fp16.mlmodelc", platform::ml::MLComputeUnits::all},
    {"duration_predictor_fp16.mlmodelc", platform::ml::MLComputeUnits::cpuOnly},
    {"fused_f0n_har_source.mlmodelc", platform::ml::MLComputeUnits::cpuOnly},
    {"decoder_pre_fp16.mlmodelc", platform::ml::MLComputeUnits::cpuAndNeuralEngine},
    {"decoder_upsample_fp16.mlmodelc", platform::ml::MLComputeUnits::cpuOnly},
};

}  // namespace

// Returns the first mismatch between a model and the arrays the engine feeds it, or nullopt when
// everything fits, so that a wrong model fails at load and not in the middle of a synthesis.
// C::any marks an axis whose length is left open.
std::optional<std::string> StyleTTS2ModelStore::contractProblem(const platform::ml::MLModel& model,
                                                                const std::string& file) {
  namespace C = ModelContract;
  namespace Constants = StyleTTS2Constants;
  // The part before the first dot names the model in messages: "bert_fp16.mlmodelc" gives
  // "bert_fp16".
  const std::string name = file.substr(0, file.find('.'));
  // Tests the start of the name only, so a suffix such as "_fp16" may follow the stem. No stem
  // used below is the start of another, so the order of the branches does not matter.
  auto is = [&file](const char* stem) { return file.rfind(stem, 0) == 0; };
  if (is("text_encoder")) {
    return C::firstProblem({C::arrayInputProblem(model, name, "tokens", {1, C::any}),
                            C::arrayInputProblem(model, name, "input_lengths", {1}),
                            C::arrayInputProblem(model, name, "text_mask", {1, C::any}),
                            C::outputCountProblem(model, name, 1)});
  }
  if (is("bert")) {
    return C::firstProblem({C::arrayInputProblem(model, name, "tokens", {1, C::any}),
                            C::arrayInputProblem(model, name, "attention_mask", {1, C::any}),
                            C::outputCountProblem(model, name, 2)});
  }
  if (is("ref_encoder")) {
    return C::firstProblem({C::arrayInputProblem(model, name, "mel", {1, 1, Constants::nMels, C::any}),
                            C::outputCountProblem(model, name, 1)});
  }
  // The sampler takes noise of the full style width, 256, while the models after it take style
  // inputs of 128.
  if (is("fused_diffusion_sampler")) {
    return C::firstProblem({C::arrayInputProblem(model, name, "noise_init", {1, 1, Constants::styleDim}),
                            C::arrayInputProblem(model, name, "noises_aux", {4, 1, 1, Constants::styleDim}),
                            C::arrayInputProblem(model, name, "embedding", {1, C::any, C::any}),
                            C::arrayInputProblem(model, name, "features", {1, C::any}),
                            C::outputCountProblem(model, name, 1)});
  }
  if (is("duration_predictor")) {
    return C::firstProblem({C::arrayInputProblem(model, name, "d_en", {1, C::any, C::any}),
                            C::arrayInputProblem(model, name, "s", {1, Constants::halfStyleDim}),
                            C::arrayInputProblem(model, name, "text_mask", {1, C::any}),
                            C::outputCountProblem(model, name, 2)});
  }
  if (is("fused_f0n_har_source")) {
    return C::firstProblem({C::arrayInputProblem(model, name, "en", {1, C::any, C::any}),
                            C::arrayInputProblem(model, name, "s", {1, Constants::halfStyleDim}),
                            C::outputCountProblem(model, name, 3)});
  }
  if (is("decoder_pre")) {
    return C::firstProblem({C::arrayInputProblem(model, name, "asr", {1, C::any, C::any}),
                            C::arrayInputProblem(model, name, "f0_pred", {1, C::any}),
                            C::arrayInputProblem(model, name, "n_pred", {1, C::any}),
                            C::arrayInputProblem(model, name, "ref", {1, Constants::halfStyleDim}),
                            C::outputCountProblem(model, name, 1)});
  }
  if (is("decoder_upsample")) {
    return C::firstProblem({C::arrayInputProblem(model, name, "x_pre", {1, C::any, C::any}),
                            C::arrayInputProblem(model, name, "ref", {1, Constants::halfStyleDim}),
                            C::arrayInputProblem(model, name, "har_source", {1, 1, C::any}),
                            C::outputCountProblem(model, name, 1)});
  }
  // A name with no known stem passes without a check, so a new kind of model needs its own branch
  // to get one.
  return std::nullopt;
}

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, Units computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

// Has three ways to fail: a missing file is modelFileNotFound, while a file that does not load and
// one that breaks the contract are both corruptedModel and differ in the detail text. It does not
// store the model; the caller does that under the lock.
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::loadModel(const fs::path& folder,
                                                                           const std::string& file, Units units) const {
  const fs::path path = folder / file;
  std::error_code ec;
  // The error_code overload does not throw, and a path that cannot be examined counts as missing.
  if (!fs::exists(path, ec)) return fail(StyleTTS2Error::modelFileNotFound(file));
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  auto model = platform::ml::MLModel::load(path, configuration);
  if (!model) return fail(StyleTTS2Error::corruptedModel(file, model.error().description));
  if (auto problem = contractProblem(**model, file)) return fail(StyleTTS2Error::corruptedModel(file, *problem));
  logger_.info("Loaded " + file);
  return std::move(*model);
}

StyleTTS2Result<void> StyleTTS2ModelStore::loadIfNeeded() {
  {
    std::lock_guard lock(mutex_);
    // One slot answers for all, because the set is stored in a single locked step and unload()
    // clears every slot together.
    if (models_[textEncoderSlot]) return {};
  }
  // Runs without the lock, so that other callers of the store do not wait while the files are made
  // ready.
  auto folder = StyleTTS2ResourceDownloader::ensureModels(directory_);
  if (!folder) return fail(folder.error());
  // Held through the loads as well: an accessor called meanwhile waits, and then finds the
  // complete set or, after a failure, the slots as they were.
  std::lock_guard lock(mutex_);
  repoDirectory_ = *folder;
  logger_.info("Loading StyleTTS2 CoreML models from " + folder->string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  // The set counts as loaded only when every model loaded: a failure keeps none of them, so
  // that the next call tries again instead of reporting a half-loaded store as ready.
  Model loaded[slotCount];
  // The index serves both as table row and as slot number, so the table needs a row for every
  // slot.
  for (int i = 0; i < slotCount; ++i) {
    auto model = loadModel(*folder, kDefaultModels[i].file, unitsFor(kDefaultModels[i].units));
    if (!model) return fail(model.error());
    loaded[i] = std::move(*model);
  }
  for (int i = 0; i < slotCount; ++i) models_[i] = std::move(loaded[i]);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  logger_.info(std::string("StyleTTS2 default models loaded in ") + seconds + "s");
  return {};
}

// Copies the handle under the lock. Fails with notInitialized before the set is loaded and after
// unload().
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::slot(Slot which) {
  std::lock_guard lock(mutex_);
  if (!models_[which]) return fail(StyleTTS2Error::notInitialized());
  return models_[which];
}

StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::textEncoder() { return slot(textEncoderSlot); }
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::bert() { return slot(bertSlot); }
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::refEncoder() { return slot(refEncoderSlot); }
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::fusedDiffusionSampler() { return slot(samplerSlot); }
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::durationPredictor() { return slot(durationSlot); }
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::fusedF0nHarSource() { return slot(f0nSlot); }
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::decoderPre() { return slot(decoderPreSlot); }
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::decoderUpsample() {
  return slot(decoderUpsampleSlot);
}

// Finds the smallest bucket that holds the count: 64 gives 64, 65 gives 128, 256 gives 256, and
// 257 fails with noBucketAvailable.
platform::Result<int, StyleTTS2Error> StyleTTS2ModelStore::bucket(int64_t tokenCount) {
  for (int size : StyleTTS2Constants::tokenBuckets()) {
    if (size >= tokenCount) return size;
  }
  return fail(StyleTTS2Error::noBucketAvailable(tokenCount));
}

StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::bertModel(int64_t tokenCount) {
  return bucketModel(tokenCount, true);
}

StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::samplerModel(int64_t tokenCount) {
  return bucketModel(tokenCount, false);
}

// Chooses by token count: 57 takes the default slot, 58 the bucket of 64, and 130 and 200 share
// the bucket of 256. The lock is taken twice, for the lookup and for the load, and is let go
// between them while the files are fetched.
StyleTTS2Result<StyleTTS2ModelStore::Model> StyleTTS2ModelStore::bucketModel(int64_t tokenCount, bool bert) {
  if (tokenCount <= StyleTTS2Constants::defaultTokenLength) return slot(bert ? bertSlot : samplerSlot);
  auto size = bucket(tokenCount);
  if (!size) return fail(size.error());
  fs::path folder;
  {
    std::lock_guard lock(mutex_);
    auto& models = bert ? bucketBertModels_ : bucketSamplerModels_;
    // Keyed by bucket size and not by token count, with separate maps for the two kinds, so asking
    // for BERT does not load the sampler of that size.
    if (auto found = models.find(*size); found != models.end()) return found->second;
    // The folder is known only once loadIfNeeded() has resolved it; without it there is nowhere to
    // put or find the bucket's files.
    if (!repoDirectory_) return fail(StyleTTS2Error::notInitialized());
    folder = *repoDirectory_;
  }
  if (auto fetched = StyleTTS2ResourceDownloader::ensureBucket(*size, folder); !fetched) return fail(fetched.error());
  const auto files = StyleTTS2ResourceDownloader::bucketFiles(*size);
  // Protects the indexing below, which relies on the order of the pair: BERT first, sampler
  // second.
  if (files.size() != 2) return fail(StyleTTS2Error::noBucketAvailable(tokenCount));
  std::lock_guard lock(mutex_);
  auto model = loadModel(folder, files[bert ? 0 : 1], unitsFor(Units::all));
  if (!model) return fail(model.error());
  (bert ? bucketBertModels_ : bucketSamplerModels_)[*size] = *model;
  // The cache holds its own copy of the handle by now, so this one can be moved out.
  return std::move(*model);
}

// Answers from the moment loadIfNeeded() has resolved the folder, even if a model then fails to
// load.
StyleTTS2Result<fs::path> StyleTTS2ModelStore::modelDirectory() {
  std::lock_guard lock(mutex_);
  if (!repoDirectory_) return fail(StyleTTS2Error::notInitialized());
  return *repoDirectory_;
}

// Emptying the text encoder slot is what makes the next loadIfNeeded() load the set again; bucket
// models come back one by one as they are asked for.
void StyleTTS2ModelStore::unload() {
  std::lock_guard lock(mutex_);
  for (auto& model : models_) model.reset();
  bucketBertModels_.clear();
  bucketSamplerModels_.clear();
}

}  // namespace vantrel
