/*
 * Maps a model version and encoder precision to repository, file names, sizes and cache folder,
 * then downloads, checks and loads the matching speech models with their vocabulary. Downloads and
 * loads go through a hub function that takes one file name per call; the caller may pass its own,
 * otherwise the default one is used. The download step skips the hub when the files are already on
 * disk and makes sure the vocabulary is there, which loading then expects to find. Loading fetches
 * front end, decoder and joint in turn, settles the sizes, compares them with what the models
 * declare, and reads the vocabulary last. Failures come back as result values, with the first one
 * ending the sequence, except for the optional CTC head, whose absence is just logged.
 */
#include "vantrel/asr/asr_models.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/ml/ml_input_binding.h"
#include "platform/json/json_reading.h"
#include "vantrel/asr/encoder_frame_view.h"
#include "vantrel/asr/tdt_decoder_state.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/ml_array_cache.h"
#include "vantrel/shared/models/model_registry.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::fail;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

// The static local is built on the first call and shared by later ones, so nothing depends on
// initialisation order between translation units.
const AppLogger& logger() {
  static const AppLogger instance("AsrModels");
  return instance;
}

// Stands in when download or load receives an empty HubRequest. It passes its arguments straight
// through, so its parameter list has to keep matching that function type.
ModelHub::HubResult<ModelHub::LoadedModels> defaultHub(Repo repo, const std::vector<std::string>& names,
                                                       const fs::path& base, MLComputeUnits units,
                                                       const std::optional<std::string>& variant,
                                                       const ProgressHandler& progress,
                                                       const platform::CancellationToken& token) {
  return ModelHub::loadModelsWithFallback(repo, names, base, units, variant, progress, token);
}

// The variant travels with hub requests for the version's own repository. v3 is the one version
// that has it; for the others the precision argument has no effect here, and any precision other
// than int4 counts as int8.
std::optional<std::string> variantFor(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  if (version != AsrModelVersion::v3) return std::nullopt;
  return std::string(precision == ParakeetEncoderPrecision::int4 ? "int4" : "int8");
}

// The configuration load falls back on when the caller gives none; download takes just its compute
// units. Unlike optimizedConfiguration, it doesn't look at the environment.
MLModelConfiguration neuralEngineConfiguration() {
  MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  return configuration;
}

// Swift's Int(String): an optional sign, then decimal digits only.
std::optional<int> decimalKey(const std::string& key) {
  // Used for vocabulary keys and for the blank id in model metadata. "+7" gives 7 and "007" gives
  // 7, while "", "-", " 7" and "7a" give nullopt.
  std::size_t i = 0;
  bool negative = false;
  if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
  if (i == key.size()) return std::nullopt;
  long long value = 0;
  for (; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return std::nullopt;
    value = value * 10 + (key[i] - '0');
    // Stops as soon as the magnitude passes 2147483648, so the next multiplication by ten can't
    // overflow long long. One above the int maximum is let through here because "-2147483648" is a
    // valid int; the check after the sign is applied turns down "2147483648".
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

// The whole file's bytes, or an error text.
platform::Result<std::string, std::string> readBytes(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return fail(std::string("The file could not be opened."));
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  // An empty file isn't an error here: inserting an empty buffer sets the fail bit on the output
  // stream, not on the file stream being tested. The caller gets an empty string, which
  // loadVocabulary then rejects as invalid JSON.
  if (stream.bad()) return fail(std::string("The file could not be read."));
  return bytes.str();
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added version. A value outside the enumeration falls through to the v3 repository, in line
// with blankId and caseName.
Repo repo(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2: return Repo::parakeetV2;
    case AsrModelVersion::v3: return Repo::parakeetV3;
    case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa: return Repo::parakeetJa;
  }
  return Repo::parakeetV3;
}

// Starting value for readGeometry, which replaces it when the joint model states its own blank id
// and both models declare usable shapes.
std::int64_t blankId(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2: return 1024;
    case AsrModelVersion::v3: return 8192;
    case AsrModelVersion::tdtCtc110m: return 1024;
    case AsrModelVersion::tdtJa: return 3072;
  }
  return 8192;
}

// This size and the layer count below become exact dimensions in the contract load checks. For
// tdtCtc110m the defaults ask for encoder_step {1, 512, 1} and one decoder layer; for the other
// versions {1, 1024, 1} and two layers.
std::int64_t encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }
std::int64_t decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }
bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

