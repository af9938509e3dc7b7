/*
 * Locates, fetches and loads a CTC mel front end, its audio encoder and their token vocabulary for
 * one of two model variants. loadDirect takes a folder as it stands and compiles a model where
 * needed, while load and download go through the model hub or a request the caller supplies. Both
 * loading paths check the model pair against the inputs and outputs it must have before they read
 * the vocabulary, and return either a complete CtcModels or an error. downloadAndLoad hands the
 * folder that download returns to load, and both resolve it through modelFolder, so they work on
 * the same files.
 */
#include "vantrel/asr/context-biasing/ctc_models.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/core/standard_paths.h"
#include "platform/json/json_reading.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/shared/system_info.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::fail;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

const AppLogger& logger() {
  static const AppLogger instance("CtcModels");
  return instance;
}

// An empty request becomes a call to ModelHub::loadModels with the same arguments, so load and
// download can invoke the result without testing it first.
AsrModels::HubRequest orDefault(const AsrModels::HubRequest& hub) {
  if (hub) return hub;
  return [](Repo repo, const std::vector<std::string>& names, const fs::path& base, MLComputeUnits units,
            const std::optional<std::string>& variant, const ProgressHandler& progress,
            const platform::CancellationToken& token) {
    return ModelHub::loadModels(repo, names, base, units, variant, progress, token);
  };
}

// One hub load, retried once after the cache is deleted unless offline or cancelled.
ModelHub::HubResult<ModelHub::LoadedModels> hubLoad(const AsrModels::HubRequest& hub, Repo repo,
                                                    const std::vector<std::string>& names, const fs::path& base,
                                                    MLComputeUnits units) {
  // The lambda can run twice, so it passes its arguments on without moving from them. The last
  // three arguments mean no variant, no progress handler and a default token.
  return ModelHub::withFirstLoadRecovery(repo, base, [&] { return hub(repo, names, base, units, std::nullopt, {}, {}); });
}

platform::Error fileError(int code, const std::string& message) {
  return platform::Error{"NSCocoaErrorDomain", code, message, {}};
}

// Swift's Int(String) on a key: an optional sign, then decimal digits only.
std::optional<std::int64_t> decimalKey(std::string_view key) {
  // std::from_chars accepts a leading minus but no plus, so one plus is dropped here. "+7" gives
  // 7, while "++7" still starts with a plus and is refused on the next line.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty() || key.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  // from_chars stops at the first character it can't use, so the end position matters as well as
  // the error. "12a" yields 12 but stops before the letter and is refused; a number too large for
  // 64 bits sets ec.
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  if (key.front() == '-' && key.size() == 1) return std::nullopt;
  return value;
}

std::string computeUnitsName(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  // Reached for a value outside the named units; the name is used for logging, so this is not
  // treated as an error.
  return "unknown";
}

// Tries the file as a loadable model first and compiles it only when that fails. Once compilation
// is tried, the caller gets the error of the compile or of the second load; the error of the first
// load is dropped.
ASRResultOf<std::shared_ptr<MLModel>> loadOneDirect(const fs::path& folder, const std::string& name,
                                                    const std::string& fileName,
                                                    const MLModelConfiguration& configuration) {
  const fs::path path = folder / fileName;
  std::error_code ec;
  // The error_code overload doesn't throw, so a path that can't be examined counts as not found.
  if (!fs::exists(path, ec)) return fail(AsrModelsError::modelNotFound(name, path));
  auto direct = MLModel::load(path, configuration);
  if (direct) {
    logger().info("Loaded " + name + " directly from: " + path.string());
    return *direct;
  }
  logger().info("Direct load failed, attempting compilation...");
  auto compiled = MLModel::compileModel(path);
  if (!compiled) return fail(compiled.error());
  auto loaded = MLModel::load(*compiled, configuration);
  if (!loaded) return fail(loaded.error());
  return *loaded;
}

}  // namespace

// Returns nullopt when the pair fits. Both loading paths call this before they read the
// vocabulary, so a model of the wrong shape is reported at load time and not at the first
// prediction.
std::optional<std::string> CtcModels::contractProblem(const MLModel& mel, const MLModel& encoder,
                                                      std::int64_t samples) {
  namespace C = ModelContract;
  const auto& inputs = mel.modelDescription().inputDescriptionsByName;
  const auto audio = inputs.find("audio");
  // The front end may declare its audio with or without a batch dimension. With the default 240000
  // samples, a two-dimensional input must be {1, 240000}; any other rank, or no such input, is
  // checked against {240000}.
  const bool batched = audio != inputs.end() && audio->second.shape.size() == 2;
  return C::firstProblem({
      C::arrayInputProblem(mel, ModelNames::CTC::melSpectrogram, "audio",
                           batched ? std::vector<std::int64_t>{1, samples} : std::vector<std::int64_t>{samples}),
      C::arrayInputProblem(mel, ModelNames::CTC::melSpectrogram, "audio_length", {1}),
      C::outputProblem(mel, ModelNames::CTC::melSpectrogram, "melspectrogram_features"),
      C::outputProblem(mel, ModelNames::CTC::melSpectrogram, "mel_length"),
      C::declaredInputProblem(encoder, ModelNames::CTC::audioEncoder, "melspectrogram_features"),
      C::declaredInputProblem(encoder, ModelNames::CTC::audioEncoder, "mel_length"),
      C::anyOutputProblem(encoder, ModelNames::CTC::audioEncoder, {"ctc_head_raw_output", "ctc_head_output"}),
  });
}

