/*
 * Finds, fetches and loads one folder of multilingual speech models so that several recognisers
 * can share it. downloadAndPreload chains the two halves: downloadVariant turns a language and
 * chunk length into a cached folder, and preload turns that folder into a filled struct. Within
 * preload, metadata.json comes first, because the tokenizer at the end needs the tag ids read from
 * it; the encoder and the decode models are loaded in between. Failures travel back as results,
 * and a bundle is returned only when its models form a complete decode path.
 */
#include "vantrel/asr/multilingual_streaming/shared_nemotron_multilingual_models.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/text/case_mapping.h"
#include "vantrel/asr/multilingual_streaming/streaming_nemotron_multilingual_asr_manager.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/environment_overrides.h"
#include "vantrel/shared/models/ml_array_cache.h"
#include "vantrel/shared/models/model_hub.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::fail;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using ModelPtr = std::shared_ptr<const MLModel>;

const AppLogger& logger() {
  static const AppLogger instance("NemotronMultilingualStreaming");
  return instance;
}

// The link itself is examined and not its target, so a link counts as present even when it points
// nowhere. With the error_code overload a path that cannot be examined gives an unknown status,
// which exists() reports as false instead of throwing.
bool modelItemExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Adds to the full name instead of replacing the extension: "tokenizer.json" with "corrupt"
// becomes "tokenizer.json.corrupt".
fs::path withExtensionAdded(fs::path path, const std::string& extension) {
  path += "." + extension;
  return path;
}

}  // namespace

// The compiled model wins when both forms are present. A package is compiled on the way, and
// nothing here writes the result back into the folder, so a folder holding only packages is
// compiled again at each preload.
ASRResultOf<ModelPtr> SharedNemotronMultilingualModels::loadOrCompileModel(const fs::path& folder,
                                                                         const std::string& compiledName,
                                                                         const std::string& packageName,
                                                                         const MLModelConfiguration& configuration) {
  fs::path url = folder / compiledName;
  if (!modelItemExists(url)) {
    if (!modelItemExists(folder / packageName)) {
      return fail(ASRError::processingFailed("Neither " + compiledName + " nor " + packageName + " found in " +
                                             folder.string()));
    }
    auto compiled = MLModel::compileModel(folder / packageName);
    if (!compiled) return fail(compiled.error());
    url = *compiled;
  }
  auto model = MLModel::load(url, configuration);
  if (!model) return fail(model.error());
  return ModelPtr(*model);
}