const char* caseName(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2: return "v2";
    case AsrModelVersion::v3: return "v3";
    case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
    case AsrModelVersion::tdtJa: return "tdtJa";
  }
  return "v3";
}

// Gives the v2 set whatever version is in use. Code that knows its version and precision needs
// requiredFiles instead.
const ModelFileSet& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModelsV2(); }

std::string AsrModels::preprocessorFile(AsrModelVersion) { return ModelNames::ASR::preprocessorFile; }

// Returns nullopt for tdtCtc110m, whose preprocessor yields the encoder output itself, so callers
// must test the result or rule that version out before dereferencing. Precision changes the name
// for v3 alone.
std::optional<std::string> AsrModels::encoderFile(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  if (version == AsrModelVersion::tdtCtc110m) return std::nullopt;
  if (version == AsrModelVersion::v3) return ModelNames::ASR::encoderFileName(precision);
  return std::string(ModelNames::ASR::encoderFile);
}

std::string AsrModels::decoderFile(AsrModelVersion version) {
  return version == AsrModelVersion::tdtJa ? "Decoderv2.mlmodelc" : ModelNames::ASR::decoderFile;
}

// The default branch covers v2 and tdtCtc110m. A newly added version would land there too without
// a warning, so check this switch when extending the enumeration.
std::string AsrModels::jointFile(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v3: return ModelNames::ASR::jointDecisionV3File;
    case AsrModelVersion::tdtJa: return "Jointerv2.mlmodelc";
    default: return ModelNames::ASR::jointDecisionFile;
  }
}

std::string AsrModels::vocabularyFile(AsrModelVersion version) {
  return version == AsrModelVersion::tdtJa ? "vocab.json" : ModelNames::ASR::vocabularyFile;
}

// The set modelsExist looks for on disk. The vocabulary is tested separately there, under the name
// vocabularyFile gives. A version outside the enumeration yields an empty set, which would leave
// the vocabulary as the sole file tested.
ModelFileSet AsrModels::requiredFiles(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  switch (version) {
    case AsrModelVersion::v2: return ModelNames::ASR::requiredModelsV2();
    case AsrModelVersion::v3: return ModelNames::ASR::requiredModels(precision);
    case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFusedFrontend();
    case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
  }
  return {};
}

// Accepts either the parent folder or the model folder itself. With folder name "X", "/m" becomes
// "/m/X", while "/m/X" and "/m/X/" both stay "/m/X". Applying it to its own result changes
// nothing, which matters because a directory returned by download is resolved again by load.
fs::path repoModelFolder(const fs::path& directory, Repo repo) {
  const std::string folderName = repo.folderName();
  fs::path named = directory;
  // A path ending in a separator has an empty filename, so the comparison below would miss and the
  // folder name would be appended a second time. Taking the parent path strips the separator.
  if (!named.has_filename()) named = named.parent_path();
  if (named.filename() == folderName) return named;
  return named / folderName;
}

fs::path AsrModels::modelFolder(const fs::path& directory, AsrModelVersion version) {
  return repoModelFolder(directory, repo(version));
}

namespace {
// The folder the hub works in: the model folder's parent, which the hub joins with the
// cache folder name again.
fs::path hubBase(const fs::path& directory, AsrModelVersion version) {
  return AsrModels::modelFolder(directory, version).parent_path();
}
}  // namespace

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

std::string AsrModels::computeUnitsName(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  // Reached for a value outside the four enumerators; a raw value of 9 would read "unknown(9)" in
  // the log.
  return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

// Tests for presence without opening anything, so a damaged model still counts as existing;
// validateModels goes on to load the files. The error code is passed to keep the filesystem calls
// from throwing and isn't read, since exists returns false when the status can't be determined.
bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version, ParakeetEncoderPrecision precision) {
  const fs::path folder = modelFolder(directory, version);
  std::error_code ec;
  for (const auto& name : requiredFiles(version, precision)) {
    if (!fs::exists(folder / name, ec)) return false;
  }
  return fs::exists(folder / vocabularyFile(version), ec);
}

