/*
 * Fetches, checks and holds the Core ML models of Supertonic-3 and hands them out on request.
 * loadModels must succeed first: it settles the asset folder, reads the optional config and loads
 * the fixed set of models. The vector estimator comes in one of several kinds; the bucketed kind
 * is loaded per latent length when first asked for, the others along with the rest. One mutex
 * guards all the mutable state, and the accessors return notInitialized while a model is absent.
 */
#include "vantrel/tts/supertonic3/supertonic3_model_store.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/tts/supertonic3/supertonic3_resource_downloader.h"

namespace vantrel {

using platform::fail;
namespace fs = std::filesystem;

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, Units computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

// Compares a loaded model's inputs and outputs with what the engine will feed and read, and
// returns the first mismatch as text. Nullopt means that the model fits, or that the file name
// matches none of the cases.
std::optional<std::string> Supertonic3ModelStore::contractProblem(const platform::ml::MLModel& model,
                                                                  const std::string& file) {
  namespace C = ModelContract;
  namespace N = ModelNames::Supertonic3;
  // The stem drops folders and extension, so problems name the model alone.
  const std::string name = fs::path(file).stem().string();
  if (file == N::durationPredictorFile) {
    return C::firstProblem({C::arrayInputProblem(model, name, "text_ids", {1, C::any}),
                            C::arrayInputProblem(model, name, "text_mask", {1, 1, C::any}),
                            C::declaredInputProblem(model, name, "style_dp"), C::outputProblem(model, name, "duration")});
  }
  if (file == N::textEncoderFile) {
    return C::firstProblem({C::arrayInputProblem(model, name, "text_ids", {1, C::any}),
                            C::arrayInputProblem(model, name, "text_mask", {1, 1, C::any}),
                            C::declaredInputProblem(model, name, "style_ttl"), C::outputProblem(model, name, "text_emb")});
  }
  if (file == N::vocoderFile) {
    return C::firstProblem({C::arrayInputProblem(model, name, "latent", {1, C::any, C::any}),
                            C::outputProblem(model, name, "wav")});
  }
  // A substring test, unlike the exact matches above, because estimator paths vary with
  // quantization and bucket length.
  if (file.find(N::vectorEstimator) != std::string::npos) {
    return C::firstProblem({C::arrayInputProblem(model, name, "noisy_latent", {1, C::any, C::any}),
                            C::declaredInputProblem(model, name, "text_emb"),
                            C::declaredInputProblem(model, name, "style_ttl"),
                            C::arrayInputProblem(model, name, "latent_mask", {1, 1, C::any}),
                            C::arrayInputProblem(model, name, "text_mask", {1, 1, C::any}),
                            C::arrayInputProblem(model, name, "current_step", {1}),
                            C::arrayInputProblem(model, name, "total_step", {1}),
                            C::outputProblem(model, name, "denoised_latent")});
  }
  return std::nullopt;
}

// A missing file gives modelFileNotFound; a file that does not load, or loads with the wrong
// inputs or outputs, gives corruptedModel. Checking the contract here makes a mismatched model
// fail at load time instead of in the middle of a synthesis.
Supertonic3Result<Supertonic3ModelStore::Model> Supertonic3ModelStore::loadModel(
    const fs::path& directory, const std::string& name, const platform::ml::MLModelConfiguration& configuration) const {
  const fs::path path = directory / name;
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined is reported as not
  // found.
  if (!fs::exists(path, ec)) return fail(Supertonic3Error::modelFileNotFound(name));
  auto model = platform::ml::MLModel::load(path, configuration);
  if (!model) return fail(Supertonic3Error::corruptedModel(name, model.error().description));
  if (auto problem = contractProblem(**model, name)) return fail(Supertonic3Error::corruptedModel(name, *problem));
  logger_.info("Loaded " + name);
  return std::move(*model);
}

Supertonic3Result<void> Supertonic3ModelStore::loadModels() {
  {
    std::lock_guard lock(mutex_);
    // The text encoder stands for the whole set, since it is assigned and reset together with the
    // other models under the lock.
    if (textEncoder_) return {};
  }
  // Runs without the lock, so the accessors are not held up while assets are being fetched.
  auto folder = Supertonic3ResourceDownloader::ensureAssets(directory_, veOption_.variantTag());
  if (!folder) return fail(folder.error());
  std::lock_guard lock(mutex_);
  // Set before any model loads, because bucket loads and the indexer path depend on it. It stays
  // set if a load below fails.
  repoDirectory_ = *folder;
  const fs::path configFile = *folder / ModelNames::Supertonic3::configFile;
  std::error_code ec;
  // The config is optional: a missing file silently keeps the current values, and an unreadable or
  // undecodable one keeps them with a warning. Neither stops the models from loading.
  if (fs::exists(configFile, ec)) {
    auto bytes = platform::fs::AtomicFile::read(configFile);
    std::string why;
    std::optional<Supertonic3Config> decoded;
    if (bytes) decoded = Supertonic3Config::decode(*bytes, &why);
    else why = bytes.error().description();
    if (decoded) {
      config_ = *decoded;
    } else {
      logger_.warning("Failed to decode tts.json (" + why + "); using compile-time defaults");
    }
  }
  logger_.info("Loading Supertonic-3 CoreML models from " + folder->string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  const bool cpuOnly = computeUnits_ == Units::cpuOnly;
  // The models count as loaded only together: a failure keeps none of them, so that the next
  // call tries again instead of taking a half-loaded store for a loaded one.
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits_;
  Model loaded[3];
  const char* const names[] = {ModelNames::Supertonic3::textEncoderFile, ModelNames::Supertonic3::durationPredictorFile,
                               ModelNames::Supertonic3::vocoderFile};
  for (int i = 0; i < 3; ++i) {
    auto model = loadModel(*folder, names[i], configuration);
    if (!model) return fail(model.error());
    loaded[i] = std::move(*model);
  }
  Model estimatorModel;
  // Bucketed estimators are skipped here because the bucket depends on a latent length not known
  // yet; vectorEstimator loads them.
  if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
    platform::ml::MLModelConfiguration estimator;
    std::string name;
    if (veOption_.kind == Supertonic3VectorEstimator::Kind::dynamic) {
      // The dynamic estimator runs on CPU and GPU even when all units or the Neural Engine were
      // requested; only a CPU-only request is kept as it is.
      estimator.computeUnits = cpuOnly ? Units::cpuOnly : Units::cpuAndGPU;
      name = ModelNames::Supertonic3::vectorEstimatorPath(Supertonic3Quantizations::rawValue(veOption_.quantization),
                                                          std::nullopt);
    } else {
      estimator.computeUnits = computeUnits_;
      name = ModelNames::Supertonic3::vectorEstimatorFile;
    }
    auto model = loadModel(*folder, name, estimator);
    if (!model) return fail(model.error());
    estimatorModel = std::move(*model);
  }
  // Members are touched only once every load has succeeded, which is what lets the check at the
  // top trust a single pointer.
  textEncoder_ = std::move(loaded[0]);
  durationPredictor_ = std::move(loaded[1]);
  vocoder_ = std::move(loaded[2]);
  vectorEstimator_ = std::move(estimatorModel);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  logger_.info(std::string("Supertonic-3 models loaded in ") + seconds + "s");
  return {};
}

// Takes no lock itself: the accessors below call it with mutex_ already held, and locking again
// would deadlock, as std::mutex is not recursive.
Supertonic3Result<Supertonic3ModelStore::Model> Supertonic3ModelStore::require(const Model& model) {
  if (!model) return fail(Supertonic3Error::notInitialized());
  return model;
}

Supertonic3Result<Supertonic3ModelStore::Model> Supertonic3ModelStore::textEncoder() {
  std::lock_guard lock(mutex_);
  return require(textEncoder_);
}

Supertonic3Result<Supertonic3ModelStore::Model> Supertonic3ModelStore::durationPredictor() {
  std::lock_guard lock(mutex_);
  return require(durationPredictor_);
}

Supertonic3Result<Supertonic3ModelStore::Model> Supertonic3ModelStore::vocoder() {
  std::lock_guard lock(mutex_);
  return require(vocoder_);
}

// Returns the model together with the latent length it has to be run at. Bucketed models take
// fixed lengths, so the second value may be larger than the one asked for; the other kinds return
// it unchanged.
Supertonic3Result<std::pair<Supertonic3ModelStore::Model, std::int64_t>> Supertonic3ModelStore::vectorEstimator(
    std::int64_t latentLength) {
  std::lock_guard lock(mutex_);
  if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
    if (!vectorEstimator_) return fail(Supertonic3Error::notInitialized());
    return std::pair{vectorEstimator_, latentLength};
  }
  std::optional<std::int64_t> bucket;
  // Takes the first length that fits, which is the smallest only while the list is in ascending
  // order; the error below also relies on that by naming the last as the largest. With lengths 128
  // and 256, say, 130 selects 256 and 257 fails.
  for (int length : ModelNames::Supertonic3::vectorEstimatorLengths()) {
    if (length >= latentLength) {
      bucket = length;
      break;
    }
  }
  if (!bucket) {
    return fail(Supertonic3Error::inferenceFailed(
        "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                std::to_string(ModelNames::Supertonic3::vectorEstimatorLengths().back()) +
                                "; use a dynamic VectorEstimator"));
  }
  // Each bucket is loaded once and then reused. The lock is held during the load as well, so two
  // callers cannot load the same bucket twice, but the other accessors wait for it.
  if (auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) return std::pair{found->second, *bucket};
  if (!repoDirectory_) return fail(Supertonic3Error::notInitialized());
  platform::ml::MLModelConfiguration configuration;
  // Buckets go to the Neural Engine whatever other units were requested, unless the request was
  // CPU only.
  configuration.computeUnits = computeUnits_ == Units::cpuOnly ? Units::cpuOnly : Units::cpuAndNeuralEngine;
  auto model = loadModel(*repoDirectory_,
                         ModelNames::Supertonic3::vectorEstimatorPath(
                             Supertonic3Quantizations::rawValue(veOption_.quantization), static_cast<int>(*bucket)),
                         configuration);
  if (!model) return fail(model.error());
  // Stored only after a successful load, so a failed bucket is tried again on the next request.
  bucketModels_[*bucket] = *model;
  return std::pair{*model, *bucket};
}

