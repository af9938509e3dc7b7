/*
 * Gathers the segmentation and embedding models the chunked diarizer needs and refuses a pair
 * whose shapes don't fit together. Models come from the caller, from two local paths through load,
 * or from the model hub through downloadIfNeeded. All three routes end in make, which checks the
 * inputs and outputs before a DiarizerModels is filled in. The hub route tries again once after a
 * failed load, with the cache removed in between, unless the process is offline or the load was
 * cancelled.
 */
#include "vantrel/diarization/chunked/diarizer_models.h"

#include <chrono>
#include <cstdlib>

#include "platform/core/standard_paths.h"
#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/shared/system_info.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

const AppLogger& modelsLogger() {
  // Created on first use, and C++ makes that initialisation thread-safe, so no other static object
  // has to exist before it.
  static const AppLogger logger("DiarizerModels");
  return logger;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

DiarizationFailure contractError(const std::string& message) {
  return DiarizationFailure(DiarizerError::processingFailed(message));
}

}  // namespace

// Checks the segmentation model first, because its frame count fixes the mask shape the embedding
// model must accept. The first problem found is returned, so a caller sees one mismatch at a time.
platform::Result<DiarizerModels, DiarizationFailure> DiarizerModels::make(ModelPtr segmentation, ModelPtr embedding,
                                                                          double compilationDuration) {
  // Must come first: the checks below dereference both pointers.
  if (!segmentation || !embedding) return platform::fail(DiarizationFailure(DiarizerError::of(DiarizerError::Case::modelDownloadFailed)));
  if (auto problem = ModelContract::inputProblem(*segmentation, "Segmentation", "audio", {1, 1, kInputSamples})) {
    return platform::fail(contractError(*problem));
  }
  const auto segments = ModelContract::resolvedOutputShape(*segmentation, "segments");
  // The size is tested before the last axis is read. A missing or open shape is refused as well,
  // since the frame count has to be known before a prediction runs.
  if (!segments || segments->size() != 3 || (*segments)[2] != kPowersetClasses) {
    return platform::fail(contractError(
        "Segmentation model output \"segments\" must have the fixed shape [1, frames, 7]; its description gives " +
        (segments ? ModelContract::shapeText(*segments) : std::string("no fixed shape"))));
  }
  const std::int64_t frames = (*segments)[1];
  if (auto problem = ModelContract::inputProblem(*embedding, "Embedding", "waveform", {3, kInputSamples})) {
    return platform::fail(contractError(*problem));
  }
  // Ties the two models together: segments of [1, 589, 7] require a mask of [3, 589], one row for
  // each of three local speakers. Models with different frame counts fail here and not at the
  // first prediction.
  if (auto problem = ModelContract::inputProblem(*embedding, "Embedding", "mask", {3, frames})) {
    return platform::fail(contractError(*problem));
  }
  const auto& outputs = embedding->modelDescription().outputDescriptionsByName;
  if (!outputs.count("embedding")) return platform::fail(contractError("Embedding model has no output \"embedding\""));
  // An output without a resolved shape passes on its name alone. With a shape, the product of its
  // axes must reach 256: [3, 256] gives 768 and passes, while [1, 128] gives 128 and is refused.
  if (auto shape = ModelContract::resolvedOutputShape(*embedding, "embedding")) {
    std::int64_t count = 1;
    for (auto d : *shape) count *= d;
    if (count < kEmbeddingSize) {
      return platform::fail(contractError("Embedding model output \"embedding\" " + ModelContract::shapeText(*shape) +
                                          " holds fewer than 256 values"));
    }
  }
  DiarizerModels models;
  models.segmentationModel = std::move(segmentation);
  models.embeddingModel = std::move(embedding);
  models.compilationDuration = compilationDuration;
  models.segmentationFrames = frames;
  return models;
}

platform::ml::MLModelConfiguration DiarizerModels::defaultConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  // Only the presence of the CI variable counts, not its value, so CI=false also selects the CPU
  // and the Neural Engine without the GPU.
  configuration.computeUnits = std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
  return configuration;
}

fs::path DiarizerModels::defaultDirectory() {
  // The last path component has to be the repository's folder name, because downloadIfNeeded
  // refuses a folder called anything else.
  return platform::StandardPaths::applicationSupport() / "Vantrel" / "Models" / Repo(Repo::diarizer).folderName();
}