// Guesses the version by searching the lower-cased path for each repository's folder name. The
// match may sit anywhere in the path, including a parent folder, and the first version in the list
// wins, so the order matters if one folder name is contained in another. A path that names none of
// them counts as v3.
AsrModelVersion AsrModels::inferVersion(const fs::path& directory) {
  std::string path = directory.string();
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes in a path.
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto version : {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3, AsrModelVersion::tdtJa}) {
    std::string folderName = repo(version).folderName();
    std::transform(folderName.begin(), folderName.end(), folderName.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (path.find(folderName) != std::string::npos) return version;
  }
  return AsrModelVersion::v3;
}

// Assumes int8 precision. A v3 folder holding just the int4 encoder has to be tested through the
// overload that takes a precision.
bool AsrModels::modelsExist(const fs::path& directory) {
  return modelsExist(directory, inferVersion(directory), ParakeetEncoderPrecision::int8);
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool allowLowPrecision) {
  MLModelConfiguration configuration;
  // Tests whether the variable is set at all, so even CI=0 selects the CPU.
  configuration.computeUnits =
      std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = allowLowPrecision;
  return configuration;
}

std::shared_ptr<platform::ml::MLPredictionOptions> AsrModels::optimizedPredictionOptions() {
  return std::make_shared<platform::ml::MLPredictionOptions>();
}

namespace {

// Asks the input binding whether the feature can take exactly this shape and keeps just the yes or
// no; the error text is dropped. checkParakeetContract does the same kind of check but passes the
// message on.
bool admits(const platform::ml::MLFeatureDescription& feature, const std::vector<std::int64_t>& shape) {
  std::vector<platform::ml::MLDimensionNeed> needs;
  for (auto size : shape) needs.push_back(platform::ml::MLDimensionNeed::exactly(size));
  return static_cast<bool>(platform::ml::MLInputBinding::resolve(feature, needs, "model"));
}

// Its shape with the last dimension set to `last` and any other open dimension to 1.
std::vector<std::int64_t> withLast(const std::vector<std::int64_t>& shape, std::int64_t last) {
  std::vector<std::int64_t> sized = shape;
  for (auto& size : sized) size = std::max<std::int64_t>(size, 1);
  sized.back() = last;
  return sized;
}

}  // namespace

