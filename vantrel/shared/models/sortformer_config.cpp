/*
 * Builds the settings for streaming diarization and names the model file that goes with them.
 * Settings come either from make, which clamps the caller's numbers, or from a fixed preset per
 * variant, which goes through presetOf without clamping. The variant and precision stored in a
 * config then select the file path, while compatibility is judged by sizes alone. A new variant
 * needs an entry in allVariants, modelName and preset.
 */
#include "vantrel/shared/models/sortformer_config.h"

#include <algorithm>

namespace vantrel {

namespace ModelNames::Sortformer {
// Inverse of rawValue. The match is exact and case-sensitive, so "FP16" gives no value.
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view raw) {
  if (raw == "fp16") return ModelPrecision::fp16;
  if (raw == "palettized") return ModelPrecision::palettized;
  return std::nullopt;
}
const char* rawValue(ModelPrecision precision) {
  return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}
std::string folder(ModelPrecision precision) { return std::string("v3/") + rawValue(precision); }
// Built on first use and kept for the life of the program, so the returned reference stays valid.
// The order follows the enum.
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> all{Variant::fastV2,        Variant::fastV2_1,        Variant::balancedV2,
                                        Variant::balancedV2_1,  Variant::highContextV2,   Variant::highContextV2_1,
                                        Variant::efficientV2_1};
  return all;
}
std::string modelName(Variant variant) {
  switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
  }
  // Reached only by a value outside the enumerators; fileName would then produce a path with
  // nothing before ".mlmodelc".
  return {};
}
// For balancedV2_1 and palettized this gives "v3/palettized/SortformerNvidiaLow_v2.1.mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision) {
  return folder(precision) + "/" + modelName(variant) + ".mlmodelc";
}
std::string offlineFileName(ModelPrecision precision) {
  return folder(precision) + "/" + offlineModel + ".mlmodelc";
}
}  // namespace ModelNames::Sortformer

namespace {

// Every preset shares these values; they differ in chunk geometry, FIFO and update period.
SortformerConfig presetOf(ModelNames::Sortformer::Variant variant, std::int64_t chunkLen, std::int64_t rightContext,
                          std::int64_t fifoLen, std::int64_t updatePeriod) {
  // Fields not assigned here keep the defaults of the struct, among them fp16 precision. Nothing
  // is clamped, so the numbers passed in must already respect the limits that make enforces.
  SortformerConfig config;
  config.modelVariant = variant;
  config.subsamplingFactor = 8;
  config.chunkLen = chunkLen;
  config.chunkLeftContext = 1;
  config.chunkRightContext = rightContext;
  config.fifoLen = fifoLen;
  config.spkcacheLen = 188;
  config.spkcacheUpdatePeriod = updatePeriod;
  config.spkcacheSilFramesPerSpk = 3;
  return config;
}

}  // namespace

SortformerConfig SortformerConfig::make(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                                        ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                                        std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                        std::int64_t fifoLen, std::int64_t spkcacheLen,
                                        std::int64_t spkcacheUpdatePeriod, std::int64_t spkcacheSilFramesPerSpk,
                                        bool debugMode, float silenceThreshold, float predScoreThreshold,
                                        float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                        float minPosScoresRate) {
  SortformerConfig config;
  config.modelVariant = modelVariant;
  config.precision = precision;
  config.subsamplingFactor = 8;
  // Clamped first, because the update period below is bounded by the corrected chunk length and
  // not by the argument.
  config.chunkLen = std::max<std::int64_t>(chunkLen, 1);
  // Four speakers each need their silence rows plus one more. With 3 silence rows the floor is 4 *
  // (3 + 1) = 16, so a requested 10 becomes 16 and 188 stays.
  config.spkcacheLen = std::max<std::int64_t>(spkcacheLen, 4 * (spkcacheSilFramesPerSpk + 1));
  // The upper bound is applied before the lower one, so chunkLen wins if the two conflict, as with
  // a negative fifoLen. With chunkLen 6 and fifoLen 40, a request of 100 becomes 46 and a request
  // of 2 becomes 6.
  config.spkcacheUpdatePeriod =
      std::max<std::int64_t>(config.chunkLen, std::min<std::int64_t>(fifoLen + config.chunkLen, spkcacheUpdatePeriod));
  // The contexts and the FIFO length are taken as given; negative values are not corrected.
  config.chunkLeftContext = chunkLeftContext;
  config.chunkRightContext = chunkRightContext;
  config.fifoLen = fifoLen;
  config.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
  config.debugMode = debugMode;
  config.silenceThreshold = silenceThreshold;
  config.predScoreThreshold = predScoreThreshold;
  config.scoresBoostLatest = scoresBoostLatest;
  config.strongBoostRate = strongBoostRate;
  config.weakBoostRate = weakBoostRate;
  config.minPosScoresRate = minPosScoresRate;
  return config;
}

