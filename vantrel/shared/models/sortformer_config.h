#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

namespace ModelNames::Sortformer {
enum class ModelPrecision { fp16, palettized };
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view raw);
const char* rawValue(ModelPrecision precision);
std::string folder(ModelPrecision precision);

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
const std::vector<Variant>& allVariants();
std::string modelName(Variant variant);

inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr const char* defaultFolder = "v3/fp16";
inline constexpr const char* defaultFile = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr const char* offlineModel = "SortformerOffline_v2.1";

std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::string offlineFileName(ModelPrecision precision);
}  // namespace ModelNames::Sortformer

// What sizes a streaming Sortformer diarization: the model's fixed dimensions, the chunk
// geometry, the FIFO and speaker-cache sizes and their update rules, the audio front end and the
// cache-compression constants. Presets exist for every model variant.
struct SortformerConfig {
  std::optional<ModelNames::Sortformer::Variant> modelVariant;
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  std::int64_t numSpeakers = 4;
  std::int64_t preEncoderDims = 512;
  std::int64_t subsamplingFactor = 0;
  std::int64_t chunkLen = 0;
  std::int64_t chunkLeftContext = 0;
  std::int64_t chunkRightContext = 0;
  std::int64_t fifoLen = 0;
  std::int64_t spkcacheLen = 0;
  std::int64_t spkcacheUpdatePeriod = 0;
  std::int64_t spkcacheSilFramesPerSpk = 0;
  bool debugMode = false;
  std::int64_t sampleRate = 16000;
  std::int64_t melWindow = 400;
  std::int64_t melStride = 160;
  std::int64_t melFeatures = 128;
  float silenceThreshold = 0.2f;
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  std::int64_t maxIndex = 99999;

  // The clamped construction: chunkLen at least 1, the cache large enough for its silence rows,
  // the update period between chunkLen and fifoLen + chunkLen; the model and audio fields fixed.
  static SortformerConfig make(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                               ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                               std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                               std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                               std::int64_t spkcacheSilFramesPerSpk, bool debugMode = false,
                               float silenceThreshold = 0.2f, float predScoreThreshold = 0.25f,
                               float scoresBoostLatest = 0.05f, float strongBoostRate = 0.75f,
                               float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f);

  static SortformerConfig defaultConfig();
  static SortformerConfig fastV2();
  static SortformerConfig fastV2_1();
  static SortformerConfig balancedV2();
  static SortformerConfig balancedV2_1();
  static SortformerConfig highContextV2();
  static SortformerConfig highContextV2_1();
  static SortformerConfig efficientV2_1();
  static SortformerConfig preset(ModelNames::Sortformer::Variant variant);

  // Seconds per output frame: subsamplingFactor x melStride / sampleRate.
  float frameDurationSeconds() const;
  // Mel frames of one model input chunk with and without its context.
  std::int64_t chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
  std::int64_t coreChunkMelFrames() const { return chunkLen * subsamplingFactor; }
  // Same input span, FIFO and cache as `other`: the loaded model fits either.
  bool isCompatible(const SortformerConfig& other) const { return matchesPreset(other); }

  std::optional<std::string> modelFileName() const;
  // Same frame span, FIFO and speaker-cache lengths as `preset`; nothing else is compared.
  bool matchesPreset(const SortformerConfig& preset) const;
};

namespace ModelNames::Sortformer {
// The preset of the same name as the variant.
SortformerConfig config(Variant variant);
bool isCompatible(Variant variant, const SortformerConfig& config);
}  // namespace ModelNames::Sortformer

}  // namespace vantrel