// Probes the two ends of the length range and takes acceptance of both as support for variable
// length. A missing preprocessor gives false. A missing encoder leaves the decision to the
// preprocessor, as with the fused front end.
bool AsrModels::takesVariableLength() const {
  if (!preprocessor) return false;
  // The shortest decode (0.3 s, raised to whole frames) and a full window.
  constexpr std::int64_t kShortest = 5120;
  constexpr std::int64_t kWindow = 240000;
  const auto& inputs = preprocessor->modelDescription().inputDescriptionsByName;
  const auto audio = inputs.find("audio_signal");
  if (audio == inputs.end() || !admits(audio->second, {1, kShortest}) || !admits(audio->second, {1, kWindow})) {
    return false;
  }
  if (!encoder) return true;
  // Feature frames at a 10 ms hop for the same two lengths; an encoder that reads any other
  // frame rate still takes them when its last dimension is open.
  for (const auto& [name, feature] : encoder->modelDescription().inputDescriptionsByName) {
    // Inputs of rank 0 or 1, such as a length value, have no time dimension to vary and are passed
    // over.
    if (feature.shape.size() < 2) continue;
    // 5120 / 160 + 1 is 33 frames and 240000 / 160 + 1 is 1501. An encoder fixed at {1, 80, 1501}
    // accepts the second shape but not the first, so the result is false.
    if (!admits(feature, withLast(feature.shape, kShortest / 160 + 1)) ||
        !admits(feature, withLast(feature.shape, kWindow / 160 + 1))) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<platform::ml::MLDictionaryFeatureProvider> makeFeatureProvider(
    const std::vector<std::pair<std::string, MLMultiArrayPtr>>& features) {
  std::map<std::string, MLFeatureValue> values;
  // When a name appears twice in the list, the later array replaces the earlier one.
  for (const auto& [name, array] : features) values.insert_or_assign(name, MLFeatureValue(array));
  return std::make_shared<platform::ml::MLDictionaryFeatureProvider>(std::move(values));
}

// Accepts two layouts: an array, where the position is the token id, and an object, where the key
// is the id in decimal. ["a", "b"] and {"0": "a", "1": "b"} give the same vocabulary. Any
// non-string token makes the whole document nullopt, as does any other JSON type. An empty array
// or object is accepted and gives an empty vocabulary.
std::optional<AsrVocabulary> parseVocabularyDocument(const platform::json::Json& document) {
  AsrVocabulary vocabulary;
  if (document.is_array()) {
    for (const auto& entry : document) {
      if (!entry.is_string()) return std::nullopt;
    }
    // The second condition keeps the cast to int in range for the map key.
    for (std::size_t i = 0; i < document.size() && i <= static_cast<std::size_t>(std::numeric_limits<int>::max()); ++i) {
      vocabulary.emplace(static_cast<int>(i), document[i].get<std::string>());
    }
    return vocabulary;
  }
  if (document.is_object()) {
    for (const auto& [key, value] : document.items()) {
      if (!value.is_string()) return std::nullopt;
    }
    for (const auto& [key, value] : document.items()) {
      // Keys that aren't decimal integers are skipped without an error, though their values still
      // had to be strings to get this far. Two spellings of one id, such as "7" and "07", collide,
      // and the one iterated later stays.
      if (auto id = decimalKey(key)) vocabulary.insert_or_assign(*id, value.get<std::string>());
    }
    return vocabulary;
  }
  return std::nullopt;
}

// Reads from disk and doesn't fetch, so the file must already be in the model folder;
// ensureVocabulary does that during download. A missing file gives modelNotFound, while unreadable
// bytes, bad JSON and an unexpected layout give loadingFailed.
ASRResultOf<AsrVocabulary> AsrModels::loadVocabulary(const fs::path& directory, AsrModelVersion version) {
  const std::string fileName = vocabularyFile(version);
  const fs::path path = modelFolder(directory, version) / fileName;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    logger().warning("Vocabulary file not found at " + path.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    return fail(AsrModelsError::modelNotFound(fileName, path));
  }
  auto bytes = readBytes(path);
  std::optional<std::string> failure;
  if (!bytes) {
    failure = bytes.error();
  } else {
    // The false argument turns parse exceptions off; malformed input comes back as a discarded
    // value, tested next.
    auto document = platform::json::Json::parse(*bytes, nullptr, false);
    if (document.is_discarded()) {
      failure = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    } else if (auto vocabulary = parseVocabularyDocument(document)) {
      logger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " + path.string());
      return std::move(*vocabulary);
    } else {
      return fail(AsrModelsError::loadingFailed("Vocabulary file has unexpected format"));
    }
  }
  // Reached just for a failed read or a failed parse, the two paths that set the failure text, so
  // the dereference has a value. The other branches have returned by now.
  logger().error("Failed to load or parse vocabulary file at " + path.string() + ": " + *failure);
  return fail(AsrModelsError::loadingFailed("Vocabulary parsing failed"));
}

// Does nothing if the vocabulary is already in the model folder. Otherwise it resolves the file's
// address in the version's repository, fetches the bytes, creates the folder and writes the file.
// The precision isn't used, because the vocabulary name depends on the version alone.
ASRResultOf<void> AsrModels::ensureVocabulary(AsrModelVersion version, ParakeetEncoderPrecision,
                                              const fs::path& directory, const platform::CancellationToken& token) {
  const std::string fileName = vocabularyFile(version);
  const fs::path path = modelFolder(directory, version) / fileName;
  std::error_code ec;
  if (fs::exists(path, ec)) return {};
  logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
  auto url = ModelRegistry::resolveModel(repo(version).remotePath(), fileName);
  if (!url) return fail(platform::Error{"ModelRegistry.Error", 0, url.error().description(), {}});
  auto bytes = ModelHub::fetchFile(*url, fileName, 4, 1.0, token);
  if (!bytes) return fail(bytes.error());
  // A folder that already exists isn't an error. The call also clears the code left by the
  // existence test above, so the check that follows sees this call's outcome.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(platform::Error{"NSCocoaErrorDomain", ec.value(), ec.message(), {}});
  // The presence test at the top takes an existing file as complete, so a half-written one would
  // be kept on later runs; hence the atomic write rather than a plain stream.
  if (auto written = platform::fs::AtomicFile::write(path, *bytes); !written) {
    return fail(platform::Error{"NSCocoaErrorDomain", written.error().code, written.error().message, {}});
  }
  logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes->size() / 1024) + " KB)");
  return {};
}

