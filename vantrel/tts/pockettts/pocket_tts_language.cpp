/*
 * Maps languages, precisions and model placements to fixed strings, and languages to a layer count
 * and a repository folder. The two parsers compare against rawValue instead of holding strings of
 * their own, so both directions agree as long as each enumerator is in the list they walk.
 */
#include "vantrel/tts/pockettts/pocket_tts_language.h"

namespace vantrel {

const char* rawValue(PocketTtsLanguage language) {
  switch (language) {
    case PocketTtsLanguage::english: return "english";
    case PocketTtsLanguage::french24L: return "french_24l";
    case PocketTtsLanguage::german: return "german";
    case PocketTtsLanguage::german24L: return "german_24l";
    case PocketTtsLanguage::italian: return "italian";
    case PocketTtsLanguage::italian24L: return "italian_24l";
    case PocketTtsLanguage::portuguese: return "portuguese";
    case PocketTtsLanguage::portuguese24L: return "portuguese_24l";
    case PocketTtsLanguage::spanish: return "spanish";
    case PocketTtsLanguage::spanish24L: return "spanish_24l";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "";
}

std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw) {
  for (auto language : kAllPocketTtsLanguages) {
    if (raw == rawValue(language)) return language;
  }
  return std::nullopt;
}

int transformerLayerCount(PocketTtsLanguage language) {
  switch (language) {
    case PocketTtsLanguage::french24L:
    case PocketTtsLanguage::german24L:
    case PocketTtsLanguage::italian24L:
    case PocketTtsLanguage::portuguese24L:
    case PocketTtsLanguage::spanish24L:
      return 24;
    // A new 24-layer language must be added above, or it counts as 6 layers without any error.
    default:
      return 6;
  }
}

std::string repositorySubpath(PocketTtsLanguage language) { return std::string("v2.1/") + rawValue(language); }

const char* caseName(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

const char* rawValue(PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::ane: return "ane";
    case PocketTtsModelPlacement::aneState: return "ane-state";
  }
  return "";
}

std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view raw) {
  // This list is kept by hand: a placement left out would have a raw value but could not be
  // parsed.
  for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
    if (raw == rawValue(placement)) return placement;
  }
  return std::nullopt;
}

}  // namespace vantrel
