#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/sortformer/offline_sortformer_config.h"
#include "vantrel/diarization/sortformer/sortformer_models.h"

namespace vantrel {

// The whole-file Sortformer model with its two inputs, allocated once and rewritten for every
// window. Copies share the model and the arrays: one window at a time per value.
struct OfflineSortformerModels {
  using ModelPtr = std::shared_ptr<const platform::ml::MLModel>;

  ModelPtr mainModel;
  double compilationDuration = 0;
  OfflineSortformerConfig config;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  MLMultiArrayPtr melArray;
  MLMultiArrayPtr melLengthArray;

  static platform::Result<OfflineSortformerModels, SortformerFailure> make(const OfflineSortformerConfig& config,
                                                                           ModelPtr mainModel,
                                                                           double compilationDuration);
  // A compiled model (".mlmodelc", compared exactly) loads as it is; anything else is compiled.
  static platform::Result<OfflineSortformerModels, SortformerFailure> load(const OfflineSortformerConfig& config,
                                                                           const std::filesystem::path& mainModelPath,
                                                                           platform::ml::MLComputeUnits computeUnits);
  static platform::Result<OfflineSortformerModels, SortformerFailure> loadFromHuggingFace(
      const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
      platform::ml::MLComputeUnits computeUnits, const ProgressHandler& progress = {},
      const platform::CancellationToken& token = {}, const SortformerModels::HubRequest& hub = {});

  // One window of `frameCount` frame-major mel frames (128 values each): the "speaker_preds"
  // values in row-major order.
  platform::Result<std::vector<float>, SortformerFailure> runMainModel(const std::vector<float>& mel,
                                                                       std::int64_t frameCount) const;
};

}  // namespace vantrel
