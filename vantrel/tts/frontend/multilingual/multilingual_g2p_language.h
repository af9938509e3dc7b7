#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantrel {

// The languages of the byte-level grapheme-to-phoneme model, in their listing order.
enum class MultilingualG2PLanguage {
  americanEnglish,
  britishEnglish,
  spanish,
  french,
  hindi,
  italian,
  japanese,
  brazilianPortuguese,
  mandarinChinese,
};

inline constexpr std::array<MultilingualG2PLanguage, 9> kAllMultilingualG2PLanguages = {
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
    MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
    MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese,
};

// The tag the model reads ("eng-us", "cmn", ...).
std::string_view rawValue(MultilingualG2PLanguage language);
// Exact, case-sensitive.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguage(std::string_view rawValue);
// By the first two characters of a voice name ("af_heart" is American English).
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageForVoice(std::string_view voice);

}  // namespace vantrel