// Loads both models from disk with the same configuration and never contacts the hub. A failed
// load is returned at once and leaves the files alone.
platform::Result<DiarizerModels, DiarizationFailure> DiarizerModels::load(
    const fs::path& segmentationPath, const fs::path& embeddingPath,
    const std::optional<platform::ml::MLModelConfiguration>& configuration) {
  modelsLogger().info("Loading predownloaded models");
  const auto chosen = configuration.value_or(defaultConfiguration());
  const auto start = std::chrono::steady_clock::now();
  auto segmentation = platform::ml::MLModel::load(segmentationPath, chosen);
  if (!segmentation) return platform::fail(DiarizationFailure(std::move(segmentation).error()));
  auto embedding = platform::ml::MLModel::load(embeddingPath, chosen);
  if (!embedding) return platform::fail(DiarizationFailure(std::move(embedding).error()));
  // The recorded duration spans both loads; the shape checks in make are not part of it.
  return make(*segmentation, *embedding, secondsSince(start));
}

platform::Result<DiarizerModels, DiarizationFailure> DiarizerModels::downloadIfNeeded(
    const std::optional<fs::path>& directory, const std::optional<platform::ml::MLModelConfiguration>& configuration,
    const ProgressHandler& progressHandler, const platform::CancellationToken& token, const HubRequest& hub) {
  modelsLogger().info("Checking for diarizer models...");
  const auto start = std::chrono::steady_clock::now();
  const fs::path repoFolder = directory.value_or(defaultDirectory());
  const std::string cacheName = Repo(Repo::diarizer).folderName();
  // The hub reads and, after a failed load, deletes base/<cache name>: any other folder name
  // would make it read and delete a sibling the caller never named.
  if (repoFolder.filename() != cacheName) {
    return platform::fail(contractError("Diarizer model folder must be named \"" + cacheName + "\": " +
                                        repoFolder.string()));
  }
  // The request is given the parent folder, while the cache removal below works on repoFolder
  // itself.
  const fs::path base = repoFolder.parent_path();
  // Of the configuration, just the compute units are passed on to the request.
  const MLComputeUnits units = configuration.value_or(defaultConfiguration()).computeUnits;
  // An empty hub falls back to ModelHub::loadModels; a caller can pass its own function to replace
  // the loader for both attempts.
  const HubRequest request = hub ? hub : HubRequest(&ModelHub::loadModels);
  const std::vector<std::string> names = {kSegmentationFile, kEmbeddingFile};
  const AppLogger& downloads = ModelHub::logger();

  SystemInfoReporter::shared().logOnce(downloads);
  auto loaded = request(Repo::diarizer, names, base, units, std::nullopt, progressHandler, token);
  if (!loaded) {
    const std::string description = localizedDescription(loaded.error());
    // Checked before the cache is deleted: offline, the files could not be fetched again, so a
    // load that failed for a passing reason would cost the user the models.
    if (ModelHub::isOfflineMode()) {
      downloads.warning("Offline mode: load failed and re-download blocked. " + description);
      return platform::fail(DiarizationFailure(std::move(loaded).error()));
    }
    // The token is asked as well as the error, because a cancelled load may surface as some other
    // failure. Stopping here keeps a cancellation from deleting a good cache.
    if (ModelHub::isCancellationError(loaded.error()) || token.isCancelled()) {
      downloads.info("Load cancelled; preserving model cache. " + description);
      return platform::fail(DiarizationFailure(std::move(loaded).error()));
    }
    downloads.warning("First load failed: " + description);
    downloads.info("Deleting cache and re-downloading\u2026");
    // Has to happen before the second request, which could otherwise meet the same damaged files
    // and fail in the same way.
    ModelHub::removeCorruptedCache(repoFolder);
    loaded = request(Repo::diarizer, names, base, units, std::nullopt, progressHandler, token);
    // There is no third attempt: this error goes to the caller.
    if (!loaded) return platform::fail(DiarizationFailure(std::move(loaded).error()));
  }
  auto segmentation = loaded->find(kSegmentationFile);
  auto embedding = loaded->find(kEmbeddingFile);
  // A successful request can still lack a name or hold a null model, so both are tested before the
  // pointers are used.
  if (segmentation == loaded->end() || !segmentation->second || embedding == loaded->end() || !embedding->second) {
    return platform::fail(DiarizationFailure(DiarizerError::of(DiarizerError::Case::modelDownloadFailed)));
  }
  // The duration covers the whole request, with download, deletion and second attempt where they
  // happened, so it can be far longer than a load from a filled cache.
  return make(segmentation->second, embedding->second, secondsSince(start));
}

}  // namespace vantrel
