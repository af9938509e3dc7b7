#include "vantrel/diarization/sortformer/offline_sortformer_models.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/core/standard_paths.h"
#include "platform/ml/ml_feature_provider.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/system_info.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArrayDataType;

const AppLogger& offlineSortformerModelsLog() {
  static const AppLogger logger("OfflineSortformerModels");
  return logger;
}

std::string fixedOfflineSortformerModels(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

double secondsSinceOfflineSortformerModels(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

platform::Result<OfflineSortformerModels, SortformerFailure> OfflineSortformerModels::make(
    const OfflineSortformerConfig& config, ModelPtr mainModel, double compilationDuration) {
  if (mainModel) {
    namespace C = ModelContract;
    const std::string name = fs::path(ModelNames::Sortformer::offlineFileName(config.precision)).stem().string();
    if (auto problem = C::firstProblem({
            C::arrayInputProblem(*mainModel, name, "mel", {1, config.melFeatures, config.windowMelFrames()}),
            C::arrayInputProblem(*mainModel, name, "mel_length", {1}),
            C::outputProblem(*mainModel, name, "speaker_preds"),
        })) {
      return platform::fail(SortformerFailure(SortformerError::of(SortformerError::Case::modelLoadFailed, *problem)));
    }
  }
  OfflineSortformerModels models;
  models.memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
  auto mel = models.memoryOptimizer->createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                        MLMultiArrayDataType::float32);
  auto length = models.memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
  if (!mel || !length) return platform::fail(SortformerFailure(DiarizerError::of(DiarizerError::Case::memoryAllocationFailed)));
  models.melArray = *mel;
  models.melLengthArray = *length;
  models.mainModel = std::move(mainModel);
  models.compilationDuration = compilationDuration;
  models.config = config;
  return models;
}

platform::Result<OfflineSortformerModels, SortformerFailure> OfflineSortformerModels::load(
    const OfflineSortformerConfig& config, const fs::path& mainModelPath, MLComputeUnits computeUnits) {
  const auto start = std::chrono::steady_clock::now();
  fs::path location = mainModelPath;
  if (mainModelPath.extension() != ".mlmodelc") {
    auto compiled = platform::ml::MLModel::compileModel(mainModelPath);
    if (!compiled) return platform::fail(SortformerFailure(std::move(compiled).error()));
    location = *compiled;
  }
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  auto model = platform::ml::MLModel::load(location, configuration);
  if (!model) return platform::fail(SortformerFailure(std::move(model).error()));
  const double elapsed = secondsSinceOfflineSortformerModels(start);
  offlineSortformerModelsLog().info("Loaded offline Sortformer model in " + fixedOfflineSortformerModels("%.2f", elapsed) + "s (computeUnits=" +
                      std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
  return make(config, *model, elapsed);
}

platform::Result<OfflineSortformerModels, SortformerFailure> OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig& config, const std::optional<fs::path>& cacheDirectory, MLComputeUnits computeUnits,
    const ProgressHandler& progress, const platform::CancellationToken& token, const SortformerModels::HubRequest& hub) {
  const auto start = std::chrono::steady_clock::now();
  const fs::path root = cacheDirectory.value_or(platform::StandardPaths::applicationSupport() / "Vantrel" / "Models");
  const std::string path = ModelNames::Sortformer::offlineFileName(config.precision);
  offlineSortformerModelsLog().info("Downloading offline Sortformer model: " + path + "...");
  const AppLogger& downloads = ModelHub::logger();
  SystemInfoReporter::shared().logOnce(downloads);
  const SortformerModels::HubRequest request = hub ? hub : SortformerModels::HubRequest(&ModelHub::loadModels);
  auto loaded = request(Repo::sortformer, {path}, root, computeUnits, path, progress, token);
  if (!loaded) {
    const std::string description = localizedDescription(loaded.error());
    if (ModelHub::isOfflineMode()) {
      downloads.warning("Offline mode: load failed and re-download blocked. " + description);
      return platform::fail(SortformerFailure(std::move(loaded).error()));
    }
    if (ModelHub::isCancellationError(loaded.error()) || token.isCancelled()) {
      downloads.info("Load cancelled; preserving model cache. " + description);
      return platform::fail(SortformerFailure(std::move(loaded).error()));
    }
    downloads.warning("First load failed: " + description);
    downloads.info("Deleting cache and re-downloading\u2026");
    ModelHub::removeCorruptedCache(root / Repo(Repo::sortformer).folderName());
    loaded = request(Repo::sortformer, {path}, root, computeUnits, path, progress, token);
    if (!loaded) return platform::fail(SortformerFailure(std::move(loaded).error()));
  }
  auto found = loaded->find(path);
  if (found == loaded->end() || !found->second) {
    return platform::fail(SortformerFailure(SortformerError::of(
        SortformerError::Case::modelLoadFailed, "Failed to load offline Sortformer model from HuggingFace")));
  }
  const double elapsed = secondsSinceOfflineSortformerModels(start);
  offlineSortformerModelsLog().info("Offline Sortformer model loaded from HuggingFace in " + fixedOfflineSortformerModels("%.2f", elapsed) + "s");
  return make(config, found->second, elapsed);
}

platform::Result<std::vector<float>, SortformerFailure> OfflineSortformerModels::runMainModel(
    const std::vector<float>& mel, std::int64_t frameCount) const {
  const std::int64_t W = config.windowMelFrames();
  const std::int64_t M = config.melFeatures;
  // Never read past the values given, whatever the count says.
  const std::int64_t n = std::max<std::int64_t>(
      0, std::min({W, frameCount, static_cast<std::int64_t>(mel.size()) / std::max<std::int64_t>(M, 1)}));
  // Band-major in the model; the tail of every band is zeroed so nothing of an earlier window stays.
  auto* data = static_cast<float*>(melArray->dataPointer());
  for (std::int64_t m = 0; m < M; ++m) {
    float* band = data + m * W;
    for (std::int64_t t = 0; t < n; ++t) band[t] = mel[static_cast<size_t>(t * M + m)];
    std::fill(band + n, band + W, 0.0f);
  }
  static_cast<std::int32_t*>(melLengthArray->dataPointer())[0] = static_cast<std::int32_t>(n);
  platform::ml::MLDictionaryFeatureProvider provider(
      {{"mel", platform::ml::MLFeatureValue(melArray)}, {"mel_length", platform::ml::MLFeatureValue(melLengthArray)}});
  auto result = mainModel->prediction(provider);
  if (!result) return platform::fail(SortformerFailure(std::move(result).error()));
  auto value = (*result)->featureValue("speaker_preds");
  const auto array = value ? value->multiArrayValue() : nullptr;
  if (!array || array->dataType() != MLMultiArrayDataType::float32) {
    return platform::fail(
        SortformerFailure(SortformerError::of(SortformerError::Case::inferenceFailed, "Missing speaker_preds")));
  }
  std::vector<float> values(static_cast<size_t>(array->count()));
  if (array->isContiguous()) {
    const auto* source = static_cast<const float*>(array->dataPointer());
    std::copy(source, source + array->count(), values.begin());
  } else {
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array->value(static_cast<std::int64_t>(i)));
  }
  return values;
}

}  // namespace vantrel
