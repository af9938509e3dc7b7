#pragma once

#include <cstdint>
#include <optional>

namespace vantrel {

// The fixed numbers of vocabulary boosting, and the five tuning values that the environment
// may override (each read afresh on every access).
struct ContextBiasingConstants {
  ContextBiasingConstants() = delete;

  static constexpr float defaultSpotterMinScore = -15.0f;
  static constexpr float defaultMinCtcScore = -12.0f;
  static constexpr float defaultAlpha = 0.5f;
  static constexpr float defaultMinSimilarity = 0.52f;
  static constexpr float defaultMinCombinedConfidence = 0.54f;
  static constexpr float shortSpanLengthRatio = 0.75f;
  static constexpr float shortSpanMinSimilarity = 0.8f;
  static constexpr float stopwordSpanMinSimilarity = 0.85f;
  static constexpr int64_t smallVocabularyLimit = 10;
  static constexpr int64_t mediumVocabularyLimit = 100;
  static constexpr int64_t defaultMinTermLength = 3;
  static constexpr int64_t shortSpanMaxLength = 4;

  struct VocabSizeConfig {
    float minSimilarity = 0.5f;
    float cbw = 4.5f;
  };
  // The band of a vocabulary of `termCount` terms: up to 10 small, up to 100 medium, else large.
  static VocabSizeConfig vocabSizeConfig(int64_t termCount);

  static int64_t cbwTaperPivot();
  static float cbwTaperExponent();
  static float spotterMinSimilarity();
  static float spotterMinSimilarityMultiWord();
  static bool spotterRescueEnabled();

  static std::optional<int64_t> environmentInteger(const char* name);
  static std::optional<float> environmentFloat(const char* name);
  static std::optional<bool> environmentFlag(const char* name);

  static constexpr const char* kCbwTaperPivotVariable = "VANTREL_CBW_TAPER_PIVOT";
  static constexpr const char* kCbwTaperExponentVariable = "VANTREL_CBW_TAPER_EXP";
  static constexpr const char* kSpotterMinSimilarityVariable = "VANTREL_SPOTTER_MIN_SIM";
  static constexpr const char* kSpotterMinSimilarityMultiWordVariable = "VANTREL_SPOTTER_MIN_SIM_MULTI";
  static constexpr const char* kSpotterRescueVariable = "VANTREL_SPOTTER_RESCUE";
};

}  // namespace vantrel
