/*
 * Ties each language to its model tag and its two voice prefixes in one table, which is searched
 * from three sides: language to tag, tag to language and voice name to language. The first
 * matching row wins, so tags and prefixes have to be unique.
 */
#include "vantrel/tts/frontend/multilingual/multilingual_g2p_language.h"

#include "platform/text/graphemes.h"

namespace vantrel {
namespace {

struct Entry {
  MultilingualG2PLanguage language;
  std::string_view rawValue;
  std::string_view femalePrefix;
  std::string_view malePrefix;
};

constexpr Entry kEntries[] = {
    {MultilingualG2PLanguage::americanEnglish, "eng-us", "af", "am"},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", "bf", "bm"},
    {MultilingualG2PLanguage::spanish, "spa", "ef", "em"},
    {MultilingualG2PLanguage::french, "fra", "ff", "fm"},
    {MultilingualG2PLanguage::hindi, "hin", "hf", "hm"},
    {MultilingualG2PLanguage::italian, "ita", "if", "im"},
    {MultilingualG2PLanguage::japanese, "jpn", "jf", "jm"},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", "pf", "pm"},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", "zf", "zm"},
};

}  // namespace

std::string_view rawValue(MultilingualG2PLanguage language) {
  for (const Entry& entry : kEntries) {
    if (entry.language == language) return entry.rawValue;
  }
  // Reached only for a value without a row, so a new language needs one or its tag is empty.
  return {};
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguage(std::string_view value) {
  for (const Entry& entry : kEntries) {
    if (entry.rawValue == value) return entry.language;
  }
  return std::nullopt;
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageForVoice(std::string_view voice) {
  const auto boundaries = platform::text::Graphemes::boundaries(voice);
  // Boundaries hold the start of every character and the end of the text.
  if (boundaries.size() < 3) return std::nullopt;
  // For "af_heart" the third character starts at byte 2, which leaves "af". A bare "af" also
  // matches, since its third boundary is the end of the text; "AF_heart" does not, as case counts.
  const std::string_view prefix = voice.substr(0, boundaries[2]);
  for (const Entry& entry : kEntries) {
    if (entry.femalePrefix == prefix || entry.malePrefix == prefix) return entry.language;
  }
  return std::nullopt;
}

}  // namespace vantrel
