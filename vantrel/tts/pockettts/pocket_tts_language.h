#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/shared/models/model_names.h"

namespace vantrel {

// The language packs of the PocketTTS repository; there is no six-layer French pack.
enum class PocketTtsLanguage {
  english,
  french24L,
  german,
  german24L,
  italian,
  italian24L,
  portuguese,
  portuguese24L,
  spanish,
  spanish24L,
};

inline constexpr std::array<PocketTtsLanguage, 10> kAllPocketTtsLanguages{
    PocketTtsLanguage::english,       PocketTtsLanguage::french24L,  PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,     PocketTtsLanguage::italian,    PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese,    PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L,
};

const char* rawValue(PocketTtsLanguage language);
// Exactly one of the ten raw values, case-sensitive and whole.
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw);
// 24 for the 24-layer packs, 6 for the others.
int transformerLayerCount(PocketTtsLanguage language);
// The pack's folder inside the repository: "v2.1/" + the raw value.
std::string repositorySubpath(PocketTtsLanguage language);

// "fp16" or "int8", as log texts write the precision.
const char* caseName(PocketTtsPrecision precision);

const char* rawValue(PocketTtsModelPlacement placement);
// Exactly "gpu", "ane" or "ane-state".
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view raw);

}  // namespace vantrel
