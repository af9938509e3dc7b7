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

// The four models of one offline diarizer and the PLDA psi vector, loaded from the
// "speaker-diarization" folder of the models directory.
struct OfflineDiarizerModels {
  using ModelPtr = std::shared_ptr<const platform::ml::MLModel>;
  // One request to the model hub; tests replace it to script failures.
  using HubRequest = std::function<ModelHub::HubResult<ModelHub::LoadedModels>(
      Repo, const std::vector<std::string>&, const std::filesystem::path&, platform::ml::MLComputeUnits,
      const std::optional<std::string>&, const ProgressHandler&, const platform::CancellationToken&)>;

  ModelPtr segmentationModel;
  ModelPtr fbankModel;
  ModelPtr embeddingModel;
  ModelPtr pldaRhoModel;
  std::vector<double> pldaPsi;
  double compilationDuration = 0;

  static platform::Result<OfflineDiarizerModels, DiarizationFailure> load(
      const std::optional<std::filesystem::path>& directory = std::nullopt,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      const ProgressHandler& progressHandler = {}, const platform::CancellationToken& token = {},
      const HubRequest& hub = {});

  // "Vantrel/Models" in the user's application-support folder; nothing is created.
  static std::filesystem::path defaultModelsDirectory();
  static platform::Result<std::vector<double>, DiarizationFailure> readPldaPsi(const std::filesystem::path& directory);
  static std::string computeUnitsName(platform::ml::MLComputeUnits units);
};

}  // namespace vantrel