// The preset is built once, and callers receive a copy they can change without affecting later
// calls. The other presets work the same way.
SortformerConfig SortformerConfig::fastV2() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::fastV2, 6, 7, 40, 31);
  return preset;
}
SortformerConfig SortformerConfig::fastV2_1() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::fastV2_1, 6, 7, 40, 31);
  return preset;
}
// Has to name the same variant as defaultVariant in the header, since the two are not linked in
// code.
SortformerConfig SortformerConfig::defaultConfig() { return fastV2_1(); }
SortformerConfig SortformerConfig::balancedV2() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::balancedV2, 6, 7, 188, 144);
  return preset;
}
SortformerConfig SortformerConfig::balancedV2_1() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::balancedV2_1, 6, 7, 188, 144);
  return preset;
}
SortformerConfig SortformerConfig::highContextV2() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::highContextV2, 340, 40, 40, 340);
  return preset;
}
SortformerConfig SortformerConfig::highContextV2_1() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::highContextV2_1, 340, 40, 40, 340);
  return preset;
}
SortformerConfig SortformerConfig::efficientV2_1() {
  static const SortformerConfig preset = presetOf(ModelNames::Sortformer::Variant::efficientV2_1, 25, 7, 40, 31);
  return preset;
}

SortformerConfig SortformerConfig::preset(ModelNames::Sortformer::Variant variant) {
  using Variant = ModelNames::Sortformer::Variant;
  switch (variant) {
    case Variant::fastV2: return fastV2();
    case Variant::fastV2_1: return fastV2_1();
    case Variant::balancedV2: return balancedV2();
    case Variant::balancedV2_1: return balancedV2_1();
    case Variant::highContextV2: return highContextV2();
    case Variant::highContextV2_1: return highContextV2_1();
    case Variant::efficientV2_1: return efficientV2_1();
  }
  // A value outside the enumerators falls back to the default preset instead of failing.
  return defaultConfig();
}

// The casts come before the division, so the fraction survives: 8 * 160 / 16000 is 0.08 seconds. A
// config whose subsamplingFactor was never set gives 0.
float SortformerConfig::frameDurationSeconds() const {
  return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

namespace ModelNames::Sortformer {
SortformerConfig config(Variant variant) { return SortformerConfig::preset(variant); }
// The variant stored in the config plays no part. A fastV2 config passes for fastV2_1 because both
// presets have the same lengths.
bool isCompatible(Variant variant, const SortformerConfig& config) {
  return config.isCompatible(SortformerConfig::preset(variant));
}
}  // namespace ModelNames::Sortformer

std::optional<std::string> SortformerConfig::modelFileName() const {
  if (!modelVariant) return std::nullopt;
  return ModelNames::Sortformer::fileName(*modelVariant, precision);
}

// Only the sum of chunk and contexts counts, not how it is split: 12 + 1 + 1 and 6 + 1 + 7 both
// give 14 frames, or 112 after a subsampling factor of 8.
bool SortformerConfig::matchesPreset(const SortformerConfig& preset) const {
  const std::int64_t span = (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
  const std::int64_t presetSpan =
      (preset.chunkLen + preset.chunkLeftContext + preset.chunkRightContext) * preset.subsamplingFactor;
  return span == presetSpan && fifoLen == preset.fifoLen && spkcacheLen == preset.spkcacheLen;
}

}  // namespace vantrel
