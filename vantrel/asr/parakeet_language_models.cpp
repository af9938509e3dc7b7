/*
 * Checks for, downloads and loads the models of a language family, taking what differs between
 * families from a descriptor: file names, encoder variants, an optional joint model and the blank
 * id. Both load and download build a list of file names and hand it to one hub request, which the
 * caller may replace. The former turns the answer into a bundle and adds the vocabulary, while the
 * latter only looks at whether the request failed. They pick the encoder through the same
 * function, so the same flag asks for the same file.
 */
#include "vantrel/asr/parakeet_language_models.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "vantrel/shared/app_logger.h"

namespace vantrel::ParakeetLanguageModelLoader {
namespace {

namespace fs = std::filesystem;
using platform::fail;
using platform::ml::MLComputeUnits;

// An empty request selects the real hub. Both load and download come through here, so a request
// given by the caller stands in for the hub in either.
AsrModels::HubRequest hubOrDefault(const AsrModels::HubRequest& hub) {
  if (hub) return hub;
  // Captures nothing, so the returned function does not depend on `hub` or on anything else in
  // this call.
  return [](Repo repo, const std::vector<std::string>& names, const fs::path& base, MLComputeUnits units,
            const std::optional<std::string>& variant, const ProgressHandler& progress,
            const platform::CancellationToken& token) {
    return ModelHub::loadModelsWithFallback(repo, names, base, units, variant, progress, token);
  };
}

// The hub joins its base with the cache folder name; the base is chosen so that the folder
// it works in, and deletes after a failed load, is the one derived from the named directory.
fs::path hubBase(const ParakeetLanguageModelDescriptor& family, const fs::path& directory) {
  // If the derived folder is a/b, the base is a, and joining it with the folder name b leads back
  // to a/b.
  return repoModelFolder(directory, family.repo).parent_path();
}

}  // namespace

// Returns the file to request and the word that load logs for it. Families without precision
// variants ignore the flag. With variants, encoderFileName is the int8 file, and it also serves
// when the descriptor names no fp32 file.
std::pair<std::string, std::string> encoderChoice(const ParakeetLanguageModelDescriptor& family, bool useInt8Encoder) {
  if (!family.hasEncoderPrecisionVariants) return {family.encoderFileName, "default"};
  if (useInt8Encoder) return {family.encoderFileName, "int8"};
  return {family.fp32EncoderFileName.value_or(family.encoderFileName), "fp32"};
}

// Applies in load when the caller gives no configuration; a given one replaces it whole, and
// fields are not merged.
platform::ml::MLModelConfiguration defaultConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  return configuration;
}

// The error_code overloads make a path that cannot be examined count as missing instead of
// throwing. Only existence is tested; no file is opened.
bool modelsExist(const ParakeetLanguageModelDescriptor& family, const fs::path& directory) {
  std::error_code ec;
  std::vector<std::string> required{family.preprocessorFileName, family.decoderFileName};
  // With two named variants, an encoder of either precision is enough; otherwise the single
  // encoder joins the required files.
  if (family.hasEncoderPrecisionVariants && family.fp32EncoderFileName) {
    if (!fs::exists(directory / family.encoderFileName, ec) && !fs::exists(directory / *family.fp32EncoderFileName, ec)) {
      return false;
    }
  } else {
    required.push_back(family.encoderFileName);
  }
  // A family without a joint file name has no joint model, so its absence must not count against
  // the folder.
  if (family.jointFileName) required.push_back(*family.jointFileName);
  for (const auto& name : required) {
    if (!fs::exists(directory / name, ec)) return false;
  }
  return fs::exists(directory / family.vocabularyFileName, ec);
}

