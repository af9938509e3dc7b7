#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/ml_multi_array.h"
#include "vantrel/asr/paraformer/paraformer_models.h"

namespace vantrel {

namespace SenseVoiceConfig {
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr std::int64_t featureWidth = 560;
inline constexpr std::int64_t maxFrames = 1800;
inline constexpr std::int64_t promptFrames = 4;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int32_t defaultLanguageId = 0;
inline constexpr std::int32_t defaultTextNormId = 15;
}  // namespace SenseVoiceConfig

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };
std::optional<SenseVoiceEncoderPrecision> senseVoicePrecisionFromRawValue(std::string_view rawValue);
std::string rawValue(SenseVoiceEncoderPrecision precision);

struct SenseVoiceModels {
  static constexpr const char* kFolderName = "sensevoice-small";

  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> encoder;
  ParaformerVocabulary vocabulary;

  static std::string encoderName(SenseVoiceEncoderPrecision precision);
  static platform::ml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision);
  static bool modelsExist(const std::filesystem::path& directory, SenseVoiceEncoderPrecision precision);
  // Into `cacheDirectory`/sensevoice-small; a forced download replaces the folder only once
  // the new one is complete.
  static SecondaryAsrResult<std::filesystem::path> download(
      SenseVoiceEncoderPrecision precision, bool force, const ProgressHandler& progress = {},
      const std::filesystem::path& cacheDirectory = ParaformerModels::defaultCacheDirectory());
  static SecondaryAsrResult<SenseVoiceModels> load(const std::filesystem::path& directory,
                                                   SenseVoiceEncoderPrecision precision);
  static SecondaryAsrResult<SenseVoiceModels> downloadAndLoad(
      SenseVoiceEncoderPrecision precision, const ProgressHandler& progress = {},
      const std::filesystem::path& cacheDirectory = ParaformerModels::defaultCacheDirectory());
};

// Greedy CTC: the best id per frame (first maximum), repeats collapsed, blanks dropped; a
// blank between two equal ids keeps both.
std::vector<std::int64_t> senseVoiceCtcIds(const platform::ml::MLMultiArray& scores, std::int64_t validFrames);
// The tag tokens "<|…|>" removed and the text trimmed again.
std::string stripSenseVoiceTags(const std::string& text);

// A whole-clip multilingual recogniser over the SenseVoice models. One call at a time.
class SenseVoiceManager {
 public:
  SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);
  virtual ~SenseVoiceManager() = default;

  static SecondaryAsrResult<std::unique_ptr<SenseVoiceManager>> downloadAndCreate(
      SenseVoiceEncoderPrecision precision, const ProgressHandler& progress = {},
      const std::filesystem::path& cacheDirectory = ParaformerModels::defaultCacheDirectory());

  virtual SecondaryAsrResult<std::string> transcribe(const std::filesystem::path& audioFile);
  virtual SecondaryAsrResult<std::string> transcribe(const std::vector<float>& samples);
  virtual SecondaryAsrResult<platform::ml::MLMultiArrayPtr> preprocess(const std::vector<float>& samples);
  // The CTC scores and the frames of them that carry the prompt and the audio.
  virtual SecondaryAsrResult<std::pair<platform::ml::MLMultiArrayPtr, std::int64_t>> encode(
      const platform::ml::MLMultiArray& features);
  virtual std::string decode(const platform::ml::MLMultiArray& scores, std::int64_t validFrames);

  const SenseVoiceModels& models() const { return models_; }
  std::int32_t language() const { return language_; }
  std::int32_t textNorm() const { return textNorm_; }

 private:
  SenseVoiceModels models_;
  std::int32_t language_;
  std::int32_t textNorm_;
  std::recursive_mutex mutex_;
};

}  // namespace vantrel