Supertonic3Result<fs::path> Supertonic3ModelStore::requireRepoDirectory() {
  std::lock_guard lock(mutex_);
  if (!repoDirectory_) return fail(Supertonic3Error::notInitialized());
  return *repoDirectory_;
}

// Must not hold mutex_ when calling requireRepoDirectory, which locks it. The path is built
// without checking that the file exists, so a missing indexer shows up when the caller reads it.
Supertonic3Result<fs::path> Supertonic3ModelStore::unicodeIndexerURL() {
  auto folder = requireRepoDirectory();
  if (!folder) return fail(folder.error());
  return *folder / ModelNames::Supertonic3::unicodeIndexerFile;
}

// Resetting the text encoder is what makes the next loadModels do its work again. The folder and
// config are kept.
void Supertonic3ModelStore::unloadModels() {
  std::lock_guard lock(mutex_);
  textEncoder_.reset();
  durationPredictor_.reset();
  vocoder_.reset();
  vectorEstimator_.reset();
  bucketModels_.clear();
}

// Returns a copy made under the lock, since loadModels may replace the config. Until a file has
// been decoded, these are the defaults.
Supertonic3Config Supertonic3ModelStore::config() {
  std::lock_guard lock(mutex_);
  return config_;
}

}  // namespace vantrel