// The match is exact and case-sensitive, and accepts the same strings that rawValue returns, so a
// stored value reads back as the same variant.
std::optional<CtcModelVariant> CtcModelVariant::fromRawValue(std::string_view rawValue) {
  if (rawValue == "ctc110m") return CtcModelVariant(ctc110m);
  if (rawValue == "ctc06b") return CtcModelVariant(ctc06b);
  return std::nullopt;
}

const std::vector<CtcModelVariant>& CtcModelVariant::allCases() {
  static const std::vector<CtcModelVariant> cases{ctc110m, ctc06b};
  return cases;
}

// Here and in displayName and repo, whatever is not ctc110m is taken as ctc06b. A third case would
// need all three changed, as the compiler won't point them out.
std::string CtcModelVariant::rawValue() const { return case_ == ctc110m ? "ctc110m" : "ctc06b"; }

std::string CtcModelVariant::displayName() const {
  return case_ == ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo CtcModelVariant::repo() const { return case_ == ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b; }

MLModelConfiguration CtcModels::defaultConfiguration() {
  MLModelConfiguration configuration;
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  return configuration;
}

// The last path component is the variant's local folder name, so modelFolder returns this path
// unchanged. An empty support path is an error, as joining to it would give a relative path.
ASRResultOf<fs::path> CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
  const fs::path support = platform::StandardPaths::applicationSupport();
  if (support.empty()) return fail(AsrModelsError::loadingFailed("Application Support directory not found"));
  return support / "Vantrel" / "Models" / variant.repo().folderName();
}

fs::path CtcModels::modelFolder(const fs::path& folder, CtcModelVariant variant) {
  return repoModelFolder(folder, variant.repo());
}

// Tests for presence and not for content. The vocabulary counts too, so a folder with both models
// but no vocabulary is not complete, and download then turns to the hub.
bool CtcModels::modelsExist(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / ModelNames::CTC::melSpectrogramFile, ec) &&
         fs::exists(folder / ModelNames::CTC::audioEncoderFile, ec) &&
         fs::exists(folder / ModelNames::CTC::vocabularyFile, ec);
}

ASRResultOf<CtcModels::Vocabulary> CtcModels::loadVocabulary(const fs::path& folder) {
  const fs::path path = folder / ModelNames::CTC::vocabularyFile;
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail(AsrModelsError::modelNotFound(ModelNames::CTC::vocabularyFile, path));
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    // errno is copied at once, because building the message below may allocate and change it.
    const int err = errno;
    return fail(fileError(257, "The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be opened: " +
                                   std::strerror(err)));
  }
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  if (stream.bad()) return fail(fileError(256, "The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be read."));
  // With exceptions turned off, malformed text comes back as a discarded value. An empty file is
  // not valid JSON and ends in the same error.
  const auto document = platform::json::Json::parse(bytes.str(), nullptr, false);
  if (document.is_discarded()) {
    return fail(fileError(3840, "The data couldn\u2019t be read because it isn\u2019t in the correct format."));
  }
  Vocabulary vocabulary;
  // One value that is not a string leaves the whole vocabulary empty, yet the call still succeeds.
  // Callers that need tokens must look at the size.
  bool strings = document.is_object();
  if (strings) {
    for (const auto& [key, value] : document.items()) strings = strings && value.is_string();
  }
  if (strings) {
    for (const auto& [key, value] : document.items()) {
      // Keys that are not whole decimal numbers are skipped. "7" and "07" name the same id, and
      // the one visited later replaces the other.
      if (auto id = decimalKey(key)) vocabulary.insert_or_assign(*id, value.get<std::string>());
    }
  }
  logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + path.string());
  return vocabulary;
}