ASRResultOf<SharedNemotronMultilingualModels> SharedNemotronMultilingualModels::preload(
    const fs::path& folder, std::optional<MLModelConfiguration> configuration) {
  logger().info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
  MLModelConfiguration base;
  if (configuration) {
    // A caller's configuration replaces the defaults as a whole; the two settings below are not
    // merged into it.
    base = *configuration;
  } else {
    base.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
  }
  // Checked before the large models are loaded, so a wrong folder fails quickly.
  const fs::path metadata = folder / "metadata.json";
  if (!modelItemExists(metadata)) return fail(ASRError::processingFailed("metadata.json not found at " + metadata.string() + "."));
  auto config = NemotronMultilingualStreamingConfig::load(metadata);
  if (!config) return fail(config.error());
  logger().info("Loaded multilingual config: " + std::to_string(config->chunkMs) + "ms chunks, vocab=" +
                std::to_string(config->vocabSize) + ", " + std::to_string(config->numPrompts) + " prompts");

  SharedNemotronMultilingualModels shared;
  shared.config = *config;
  auto encoder = loadOrCompileModel(folder, "encoder.mlmodelc", "encoder.mlpackage", base);
  if (!encoder) return fail(encoder.error());
  shared.encoder = *encoder;
  // A model that describes any state keeps its caches there between predictions, so each
  // recogniser must make a state of its own while the model itself stays shared.
  if (!shared.encoder->modelDescription().stateDescriptionsByName.empty()) {
    shared.encoderIsStateful = true;
    logger().info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
  }

  // The compiled form first, then the package compiled afresh; absent models stay absent.
  auto optional = [&](const std::string& stem, ModelPtr& field, const MLModelConfiguration& configuration) -> ASRResultOf<void> {
    const std::string compiledName = stem + ".mlmodelc", packageName = stem + ".mlpackage";
    // Taken before loading because it also picks the log text; loadOrCompileModel makes the same
    // choice again for itself.
    const bool compiled = modelItemExists(folder / compiledName);
    // Absence is success with the field left null. Only a model that is present and fails to load
    // ends the preload.
    if (!compiled && !modelItemExists(folder / packageName)) return {};
    auto model = loadOrCompileModel(folder, compiledName, packageName, configuration);
    if (!model) return fail(model.error());
    field = *model;
    logger().info(compiled ? "Loaded shared " + compiledName : "Compiled + loaded shared " + packageName);
    return {};
  };
  if (auto loaded = optional("decoder", shared.decoder, base); !loaded) return fail(loaded.error());
  if (auto loaded = optional("joint", shared.joint, base); !loaded) return fail(loaded.error());
  if (auto loaded = optional("decoder_joint_argmax", shared.decoderJointArgmax, base); !loaded) return fail(loaded.error());
  // The fused models are alternatives tried in order of preference. A folder with
  // decoder_joint_argmax, decoder_joint_noencproj and decoder_joint loads only the first of them,
  // which spares the memory and load time of the other two.
  if (!shared.decoderJointArgmax) {
    if (auto loaded = optional("decoder_joint_noencproj", shared.decoderJointNoEncProj, base); !loaded) {
      return fail(loaded.error());
    }
  }
  if (!shared.decoderJointArgmax && !shared.decoderJointNoEncProj) {
    if (auto loaded = optional("decoder_joint", shared.decoderJoint, base); !loaded) return fail(loaded.error());
  }
  // The batched joint can be given compute units of its own through this environment variable;
  // base is the starting point.
  const auto batchedConfiguration =
      StreamingNemotronMultilingualAsrManager::computeUnitOverride("VANTREL_JOINT_BATCHED_CU", base, logger());
  if (auto loaded = optional("joint_noencproj_batched", shared.jointNoEncProjBatched, batchedConfiguration); !loaded) {
    return fail(loaded.error());
  }

  // Any one fused model is enough to decode. Without one, the bare decoder and the bare joint are
  // needed together, since neither gives a token alone.
  const bool fused = shared.decoderJointArgmax || shared.decoderJointNoEncProj || shared.decoderJoint;
  if (!fused && !(shared.decoder && shared.joint)) {
    return fail(ASRError::processingFailed("No decode path in " + folder.string() +
                                           ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                           "joint.mlmodelc."));
  }
  // The batched joint only scores windows of frames. The recogniser still runs the bare decoder
  // for each window, so this model cannot stand without the bare pair.
  if (shared.jointNoEncProjBatched && !(shared.decoder && shared.joint)) {
    return fail(ASRError::processingFailed(
        "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
        "Either add them or remove the smart-spec asset."));
  }
  if (!shared.jointNoEncProjBatched && !shared.decoder && !shared.joint) {
    logger().info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
  }
  // Comes after the metadata because the tokenizer is told which ids are language tags.
  auto tokenizer = NemotronMultilingualTokenizer::load(folder / "tokenizer.json", shared.config.langTagTokenIds);
  if (!tokenizer) return fail(tokenizer.error());
  shared.tokenizer = *tokenizer;
  shared.mlConfiguration = base;
  logger().info("Shared models preload complete \u2014 ready for N consumers");
  return shared;
}

// Case is ignored and only the start of the name counts: "EN-us" gives "latin", "ja-JP" and an
// empty name give "multilingual". The result is the first part of the variant path in
// downloadVariant.
std::string SharedNemotronMultilingualModels::variantFamily(const std::string& language) {
  const std::string lower = platform::text::CaseMapping::lowercased(language);
  for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"}) {
    // Searching backwards from position 0 can match only at position 0, which makes this a
    // starts-with test.
    if (lower.rfind(prefix, 0) == 0) return "latin";
  }
  return "multilingual";
}

// Matches anywhere in the path because a package is a directory:
// "latin/joint.mlpackage/Manifest.json" has to count as well.
bool SharedNemotronMultilingualModels::isPackagePath(const std::string& hubPath) {
  return hubPath.find(".mlpackage") != std::string::npos;
}

