/*
 * Chooses the similarity floor and weight for a vocabulary by its size, and reads the tuning
 * values from the environment with a built-in default for each.
 */
#include "vantrel/asr/context-biasing/context_biasing_constants.h"

#include "vantrel/shared/environment_overrides.h"

namespace vantrel {

ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::vocabSizeConfig(int64_t termCount) {
  // The larger limit is tested first, and a limit itself belongs to the smaller band: 10 terms
  // give 0.5, 11 give 0.55 and 101 give 0.6.
  if (termCount > mediumVocabularyLimit) return {0.6f, 4.5f};
  if (termCount > smallVocabularyLimit) return {0.55f, 4.5f};
  return {0.5f, 4.5f};
}

int64_t ContextBiasingConstants::cbwTaperPivot() { return environmentInteger(kCbwTaperPivotVariable).value_or(1); }
float ContextBiasingConstants::cbwTaperExponent() { return environmentFloat(kCbwTaperExponentVariable).value_or(2.0f); }
float ContextBiasingConstants::spotterMinSimilarity() {
  return environmentFloat(kSpotterMinSimilarityVariable).value_or(0.0f);
}
float ContextBiasingConstants::spotterMinSimilarityMultiWord() {
  return environmentFloat(kSpotterMinSimilarityMultiWordVariable).value_or(0.0f);
}
bool ContextBiasingConstants::spotterRescueEnabled() { return environmentFlag(kSpotterRescueVariable).value_or(true); }

std::optional<int64_t> ContextBiasingConstants::environmentInteger(const char* name) {
  // The namespace qualifier is required: the bare name would find this member first and call
  // itself without end.
  return vantrel::environmentInteger(name);
}
std::optional<float> ContextBiasingConstants::environmentFloat(const char* name) {
  return vantrel::environmentFloat(name);
}
std::optional<bool> ContextBiasingConstants::environmentFlag(const char* name) { return vantrel::environmentFlag(name); }

}  // namespace vantrel