// Returns the directory as given or defaulted, not the model folder inside it; load accepts
// either. Without force, a complete set on disk ends the call before the hub is asked.
ASRResultOf<fs::path> AsrModels::download(const std::optional<fs::path>& given, bool force, AsrModelVersion version,
                                          ParakeetEncoderPrecision precision, const ProgressHandler& progress,
                                          const platform::CancellationToken& token, const HubRequest& hubRequest) {
  // The conditional yields a temporary copy, and binding it to a const reference keeps it alive
  // until the function returns.
  const HubRequest& hub = hubRequest ? hubRequest : HubRequest(defaultHub);
  const fs::path directory = given.value_or(defaultCacheDirectory(version));
  logger().info("Downloading ASR models to: " + directory.string());
  std::error_code ec;
  if (force) {
    // Looks at the link itself, so a symbolic link whose target is gone still counts as present.
    // remove_all likewise deletes a link and not what it points to.
    if (fs::exists(fs::symlink_status(directory, ec))) {
      fs::remove_all(directory, ec);
      if (ec) return fail(platform::Error{"NSCocoaErrorDomain", ec.value(), ec.message(), {}});
    }
  } else if (modelsExist(directory, version, precision)) {
    logger().info("ASR models already present at: " + directory.string());
    return directory;
  }
  const MLComputeUnits aneUnits = neuralEngineConfiguration().computeUnits;
  // Pairs each file with the units it is loaded on. The preprocessor runs on the CPU unless it
  // also contains the encoder, as for tdtCtc110m, where encoderFile adds no entry. That gives
  // three requests for tdtCtc110m and four for the other versions.
  std::vector<std::pair<std::string, MLComputeUnits>> specs;
  specs.emplace_back(preprocessorFile(version),
                     version == AsrModelVersion::tdtCtc110m ? aneUnits : MLComputeUnits::cpuOnly);
  if (auto encoder = encoderFile(version, precision)) specs.emplace_back(*encoder, aneUnits);
  specs.emplace_back(decoderFile(version), aneUnits);
  specs.emplace_back(jointFile(version), aneUnits);
  const fs::path base = hubBase(directory, version);
  // One request per file, because compute units are set per request. The loaded models aren't
  // kept; they go out of scope with each pass, and load asks for them again.
  for (const auto& [fileName, units] : specs) {
    auto loaded = hub(repo(version), {fileName}, base, units, variantFor(version, precision), progress, token);
    if (!loaded) return fail(loaded.error());
  }
  if (auto vocabulary = ensureVocabulary(version, precision, directory, token); !vocabulary) {
    return fail(vocabulary.error());
  }
  logger().info("Successfully downloaded ASR models");
  return directory;
}

