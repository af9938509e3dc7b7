/*
 * Gives each language-specific Parakeet family a typed front end over one loader that is not a
 * template. A `Config` type's static members are copied into a runtime descriptor, which goes to
 * the loader as its first argument for loading, downloading, the folder check and the vocabulary.
 * The loader hands back a plain bundle, and the template moves it into its own type, so the models
 * of two families stay different types at compile time. `downloadAndLoad` runs `download` and then
 * `load`, and the first failure ends it.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/concurrency/cancellation.h"
#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/asr_vocabulary.h"
#include "vantrel/shared/models/ml_array_cache.h"
#include "vantrel/shared/models/repo.h"

namespace vantrel {

// What distinguishes one language-specific Parakeet family; filled from a description
// type's static members by ParakeetLanguageModels.
struct ParakeetLanguageModelDescriptor {
  std::int64_t blankId = 0;
  Repo repo = Repo::parakeetJa;
  std::string displayName;
  std::string loggerCategory;
  std::string preprocessorFileName;
  std::string encoderFileName;
  std::string decoderFileName;
  std::string vocabularyFileName;
  // Empty for a family without a separate joint model; the bundle's `joint` is then absent too.
  std::optional<std::string> jointFileName;
  bool hasEncoderPrecisionVariants = false;
  std::optional<std::string> fp32EncoderFileName;

  // The braces fill the fields by position, so this list must keep the declaration order above.
  // Many neighbours are strings: swapping two of them, say the encoder and decoder file names,
  // still compiles and sends the loader to the wrong file. A `Config` must define all of these
  // names, even the optional ones, or the template does not compile.
  template <typename Config>
  static ParakeetLanguageModelDescriptor of() {
    return {Config::blankId,          Config::repo,
            Config::displayName,      Config::loggerCategory,
            Config::preprocessorFileName, Config::encoderFileName,
            Config::decoderFileName,  Config::vocabularyFileName,
            Config::jointFileName,    Config::hasEncoderPrecisionVariants,
            Config::fp32EncoderFileName};
  }
};

// The loaded models and vocabulary of one language-specific Parakeet family.
struct ParakeetLanguageBundle {
  AsrModels::ModelPtr preprocessor;
  AsrModels::ModelPtr encoder;
  AsrModels::ModelPtr decoder;
  AsrModels::ModelPtr joint;  // absent when the family has none
  platform::ml::MLModelConfiguration configuration;
  AsrVocabulary vocabulary;
  std::int64_t blankId = 0;
};

namespace ParakeetLanguageModelLoader {
// The encoder file and the precision word the log uses ("int8", "fp32" or "default").
std::pair<std::string, std::string> encoderChoice(const ParakeetLanguageModelDescriptor& family, bool useInt8Encoder);
ASRResultOf<ParakeetLanguageBundle> load(const ParakeetLanguageModelDescriptor& family,
                                         const std::filesystem::path& directory, bool useInt8Encoder,
                                         const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                         const ProgressHandler& progress, const platform::CancellationToken& token,
                                         const AsrModels::HubRequest& hub);
// Three flags stand side by side here, so a call with two of them swapped still compiles; keep the
// order precision, alternate encoder, force.
ASRResultOf<std::filesystem::path> download(const ParakeetLanguageModelDescriptor& family,
                                            const std::optional<std::filesystem::path>& directory, bool useInt8Encoder,
                                            bool includeAlternateEncoder, bool force, const ProgressHandler& progress,
                                            const platform::CancellationToken& token,
                                            const AsrModels::HubRequest& hub);
bool modelsExist(const ParakeetLanguageModelDescriptor& family, const std::filesystem::path& directory);
ASRResultOf<AsrVocabulary> loadVocabulary(const ParakeetLanguageModelDescriptor& family,
                                          const std::filesystem::path& directory);
platform::ml::MLModelConfiguration defaultConfiguration();
}  // namespace ParakeetLanguageModelLoader

// `Config` supplies the family's static members: blankId, repo, displayName,
// loggerCategory, preprocessorFileName, encoderFileName, decoderFileName,
// vocabularyFileName, jointFileName, hasEncoderPrecisionVariants, fp32EncoderFileName.
template <typename Config>
struct ParakeetLanguageModels : ParakeetLanguageBundle {
  // Builds a fresh descriptor on each call. The methods below pass it on as a temporary that lives
  // until the loader returns, so the loader must not keep a reference to it.
  static ParakeetLanguageModelDescriptor family() { return ParakeetLanguageModelDescriptor::of<Config>(); }

  static ASRResultOf<ParakeetLanguageModels> load(
      const std::filesystem::path& directory, bool useInt8Encoder = true,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      const ProgressHandler& progress = {}, const platform::CancellationToken& token = {},
      const AsrModels::HubRequest& hub = {}) {
    auto bundle = ParakeetLanguageModelLoader::load(family(), directory, useInt8Encoder, configuration, progress,
                                                    token, hub);
    if (!bundle) return platform::fail(bundle.error());
    ParakeetLanguageModels models;
    // The loader knows nothing of this type, so its bundle is moved into the base part. This
    // struct adds no fields of its own, so that one assignment fills the object; a field added
    // here would have to be set separately.
    static_cast<ParakeetLanguageBundle&>(models) = std::move(*bundle);
    return models;
  }
  static ASRResultOf<std::filesystem::path> download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                     bool useInt8Encoder = true, bool includeAlternateEncoder = false,
                                                     bool force = false, const ProgressHandler& progress = {},
                                                     const platform::CancellationToken& token = {},
                                                     const AsrModels::HubRequest& hub = {}) {
    return ParakeetLanguageModelLoader::download(family(), directory, useInt8Encoder, includeAlternateEncoder, force,
                                                 progress, token, hub);
  }
  static ASRResultOf<ParakeetLanguageModels> downloadAndLoad(
      const std::optional<std::filesystem::path>& directory = std::nullopt, bool useInt8Encoder = true,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      const ProgressHandler& progress = {}, const platform::CancellationToken& token = {},
      const AsrModels::HubRequest& hub = {}) {
    // The two `false` arguments are `includeAlternateEncoder` and `force`. `useInt8Encoder` has to
    // be the same in both steps, so that the encoder fetched is the one loaded.
    auto folder = download(directory, useInt8Encoder, false, false, progress, token, hub);
    if (!folder) return platform::fail(folder.error());
    // Loads from the folder the download reported, since `directory` may hold no value.
    return load(*folder, useInt8Encoder, configuration, progress, token, hub);
  }
  static bool modelsExist(const std::filesystem::path& directory) {
    return ParakeetLanguageModelLoader::modelsExist(family(), directory);
  }
  static ASRResultOf<AsrVocabulary> loadVocabulary(const std::filesystem::path& directory) {
    return ParakeetLanguageModelLoader::loadVocabulary(family(), directory);
  }
  static platform::ml::MLModelConfiguration defaultConfiguration() {
    return ParakeetLanguageModelLoader::defaultConfiguration();
  }
  static std::filesystem::path defaultCacheDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Config::repo);
  }
};

}  // namespace vantrel
