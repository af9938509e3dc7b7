#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_error.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/models/download_types.h"
#include "vantrel/shared/models/model_hub.h"

namespace vantrel {

// Token id to token text, as "vocab.json" of the Paraformer and SenseVoice models holds it.
using ParaformerVocabulary = std::map<std::int64_t, std::string>;

// What the secondary recognisers report: their own error, or the model layer's, the file
// system's, the hub's or the audio conversion's, passed on unchanged.
struct SecondaryAsrError {
  std::variant<ASRError, platform::ml::MLModelError, platform::fs::FsError, HubError, AudioFileConversionError> error;
  std::string localizedDescription() const;
  const ASRError* asrError() const { return std::get_if<ASRError>(&error); }
};

template <typename T>
using SecondaryAsrResult = platform::Result<T, SecondaryAsrError>;

enum class ParaformerPrecision { fp16, int8 };
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view rawValue);
std::string rawValue(ParaformerPrecision precision);

// The loaded Paraformer models and vocabulary; copies share the models.
struct ParaformerModels {
  static constexpr const char* kFolderName = "paraformer-large-zh";

  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> encoder;
  std::shared_ptr<platform::ml::MLModel> cifAlphas;
  std::shared_ptr<platform::ml::MLModel> decoder;
  ParaformerVocabulary vocabulary;

  // Application Support + Vantrel/Models (the temporary folder when there is none).
  static std::filesystem::path defaultCacheDirectory();
  static bool modelsExist(const std::filesystem::path& directory, ParaformerPrecision precision);
  // Into `cacheDirectory`/paraformer-large-zh. A forced download fetches into a folder beside
  // it and replaces the old folder only once the new one is complete.
  static SecondaryAsrResult<std::filesystem::path> download(
      ParaformerPrecision precision, bool force, const ProgressHandler& progress = {},
      const std::filesystem::path& cacheDirectory = defaultCacheDirectory());
  static SecondaryAsrResult<ParaformerModels> load(const std::filesystem::path& directory,
                                                   ParaformerPrecision precision);
  static SecondaryAsrResult<ParaformerModels> downloadAndLoad(
      ParaformerPrecision precision, const ProgressHandler& progress = {},
      const std::filesystem::path& cacheDirectory = defaultCacheDirectory());
  // "vocab.json": an array of strings (ids in order) or an object of decimal keys.
  static SecondaryAsrResult<ParaformerVocabulary> loadVocabulary(const std::filesystem::path& directory);
};

namespace secondary_asr {

// `name`.mlmodelc, else `name`.mlpackage compiled now, loaded with `configuration`; a
// missing model is processingFailed(notFoundPrefix + name).
SecondaryAsrResult<std::shared_ptr<platform::ml::MLModel>> loadModel(
    const std::filesystem::path& directory, const std::string& name,
    const platform::ml::MLModelConfiguration& configuration, const std::string& notFoundPrefix);

// The frame counts the encoders are fed: the smallest that holds the features, 1800 above them all.
inline constexpr std::array<std::int64_t, 5> kFrameBuckets{128, 256, 512, 1024, 1800};
std::int64_t frameBucket(std::int64_t frames);
// Empty when the encoder's "speech" input admits [1, bucket, featureWidth] for every bucket.
std::optional<std::string> bucketedSpeechProblem(const platform::ml::MLModel& encoder, const std::string& name,
                                                 std::int64_t featureWidth);

// Fetches a repository into a folder beside `folder` and swaps it in when complete, so a
// failed fetch leaves the previous folder as it was.
SecondaryAsrResult<void> downloadReplacing(Repo repo, const std::filesystem::path& cacheDirectory,
                                           const std::filesystem::path& folder,
                                           const std::optional<std::string>& variant,
                                           const ProgressHandler& progress);

}  // namespace secondary_asr

}  // namespace vantrel