// Three causes give three different errors: the file is missing, it cannot be opened, or its
// content is no vocabulary.
ASRResultOf<AsrVocabulary> loadVocabulary(const ParakeetLanguageModelDescriptor& family, const fs::path& directory) {
  const fs::path path = directory / family.vocabularyFileName;
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail(AsrModelsError::modelNotFound("vocab.json", path));
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return fail(platform::Error{"NSCocoaErrorDomain", 257, "The file could not be opened: " + path.string(), {}});
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value.
  // That leaves `vocabulary` empty, as does a document parseVocabularyDocument rejects, and both
  // end in the same error.
  auto document = platform::json::Json::parse(bytes.str(), nullptr, false);
  std::optional<AsrVocabulary> vocabulary;
  if (!document.is_discarded()) vocabulary = parseVocabularyDocument(document);
  if (!vocabulary) {
    return fail(AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format"));
  }
  AppLogger(family.loggerCategory)
      .info("Loaded " + family.displayName + " vocabulary with " + std::to_string(vocabulary->size()) +
            " tokens from " + path.string());
  return std::move(*vocabulary);
}

ASRResultOf<ParakeetLanguageBundle> load(const ParakeetLanguageModelDescriptor& family, const fs::path& directory,
                                         bool useInt8Encoder,
                                         const std::optional<platform::ml::MLModelConfiguration>& given,
                                         const ProgressHandler& progress, const platform::CancellationToken& token,
                                         const AsrModels::HubRequest& hubRequest) {
  const AppLogger logger(family.loggerCategory);
  logger.info("Loading " + family.displayName + " models from: " + directory.string());
  const auto configuration = given.value_or(defaultConfiguration());
  const auto [encoderName, precisionWord] = encoderChoice(family, useInt8Encoder);
  std::vector<std::string> names{family.preprocessorFileName, encoderName, family.decoderFileName};
  if (family.jointFileName) names.push_back(*family.jointFileName);
  // Of the configuration only the compute units go to the hub; the bundle keeps the whole of it.
  auto loaded = hubOrDefault(hubRequest)(family.repo, names, hubBase(family, directory), configuration.computeUnits,
                                         std::nullopt, progress, token);
  if (!loaded) return fail(loaded.error());
  // Finds a model by the file name it was requested under, so the lookups below must use the same
  // strings as `names`. A name the hub did not return gives null, which the checks below turn into
  // an error.
  auto take = [&](const std::string& name) -> AsrModels::ModelPtr {
    auto found = loaded->find(name);
    return found == loaded->end() ? nullptr : found->second;
  };
  ParakeetLanguageBundle bundle;
  bundle.preprocessor = take(family.preprocessorFileName);
  bundle.encoder = take(encoderName);
  bundle.decoder = take(family.decoderFileName);
  if (loaded->empty() || !bundle.preprocessor || !bundle.encoder || !bundle.decoder) {
    return fail(AsrModelsError::loadingFailed("Failed to load " + family.displayName +
                                              " models (preprocessor, encoder, or decoder missing)"));
  }
  // Without a joint file name bundle.joint stays unset and that is no error; a family that names
  // one must get it.
  if (family.jointFileName) {
    bundle.joint = take(*family.jointFileName);
    if (!bundle.joint) return fail(AsrModelsError::loadingFailed("Failed to load " + family.displayName + " joint model"));
  }
  logger.info("Loaded preprocessor, encoder (" + precisionWord + "), decoder" + (bundle.joint ? ", and joint" : ""));
  // The vocabulary is not among the names requested from the hub, so it is read from the directory
  // here. If that fails, the models loaded so far are dropped with the bundle.
  auto vocabulary = loadVocabulary(family, directory);
  if (!vocabulary) return fail(vocabulary.error());
  logger.info("Successfully loaded " + family.displayName + " models with " + std::to_string(vocabulary->size()) +
              " tokens");
  bundle.configuration = configuration;
  bundle.vocabulary = std::move(*vocabulary);
  bundle.blankId = family.blankId;
  return bundle;
}

// Without `force`, a folder that modelsExist accepts is returned and the hub is not asked. The
// token is only handed on to the hub; the presence check and the deletion do not look at it.
ASRResultOf<fs::path> download(const ParakeetLanguageModelDescriptor& family, const std::optional<fs::path>& given,
                               bool useInt8Encoder, bool includeAlternateEncoder, bool force,
                               const ProgressHandler& progress, const platform::CancellationToken& token,
                               const AsrModels::HubRequest& hubRequest) {
  const AppLogger logger(family.loggerCategory);
  const fs::path folder = given.value_or(MLModelConfigurationUtils::defaultModelsDirectory(family.repo));
  logger.info("Preparing " + family.displayName + " models at: " + folder.string());
  std::error_code ec;
  if (force) {
    // symlink_status does not follow links, so a link whose target is gone is found too, and
    // remove_all deletes the link and not its target. `ec` is tested only after remove_all, which
    // sets it afresh.
    if (fs::exists(fs::symlink_status(folder, ec))) {
      fs::remove_all(folder, ec);
      if (ec) return fail(platform::Error{"NSCocoaErrorDomain", ec.value(), ec.message(), {}});
    }
  } else if (modelsExist(family, folder)) {
    logger.info(family.displayName + " models already present at: " + folder.string());
    return folder;
  }
  const auto encoderName = encoderChoice(family, useInt8Encoder).first;
  std::vector<std::string> names{family.preprocessorFileName, family.decoderFileName, encoderName};
  // Adds whichever encoder was not chosen above: with useInt8Encoder the list already holds
  // encoderFileName and gains the fp32 file, without it the other way round.
  if (family.hasEncoderPrecisionVariants && includeAlternateEncoder && family.fp32EncoderFileName) {
    names.push_back(useInt8Encoder ? *family.fp32EncoderFileName : family.encoderFileName);
  }
  if (family.jointFileName) names.push_back(*family.jointFileName);
  // The models in a successful answer are not used and go when the function returns; what the
  // caller gets is the folder.
  auto loaded = hubOrDefault(hubRequest)(family.repo, names, hubBase(family, folder), MLComputeUnits::cpuAndNeuralEngine,
                                         std::nullopt, progress, token);
  if (!loaded) return fail(loaded.error());
  logger.info("Successfully downloaded " + family.displayName + " models");
  return folder;
}

}  // namespace vantrel::ParakeetLanguageModelLoader
