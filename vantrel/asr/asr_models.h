#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/json/json_writer.h"
#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/asr_vocabulary.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/shared/models/repo.h"

namespace vantrel {

enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

Repo repo(AsrModelVersion version);
std::int64_t blankId(AsrModelVersion version);
std::int64_t encoderHiddenSize(AsrModelVersion version);
std::int64_t decoderLayers(AsrModelVersion version);
struct AsrModels;
// Sets a loaded set's blank, encoder width and prediction-network depth and width (below).
void readGeometry(AsrModels& models);
// The encoder is folded into the preprocessor model.
bool hasFusedEncoder(AsrModelVersion version);
// "v2", "v3", "tdtCtc110m", "tdtJa".
const char* caseName(AsrModelVersion version);

// The loaded Parakeet TDT model set of one version.
struct AsrModels {
  using ModelPtr = std::shared_ptr<const platform::ml::MLModel>;
  // One request to the model hub's load-with-one-re-download routine; tests replace it.
  using HubRequest = std::function<ModelHub::HubResult<ModelHub::LoadedModels>(
      Repo, const std::vector<std::string>&, const std::filesystem::path&, platform::ml::MLComputeUnits,
      const std::optional<std::string>&, const ProgressHandler&, const platform::CancellationToken&)>;

  ModelPtr encoder;  // absent for tdtCtc110m
  ModelPtr preprocessor;
  ModelPtr decoder;
  ModelPtr joint;
  ModelPtr ctcHead;  // tdtCtc110m only, when it could be loaded
  platform::ml::MLModelConfiguration configuration;
  AsrVocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;
  // The set's sizes: the version's, unless its joint names its own blank ("blankId" in its
  // metadata, as a set exported from its makers' checkpoint does); then the encoder width is
  // the joint's "encoder_step" and the prediction network's depth and width the decoder's
  // "h_in".
  std::int64_t blank = 8192;
  std::int64_t encoderHidden = 1024;
  std::int64_t decoderLayers = 2;
  std::int64_t predictionWidth = 640;

  bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }
  // True when the preprocessor takes any whole-frame length up to one window and the encoder
  // any number of feature frames (a range or flexible last dimension), so that a short decode
  // is fed its own length; a fixed-shape export is padded to the full window instead.
  bool takesVariableLength() const;
  static const ModelFileSet& requiredModelNames();

  // File names of a version.
  static std::string preprocessorFile(AsrModelVersion version);
  static std::optional<std::string> encoderFile(AsrModelVersion version, ParakeetEncoderPrecision precision);
  static std::string decoderFile(AsrModelVersion version);
  static std::string jointFile(AsrModelVersion version);
  static std::string vocabularyFile(AsrModelVersion version);
  static ModelFileSet requiredFiles(AsrModelVersion version, ParakeetEncoderPrecision precision);

  // The folder that holds a version's files for a directory the caller names: the directory
  // itself when it bears the version's cache folder name, else that folder inside it.
  // Nothing outside the named directory is read or deleted.
  static std::filesystem::path modelFolder(const std::filesystem::path& directory, AsrModelVersion version);
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

  static ASRResultOf<std::filesystem::path> download(const std::optional<std::filesystem::path>& directory, bool force,
                                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                     const ProgressHandler& progress = {},
                                                     const platform::CancellationToken& token = {},
                                                     const HubRequest& hub = {});
  static ASRResultOf<AsrModels> load(const std::filesystem::path& directory,
                                     const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                     std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     const ProgressHandler& progress = {},
                                     const platform::CancellationToken& token = {}, const HubRequest& hub = {});
  static ASRResultOf<AsrModels> downloadAndLoad(const std::optional<std::filesystem::path>& directory,
                                                const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                                AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                std::optional<platform::ml::MLComputeUnits> encoderComputeUnits,
                                                const ProgressHandler& progress = {},
                                                const platform::CancellationToken& token = {},
                                                const HubRequest& hub = {});
  static ASRResultOf<AsrModels> loadFromCache(const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                              AsrModelVersion version,
                                              std::optional<platform::ml::MLComputeUnits> encoderComputeUnits,
                                              const ProgressHandler& progress = {},
                                              const platform::CancellationToken& token = {});
  static ASRResultOf<AsrModels> loadDefault(const std::optional<std::filesystem::path>& directory,
                                            const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                            std::optional<platform::ml::MLComputeUnits> encoderComputeUnits,
                                            const ProgressHandler& progress = {},
                                            const platform::CancellationToken& token = {});

  static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                          ParakeetEncoderPrecision precision);
  // The version is inferred from the directory's path (v3 when it names none), precision int8.
  static bool modelsExist(const std::filesystem::path& directory);
  static AsrModelVersion inferVersion(const std::filesystem::path& directory);
  static bool validateModels(AsrModelVersion version, ParakeetEncoderPrecision precision);

  // cpuOnly when the environment holds "CI" (any value), else cpuAndNeuralEngine.
  static platform::ml::MLModelConfiguration optimizedConfiguration(bool allowLowPrecision);
  static std::shared_ptr<platform::ml::MLPredictionOptions> optimizedPredictionOptions();

  static ASRResultOf<void> ensureVocabulary(AsrModelVersion version, ParakeetEncoderPrecision precision,
                                            const std::filesystem::path& directory,
                                            const platform::CancellationToken& token = {});
  static ASRResultOf<AsrVocabulary> loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);

  // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine" or "unknown(<raw>)".
  static std::string computeUnitsName(platform::ml::MLComputeUnits units);
};

// The folder of a repository's files for a directory a caller names: the directory itself
// when its last component is the repository's cache folder name, else that folder inside it.
std::filesystem::path repoModelFolder(const std::filesystem::path& directory, Repo repo);

// Both vocabulary forms: an array of strings (id = index) or an object of decimal ids to
// strings (other keys skipped). Absent when the document has another shape.
std::optional<AsrVocabulary> parseVocabularyDocument(const platform::json::Json& document);

// A provider with one multi-array per name; a later pair with the same name wins.
std::shared_ptr<platform::ml::MLDictionaryFeatureProvider> makeFeatureProvider(
    const std::vector<std::pair<std::string, MLMultiArrayPtr>>& features);

// Load-time checks of the names and shapes the recogniser will use against a model's
// description; the message names the model, the feature and what it needs.
std::optional<std::string> checkParakeetContract(const platform::ml::MLModel& model, const std::string& fileName,
                                                 const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& inputs,
                                                 const std::vector<std::string>& outputs);

}  // namespace vantrel