// Stops at the first failure, in the order mel, encoder, contract, vocabulary. The folder is used
// as given, without modelFolder, so it must hold the files itself.
ASRResultOf<CtcModels> CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
  logger().info("Loading CTC models directly from: " + folder.string());
  const MLModelConfiguration configuration = defaultConfiguration();
  auto mel = loadOneDirect(folder, ModelNames::CTC::melSpectrogram, ModelNames::CTC::melSpectrogramFile, configuration);
  if (!mel) return fail(std::move(mel).error());
  auto encoder = loadOneDirect(folder, ModelNames::CTC::audioEncoder, ModelNames::CTC::audioEncoderFile, configuration);
  if (!encoder) return fail(std::move(encoder).error());
  if (auto problem = contractProblem(**mel, **encoder)) return fail(AsrModelsError::loadingFailed(*problem));
  logger().info("CTC models loaded with computeUnits: " + computeUnitsName(configuration.computeUnits));
  auto vocabulary = loadVocabulary(folder);
  if (!vocabulary) return fail(std::move(vocabulary).error());
  logger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary->size()) + " vocab tokens)");
  return CtcModels{*mel, *encoder, configuration, std::move(*vocabulary), variant};
}

ASRResultOf<CtcModels> CtcModels::load(const fs::path& folder, CtcModelVariant variant,
                                       const AsrModels::HubRequest& hubRequest) {
  const auto hub = orDefault(hubRequest);
  logger().info("Loading CTC models (" + variant.displayName() + ") from: " + folder.string());
  const fs::path models = modelFolder(folder, variant);
  // The hub takes a parent folder and a repo, whereas the vocabulary is read from the model
  // folder, so both paths are kept.
  const fs::path base = models.parent_path();
  // The hub receives just the compute units from this; the full configuration is recorded in the
  // result.
  const MLModelConfiguration configuration = defaultConfiguration();
  SystemInfoReporter::shared().logOnce(ModelHub::logger());
  auto loaded = hubLoad(hub, variant.repo(), {ModelNames::CTC::melSpectrogramFile, ModelNames::CTC::audioEncoderFile},
                        base, configuration.computeUnits);
  if (!loaded) return fail(std::move(loaded).error());
  const auto mel = loaded->find(ModelNames::CTC::melSpectrogramFile);
  const auto encoder = loaded->find(ModelNames::CTC::audioEncoderFile);
  // The hub's result is keyed by file name. An entry may be absent or hold a null pointer, and
  // both are ruled out before the models are dereferenced below.
  if (mel == loaded->end() || encoder == loaded->end() || !mel->second || !encoder->second) {
    return fail(AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models"));
  }
  if (auto problem = contractProblem(*mel->second, *encoder->second)) {
    return fail(AsrModelsError::loadingFailed(*problem));
  }
  auto vocabulary = loadVocabulary(models);
  if (!vocabulary) return fail(std::move(vocabulary).error());
  logger().info("Successfully loaded CTC models (" + variant.displayName() + ") and vocabulary");
  return CtcModels{mel->second, encoder->second, configuration, std::move(*vocabulary), variant};
}

// With force unset, a complete folder is returned without a call to the hub. With force set, the
// model folder is deleted first, so a later failure leaves the earlier files gone.
ASRResultOf<fs::path> CtcModels::download(const std::optional<fs::path>& folder, CtcModelVariant variant, bool force,
                                          const AsrModels::HubRequest& hubRequest) {
  const auto hub = orDefault(hubRequest);
  fs::path target;
  if (folder) {
    target = *folder;
  } else {
    auto standard = defaultCacheDirectory(variant);
    if (!standard) return fail(std::move(standard).error());
    target = *standard;
  }
  logger().info("Preparing CTC models (" + variant.displayName() + ") at: " + target.string());
  const fs::path models = modelFolder(target, variant);
  const fs::path base = models.parent_path();
  std::error_code ec;
  if (force) {
    // symlink_status looks at a link itself, so a link whose target is missing is still found.
    // remove_all then deletes the link and leaves its target alone.
    if (fs::exists(fs::symlink_status(models, ec))) {
      fs::remove_all(models, ec);
      if (ec) return fail(fileError(ec.value(), ec.message()));
    }
  } else if (modelsExist(models)) {
    logger().info("CTC models already present at: " + target.string());
    return target;
  }
  // The loads serve to bring the files in. Each result is dropped before the next model is
  // requested, so this loop never holds both models at once.
  for (const char* name : {ModelNames::CTC::melSpectrogramFile, ModelNames::CTC::audioEncoderFile}) {
    SystemInfoReporter::shared().logOnce(ModelHub::logger());
    auto loaded = hubLoad(hub, variant.repo(), {name}, base, MLComputeUnits::cpuAndNeuralEngine);
    if (!loaded) return fail(std::move(loaded).error());
  }
  logger().info("Successfully downloaded CTC models (" + variant.displayName() + ")");
  return target;
}

// Existing files are kept, since force is false. The models a download loads are not reused; load
// asks the hub for them again.
ASRResultOf<CtcModels> CtcModels::downloadAndLoad(const std::optional<fs::path>& folder, CtcModelVariant variant,
                                                  const AsrModels::HubRequest& hub) {
  auto target = download(folder, variant, false, hub);
  if (!target) return fail(std::move(target).error());
  return load(*target, variant, hub);
}

}  // namespace vantrel
