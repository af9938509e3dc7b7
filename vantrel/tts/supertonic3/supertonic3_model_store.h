#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/supertonic3/supertonic3_types.h"

namespace vantrel {

// The Supertonic-3 model folder, its tts.json and the four models: text encoder, duration
// predictor, vocoder and the vector estimator of the chosen build (one dynamic model, or
// Neural-Engine models per bucket length loaded on first use). One call runs at a time;
// the download runs outside the lock.
class Supertonic3ModelStore {
 public:
  using Model = std::shared_ptr<platform::ml::MLModel>;
  using Units = platform::ml::MLComputeUnits;

  Supertonic3ModelStore(std::optional<std::filesystem::path> directory, Units computeUnits,
                        Supertonic3VectorEstimator vectorEstimator);

  Supertonic3Result<void> loadModels();
  Supertonic3Result<Model> textEncoder();
  Supertonic3Result<Model> durationPredictor();
  // The estimator for a latent length and the length T it runs at.
  Supertonic3Result<std::pair<Model, std::int64_t>> vectorEstimator(std::int64_t latentLength);
  Supertonic3Result<Model> vocoder();
  Supertonic3Result<std::filesystem::path> requireRepoDirectory();
  Supertonic3Result<std::filesystem::path> unicodeIndexerURL();
  void unloadModels();
  Supertonic3Config config();
  Supertonic3Result<Model> loadModel(const std::filesystem::path& directory, const std::string& name,
                                     const platform::ml::MLModelConfiguration& configuration) const;
  // The first input or output of a model file (any vector estimator included) that differs
  // from what synthesis feeds and reads.
  static std::optional<std::string> contractProblem(const platform::ml::MLModel& model, const std::string& file);

  Units computeUnits() const { return computeUnits_; }

 private:
  Supertonic3Result<Model> require(const Model& model);

  std::mutex mutex_;
  AppLogger logger_{"Supertonic3ModelStore"};
  const std::optional<std::filesystem::path> directory_;
  const Units computeUnits_;
  const Supertonic3VectorEstimator veOption_;
  std::optional<std::filesystem::path> repoDirectory_;
  Model textEncoder_, durationPredictor_, vocoder_, vectorEstimator_;
  std::map<std::int64_t, Model> bucketModels_;
  Supertonic3Config config_ = Supertonic3Config::compileTimeDefaults();
};

}  // namespace vantrel