// Needs the version, joint and decoder set beforehand. The version's sizes go in first, so each
// early return below leaves a complete, consistent set.
void readGeometry(AsrModels& models) {
  models.blank = blankId(models.version);
  models.encoderHidden = encoderHiddenSize(models.version);
  models.decoderLayers = decoderLayers(models.version);
  models.predictionWidth = TdtDecoderState::predictionWidth;
  // Only a set that names its own blank (one exported here from its makers' checkpoint) has
  // sizes of its own; the published sets keep their version's, which the load checks.
  if (!models.joint || !models.decoder) return;
  const auto& description = models.joint->modelDescription();
  const auto named = description.creatorDefined.find("blankId");
  if (named == description.creatorDefined.end()) return;
  const auto blank = decimalKey(named->second);
  const auto& jointInputs = description.inputDescriptionsByName;
  const auto& decoderInputs = models.decoder->modelDescription().inputDescriptionsByName;
  const auto step = jointInputs.find("encoder_step");
  const auto state = decoderInputs.find("h_in");
  // The joint's encoder_step is read as {1, hidden, 1} and the decoder's h_in as {layers, 1,
  // width}. With shapes {1, 512, 1} and {2, 1, 640} the result is hidden 512, layers 2, width 640.
  // An open dimension, a different rank or a blank id that isn't a non-negative integer leaves the
  // version's sizes in place, so the four values are replaced together or not at all.
  if (!blank || *blank < 0 || step == jointInputs.end() || step->second.shape.size() != 3 ||
      step->second.shape[1] < 1 || state == decoderInputs.end() || state->second.shape.size() != 3 ||
      state->second.shape[0] < 1 || state->second.shape[2] < 1) {
    return;
  }
  models.blank = *blank;
  models.encoderHidden = step->second.shape[1];
  models.decoderLayers = state->second.shape[0];
  models.predictionWidth = state->second.shape[2];
}

// Returns nullopt when the model fits, otherwise a message for the first mismatch. Inputs must
// exist and accept the exact shape; outputs are checked by name alone. Inputs the model declares
// beyond those listed aren't reported, and an empty input list limits the check to outputs.
std::optional<std::string> checkParakeetContract(
    const MLModel& model, const std::string& fileName,
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& inputs,
    const std::vector<std::string>& outputs) {
  const auto& description = model.modelDescription();
  for (const auto& [name, shape] : inputs) {
    const auto found = description.inputDescriptionsByName.find(name);
    if (found == description.inputDescriptionsByName.end()) {
      return "Model " + fileName + " does not declare the input " + name;
    }
    std::vector<platform::ml::MLDimensionNeed> needs;
    for (auto size : shape) needs.push_back(platform::ml::MLDimensionNeed::exactly(size));
    auto bound = platform::ml::MLInputBinding::resolve(found->second, needs, fileName);
    if (!bound) return bound.error().description;
  }
  for (const auto& name : outputs) {
    if (!description.outputDescriptionsByName.count(name)) {
      return "Model " + fileName + " does not declare the output " + name;
    }
  }
  return std::nullopt;
}

