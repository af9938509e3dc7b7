#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/shared/models/model_hub.h"

namespace vantrel {

// The segmentation and embedding models of the chunked diarizer.
struct DiarizerModels {
  using ModelPtr = std::shared_ptr<const platform::ml::MLModel>;
  // One request to the model hub; tests replace it to script failures.
  using HubRequest = std::function<ModelHub::HubResult<ModelHub::LoadedModels>(
      Repo, const std::vector<std::string>&, const std::filesystem::path&, platform::ml::MLComputeUnits,
      const std::optional<std::string>&, const ProgressHandler&, const platform::CancellationToken&)>;

  static constexpr const char* kSegmentationFile = "pyannote_segmentation.mlmodelc";
  static constexpr const char* kEmbeddingFile = "wespeaker_v2.mlmodelc";
  static constexpr std::int64_t kInputSamples = 160000;
  static constexpr std::int64_t kPowersetClasses = 7;
  static constexpr std::int64_t kEmbeddingSize = 256;

  ModelPtr segmentationModel;
  ModelPtr embeddingModel;
  double compilationDuration = 0;
  // Segmentation frames per 10 s chunk, read from the description at load.
  std::int64_t segmentationFrames = 0;

  // Checks both descriptions against the shapes the diarizer feeds them.
  static platform::Result<DiarizerModels, DiarizationFailure> make(ModelPtr segmentation, ModelPtr embedding,
                                                                   double compilationDuration = 0);

  static platform::ml::MLModelConfiguration defaultConfiguration();

  static platform::Result<DiarizerModels, DiarizationFailure> load(
      const std::filesystem::path& segmentationPath, const std::filesystem::path& embeddingPath,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);

  // Loads the cache folder `directory` (by default the package's "speaker-diarization" folder),
  // downloading what is missing; a failed load clears that folder and tries once more. Only a
  // folder named "speaker-diarization" is taken, since the hub reads and clears exactly that name.
  static platform::Result<DiarizerModels, DiarizationFailure> downloadIfNeeded(
      const std::optional<std::filesystem::path>& directory = std::nullopt,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      const ProgressHandler& progressHandler = {}, const platform::CancellationToken& token = {},
      const HubRequest& hub = {});

  static std::filesystem::path defaultDirectory();
};

}  // namespace vantrel