bool SharedNemotronMultilingualModels::tokenizerHasCorruptBlank(const fs::path& tokenizerPath,
                                                               const fs::path& metadataPath) {
  auto config = NemotronMultilingualStreamingConfig::load(metadataPath);
  if (!config) return false;
  std::ifstream stream(tokenizerPath, std::ios::binary);
  if (!stream) return false;
  const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  // The last argument turns parse exceptions off; bad JSON comes back as a discarded value, tested
  // next.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return false;
  bool corrupt = false;
  for (const auto& [key, value] : json.items()) {
    // One value that is not a string rejects the whole file as not being an id-to-token map, even
    // after a stray blank was found. That is why the loop goes on once corrupt is set.
    if (!value.is_string()) return false;
    if (corrupt || value.get_ref<const std::string&>() != "<blank>") continue;
    // Keys that are not integers are passed over. With a blank index of 100, "<blank>" under "7"
    // is corrupt and under "100" is right.
    const auto id = parseEnvironmentInteger(key);
    if (id && *id != config->blankIdx) corrupt = true;
  }
  return corrupt;
}

ASRResultOf<fs::path> SharedNemotronMultilingualModels::downloadVariant(const std::string& language,
                                                                      std::int64_t chunkMs,
                                                                      const std::optional<fs::path>& baseDirectory,
                                                                      const ProgressHandler& progress) {
  // For example "fr" with 560 gives "latin/560ms".
  const std::string variantPath = variantFamily(language) + "/" + std::to_string(chunkMs) + "ms";
  const fs::path base = baseDirectory ? *baseDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const Repo repo = Repo::nemotronMultilingual;
  const fs::path repositoryFolder = base / repo.folderName();
  const fs::path variantFolder = repositoryFolder / variantPath;
  // Packages are left out of the download, so preload normally finds the compiled form and has
  // nothing to compile.
  const auto exclude = [](const std::string& path, bool) { return isPackagePath(path); };
  const fs::path vocabulary = variantFolder / "tokenizer.json";
  const fs::path metadata = variantFolder / "metadata.json";

  // The presence of metadata.json marks the variant as cached. It is also the file that supplies
  // the blank index for the check below.
  if (!modelItemExists(metadata)) {
    logger().info("Downloading multilingual variant " + variantPath + " (.mlmodelc only)...");
    auto fetched = ModelHub::downloadRepoFiles(repo, variantPath, repositoryFolder, progress, exclude);
    if (!fetched) return fail(fetched.error());
    return variantFolder;
  }
  if (!tokenizerHasCorruptBlank(vocabulary, metadata)) {
    logger().info("Using cached multilingual variant at " + variantFolder.string());
    return variantFolder;
  }
  logger().warning("Cached tokenizer.json at " + vocabulary.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
  // Moved aside instead of deleted, so that the old file can return if the download fails. A
  // leftover from an earlier attempt is removed first, and that removal may fail without
  // consequence.
  const fs::path setAside = withExtensionAdded(vocabulary, "corrupt");
  std::error_code ec;
  fs::remove(setAside, ec);
  ec.clear();
  fs::rename(vocabulary, setAside, ec);
  // Nothing has been downloaded yet and the tokenizer is still under its own name, so the error
  // can simply be returned.
  if (ec) {
    return fail(platform::Error{"NSPOSIXErrorDomain", ec.value(), "Unable to move " + vocabulary.string() + ": " + ec.message(), {}});
  }
  auto fetched = ModelHub::downloadRepoFiles(repo, variantPath, repositoryFolder, progress, exclude);
  if (fetched) {
    fs::remove(setAside, ec);
    logger().info("Repaired tokenizer.json for " + variantPath);
  } else {
    // Clears whatever a broken download left under the name before the old file goes back. The
    // variant stays usable, so this failure is logged and the folder is still returned, unlike a
    // failed first download.
    fs::remove(vocabulary, ec);
    fs::rename(setAside, vocabulary, ec);
    logger().warning("Could not re-download tokenizer.json (" + localizedDescription(fetched.error()) +
                     "); keeping the cached copy");
  }
  return variantFolder;
}

ASRResultOf<SharedNemotronMultilingualModels> SharedNemotronMultilingualModels::downloadAndPreload(
    const std::string& language, std::int64_t chunkMs, const std::optional<fs::path>& baseDirectory,
    std::optional<MLModelConfiguration> configuration, const ProgressHandler& progress) {
  // preload runs only on a folder that downloadVariant returned; a download error is passed on
  // unchanged.
  auto folder = downloadVariant(language, chunkMs, baseDirectory, progress);
  if (!folder) return fail(folder.error());
  return preload(*folder, std::move(configuration));
}

}  // namespace vantrel