ASRResultOf<AsrModels> AsrModels::load(const fs::path& directory,
                                       const std::optional<MLModelConfiguration>& given, AsrModelVersion version,
                                       ParakeetEncoderPrecision precision,
                                       std::optional<MLComputeUnits> encoderComputeUnits,
                                       const ProgressHandler& progress, const platform::CancellationToken& token,
                                       const HubRequest& hubRequest) {
  const HubRequest& hub = hubRequest ? hubRequest : HubRequest(defaultHub);
  logger().info("Loading ASR models from: " + directory.string());
  const MLModelConfiguration configuration = given.value_or(neuralEngineConfiguration());
  const fs::path base = hubBase(directory, version);
  const Repo versionRepo = repo(version);
  const auto variant = variantFor(version, precision);

  // The order carries meaning: the loop below stores entry 0 as the preprocessor and entry 1 as
  // the encoder.
  std::vector<std::pair<std::string, MLComputeUnits>> frontEnd;
  // With the fused front end the preprocessor does the encoder's work, so it runs on the
  // configured units instead of the CPU, and encoderComputeUnits has no effect.
  if (version == AsrModelVersion::tdtCtc110m) {
    frontEnd.emplace_back(preprocessorFile(version), configuration.computeUnits);
  } else {
    frontEnd.emplace_back(preprocessorFile(version), MLComputeUnits::cpuOnly);
    frontEnd.emplace_back(*encoderFile(version, precision), encoderComputeUnits.value_or(configuration.computeUnits));
  }
  AsrModels models;
  models.version = version;
  models.configuration = configuration;
  for (std::size_t i = 0; i < frontEnd.size(); ++i) {
    const auto& [fileName, units] = frontEnd[i];
    auto loaded = hub(versionRepo, {fileName}, base, units, variant, progress, token);
    if (!loaded) return fail(loaded.error());
    auto found = loaded->find(fileName);
    // A hub reply without the requested name isn't an error at this point. The model pointer stays
    // null and the checks after the loop report it.
    if (found == loaded->end()) continue;
    (i == 0 ? models.preprocessor : models.encoder) = found->second;
    logger().info("Loaded " + fileName + " with compute units: " + computeUnitsName(units));
  }
  if (!models.preprocessor) return fail(AsrModelsError::loadingFailed("Failed to load preprocessor model"));
  if (version != AsrModelVersion::tdtCtc110m && !models.encoder) {
    return fail(AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)"));
  }

  const std::string decoderName = decoderFile(version);
  auto decoder = hub(versionRepo, {decoderName}, base, configuration.computeUnits, variant, progress, token);
  if (!decoder) return fail(decoder.error());
  if (auto found = decoder->find(decoderName); found != decoder->end()) models.decoder = found->second;
  if (!models.decoder) return fail(AsrModelsError::loadingFailed("Failed to load decoder model"));

  const std::string jointName = jointFile(version);
  auto joint = hub(versionRepo, {jointName}, base, configuration.computeUnits, variant, progress, token);
  if (!joint) return fail(joint.error());
  if (auto found = joint->find(jointName); found != joint->end()) models.joint = found->second;
  if (!models.joint) {
    std::string message = "Failed to load joint model " + jointName;
    if (version == AsrModelVersion::v3) {
      message += " (required for v3; delete the models directory to force a fresh download)";
    }
    return fail(AsrModelsError::loadingFailed(message));
  }
  logger().info("Loaded " + jointName);

  // The CTC head is optional: a local copy is tried first, then its separate repository, and if
  // both fail the load carries on with ctcHead unset. Callers must test it before use.
  if (version == AsrModelVersion::tdtCtc110m) {
    const fs::path local = modelFolder(directory, version) / ModelNames::ASR::ctcHeadFile;
    std::error_code ec;
    bool loadedLocally = false;
    if (fs::exists(local, ec)) {
      // A fresh configuration takes over the compute units alone, so other settings from the
      // caller, such as low-precision accumulation, don't reach a locally loaded head.
      MLModelConfiguration headConfiguration;
      headConfiguration.computeUnits = configuration.computeUnits;
      if (auto head = MLModel::load(local, headConfiguration)) {
        models.ctcHead = *head;
        loadedLocally = true;
        logger().info("[Beta] Loaded CTC head model from local directory");
      } else {
        logger().warning("CTC head model found but failed to load: " + local.string());
      }
    }
    if (!loadedLocally) {
      // Also runs when a local head exists but failed to load. The variant is nullopt because this
      // request goes to a different repository from the version's own.
      auto head = hub(Repo::parakeetCtc110m, {ModelNames::ASR::ctcHeadFile}, base, configuration.computeUnits,
                      std::nullopt, progress, token);
      if (!head) {
        logger().warning("CTC head model not available: " + localizedDescription(head.error()));
      } else if (auto found = head->find(ModelNames::ASR::ctcHeadFile); found != head->end()) {
        models.ctcHead = found->second;
        logger().info("[Beta] Loaded CTC head model from HF repo");
      }
    }
  }

  // Must come after decoder and joint are loaded, since it reads their descriptions, and before
  // the contract checks, which use the sizes it sets.
  readGeometry(models);
  // The names and shapes the recogniser will hand these models, checked now rather than at
  // the first prediction.
  const std::int64_t hidden = models.encoderHidden;
  const std::int64_t layers = models.decoderLayers;
  const std::int64_t width = models.predictionWidth;
  // Without a separate encoder the preprocessor has to deliver encoder and encoder_length itself.
  // With one, its outputs aren't checked here and the two names are required of the encoder
  // instead.
  std::optional<std::string> contract = checkParakeetContract(
      *models.preprocessor, preprocessorFile(version), {{"audio_signal", {1, 240000}}, {"audio_length", {1}}},
      models.encoder ? std::vector<std::string>{} : std::vector<std::string>{"encoder", "encoder_length"});
  if (!contract && models.encoder) {
    contract = checkParakeetContract(*models.encoder, *encoderFile(version, precision), {}, {"encoder", "encoder_length"});
  }
  // Each further check runs only while no mismatch has been found, so the error reports the first
  // one, in the order preprocessor, encoder, decoder, joint.
  if (!contract) {
    contract = checkParakeetContract(
        *models.decoder, decoderName,
        {{"targets", {1, 1}}, {"target_length", {1}}, {"h_in", {layers, 1, width}}, {"c_in", {layers, 1, width}}},
        {"decoder", "h_out", "c_out"});
  }
  if (!contract) {
    contract = checkParakeetContract(*models.joint, jointName,
                                     {{"encoder_step", {1, hidden, 1}}, {"decoder_step", {1, width, 1}}},
                                     {"token_id", "token_prob", "duration"});
  }
  if (contract) return fail(AsrModelsError::loadingFailed(*contract));

  auto vocabulary = loadVocabulary(directory, version);
  if (!vocabulary) return fail(vocabulary.error());
  models.vocabulary = std::move(*vocabulary);
  logger().info("Successfully loaded all ASR models with optimized compute units");
  return models;
}

