#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/diarizer_error.h"
#include "vantrel/diarization/sortformer/sortformer_error.h"
#include "vantrel/diarization/timeline/diarizer_timeline.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/models/ane_memory.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/repo.h"
#include "vantrel/shared/models/sortformer_config.h"

namespace vantrel {

// What a Sortformer operation ends with: its own error, or a lower layer's passed on unchanged.
struct SortformerFailure {
  std::variant<SortformerError, DiarizerError, platform::ml::MLModelError, HubError, DiarizerTimelineError,
               AudioConverterError, MediaError, platform::CancellationError>
      error;

  SortformerFailure() : error(SortformerError{}) {}
  SortformerFailure(SortformerError e) : error(std::move(e)) {}
  SortformerFailure(DiarizerError e) : error(std::move(e)) {}
  SortformerFailure(platform::ml::MLModelError e) : error(std::move(e)) {}
  SortformerFailure(HubError e) : error(std::move(e)) {}
  SortformerFailure(DiarizerTimelineError e) : error(std::move(e)) {}
  SortformerFailure(AudioConverterError e) : error(std::move(e)) {}
  SortformerFailure(MediaError e) : error(std::move(e)) {}
  SortformerFailure(platform::CancellationError e) : error(e) {}

  std::string localizedDescription() const;
  const SortformerError* sortformer() const { return std::get_if<SortformerError>(&error); }
  bool isCancellation() const { return std::holds_alternative<platform::CancellationError>(error); }
};

// The streaming Sortformer main model and its six input arrays, allocated once and refilled for
// every chunk. Copies share the model and the arrays; one prediction at a time per record.
struct SortformerModels {
  using ModelPtr = std::shared_ptr<const platform::ml::MLModel>;
  using HubRequest = std::function<ModelHub::HubResult<ModelHub::LoadedModels>(
      Repo, const std::vector<std::string>&, const std::filesystem::path&, platform::ml::MLComputeUnits,
      const std::optional<std::string>&, const ProgressHandler&, const platform::CancellationToken&)>;

  struct MainModelOutput {
    std::vector<float> predictions;
    std::vector<float> chunkEmbeddings;
    std::int64_t chunkLength = 0;
  };

  // The streaming sizes the model was exported with, from its creator-defined metadata.
  struct EmbeddedConfig {
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    bool operator==(const EmbeddedConfig&) const = default;
  };

  ModelPtr mainModel;
  double compilationDuration = 0;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  MLMultiArrayPtr chunkArray;
  MLMultiArrayPtr chunkLengthArray;
  MLMultiArrayPtr fifoArray;
  MLMultiArrayPtr fifoLengthArray;
  MLMultiArrayPtr spkcacheArray;
  MLMultiArrayPtr spkcacheLengthArray;

  // Allocates the inputs and checks that the model's description admits them.
  static platform::Result<SortformerModels, SortformerFailure> make(const SortformerConfig& config, ModelPtr mainModel,
                                                                    double compilationDuration);
  // Compiles and loads an uncompiled model package.
  static platform::Result<SortformerModels, SortformerFailure> load(
      const SortformerConfig& config, const std::filesystem::path& mainModelPath,
      std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
  static platform::Result<SortformerModels, SortformerFailure> loadFromHuggingFace(
      const SortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt, const ProgressHandler& progress = {},
      const platform::CancellationToken& token = {}, const HubRequest& hub = {});

  // The large fp16 high-context heads run on the CPU below 8 GB of memory; `physicalGigabytes`
  // defaults to this machine's.
  static platform::ml::MLComputeUnits defaultComputeUnits(const SortformerConfig& config,
                                                          std::optional<double> physicalGigabytes = std::nullopt);

  std::optional<EmbeddedConfig> embeddedConfig() const;
  static std::optional<EmbeddedConfig> embeddedConfig(const std::map<std::string, std::string>& metadata);

  platform::Result<MainModelOutput, SortformerFailure> runMainModel(const std::vector<float>& chunk,
                                                                    std::int64_t chunkLength,
                                                                    const std::vector<float>& spkcache,
                                                                    std::int64_t spkcacheLength,
                                                                    const std::vector<float>& fifo,
                                                                    std::int64_t fifoLength) const;
};

}  // namespace vantrel
