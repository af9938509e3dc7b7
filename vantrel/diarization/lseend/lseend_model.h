#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "vantrel/diarization/lseend/lseend_error.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/model_names.h"

namespace vantrel {

class LSEENDInput;

// The streaming sizes stored in the model as its "config" metadata.
struct LSEENDMetadata {
  std::int64_t chunkSize = 0;
  float frameDurationSeconds = 0;
  std::int64_t maxSpeakers = 0;
  std::int64_t sampleRate = 0;
  std::int64_t maxNspks = 0;
  std::int64_t hopLength = 0;
  std::int64_t winLength = 0;
  std::int64_t nMels = 0;
  std::int64_t contextSize = 0;
  std::int64_t subsampling = 0;
  std::int64_t convDelay = 0;
  std::int64_t nUnits = 0;
  std::int64_t nHeads = 0;
  std::int64_t encNLayers = 0;
  std::int64_t decNLayers = 0;
  std::int64_t convKernelSize = 0;
  bool operator==(const LSEENDMetadata&) const = default;

  // Keys in snake_case or camelCase; all sixteen are required.
  static platform::Result<LSEENDMetadata, platform::json::DecodingError> decode(const std::string& json);
  std::string encode() const;

  std::int64_t nFFT() const;
  std::int64_t headSize() const { return nHeads > 0 ? nUnits / nHeads : 0; }
  std::int64_t inputFramesPerStep() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
};

// The loaded LS-EEND model; predictions are serialised by its lock.
class LSEENDModel {
 public:
  using Download = std::function<ModelHub::HubResult<void>(Repo, const std::string&, const std::filesystem::path&)>;

  // The first input or output that differs from what a session feeds every step and reads
  // back, as the metadata sizes it.
  static std::optional<std::string> contractProblem(const platform::ml::MLModel& model, const LSEENDMetadata& metadata,
                                                    const std::string& name);
  static platform::Result<std::shared_ptr<LSEENDModel>, LSEENDFailure> make(
      const std::filesystem::path& modelURL, platform::ml::MLComputeUnits computeUnits);
  // Finds the variant's bundle in the cache folder or downloads it first; `download` stands in
  // for the hub in tests.
  static platform::Result<std::shared_ptr<LSEENDModel>, LSEENDFailure> load(
      ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
      const std::optional<std::filesystem::path>& cacheDirectory, platform::ml::MLComputeUnits computeUnits,
      const Download& download = {});

  const LSEENDMetadata& metadata() const { return metadata_; }
  // (chunkSize - warmupFrames) x maxSpeakers probabilities, frame-major; the input's state
  // arrays hold the next state afterwards.
  platform::Result<std::vector<float>, LSEENDFailure> predict(LSEENDInput& input) const;

 private:
  LSEENDModel(std::shared_ptr<const platform::ml::MLModel> model, LSEENDMetadata metadata)
      : model_(std::move(model)), metadata_(metadata) {}

  std::shared_ptr<const platform::ml::MLModel> model_;
  LSEENDMetadata metadata_;
  mutable std::mutex lock_;
};

}  // namespace vantrel