// Passes force as false, so files already present are reused. Both steps get the same hub,
// progress handler and token, and load receives the directory that download settled on.
ASRResultOf<AsrModels> AsrModels::downloadAndLoad(const std::optional<fs::path>& directory,
                                                  const std::optional<MLModelConfiguration>& configuration,
                                                  AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                  std::optional<MLComputeUnits> encoderComputeUnits,
                                                  const ProgressHandler& progress,
                                                  const platform::CancellationToken& token, const HubRequest& hub) {
  auto folder = download(directory, false, version, precision, progress, token, hub);
  if (!folder) return fail(folder.error());
  return load(*folder, configuration, version, precision, encoderComputeUnits, progress, token, hub);
}

// Fixed to int8 precision, which matters for v3 alone. It goes straight to load without the
// download step, so a missing vocabulary file is an error here and isn't fetched.
ASRResultOf<AsrModels> AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration,
                                                AsrModelVersion version,
                                                std::optional<MLComputeUnits> encoderComputeUnits,
                                                const ProgressHandler& progress,
                                                const platform::CancellationToken& token) {
  return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
              encoderComputeUnits, progress, token);
}

ASRResultOf<AsrModels> AsrModels::loadDefault(const std::optional<fs::path>& directory,
                                              const std::optional<MLModelConfiguration>& configuration,
                                              std::optional<MLComputeUnits> encoderComputeUnits,
                                              const ProgressHandler& progress,
                                              const platform::CancellationToken& token) {
  return load(directory.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
              ParakeetEncoderPrecision::int8, encoderComputeUnits, progress, token);
}

// Looks in the default cache directory only and stops at the first model that fails to load. The
// vocabulary is tested for presence but not parsed, and the input and output contract isn't
// checked, so load can still fail after this returns true.
bool AsrModels::validateModels(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  const fs::path directory = defaultCacheDirectory(version);
  if (!modelsExist(directory, version, precision)) {
    logger().info("Model validation failed: model files not found");
    return false;
  }
  const fs::path folder = modelFolder(directory, version);
  MLModelConfiguration configuration;
  // The CPU is enough to show that a file loads; each model is dropped again at the end of its
  // pass.
  configuration.computeUnits = MLComputeUnits::cpuOnly;
  std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", preprocessorFile(version)}};
  if (auto encoder = encoderFile(version, precision)) checks.emplace_back("Encoder", *encoder);
  checks.emplace_back("Decoder", decoderFile(version));
  checks.emplace_back("Joint", jointFile(version));
  for (const auto& [label, file] : checks) {
    auto model = MLModel::load(folder / file, configuration);
    if (!model) {
      logger().error("Model validation failed: " + label + " - " + model.error().description);
      return false;
    }
  }
  return true;
}

}  // namespace vantrel
