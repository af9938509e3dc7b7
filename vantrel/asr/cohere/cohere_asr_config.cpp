/*
 * Ties each language to its code, display name and decoder token through one constant table, and
 * builds the decoder prompt from the token. Lookups by code scan the table, while lookups by
 * enumerator index it directly.
 */
#include "vantrel/asr/cohere/cohere_asr_config.h"

namespace vantrel::CohereAsrConfig {

namespace {

struct LanguageRow {
  Language::Case value;
  const char* rawValue;
  const char* displayName;
  int tokenId;
};

// The rows must stand in the order of the enumerators in Language::Case, since `row` uses the
// enumerator's value as the index. A misplaced row would give a language the wrong code and token.
constexpr LanguageRow kLanguages[] = {
    {Language::Case::english, "en", "English", 62},       {Language::Case::french, "fr", "French", 69},
    {Language::Case::german, "de", "German", 76},         {Language::Case::spanish, "es", "Spanish", 169},
    {Language::Case::italian, "it", "Italian", 97},       {Language::Case::portuguese, "pt", "Portuguese", 149},
    {Language::Case::dutch, "nl", "Dutch", 60},           {Language::Case::polish, "pl", "Polish", 148},
    {Language::Case::greek, "el", "Greek", 77},           {Language::Case::arabic, "ar", "Arabic", 28},
    {Language::Case::japanese, "ja", "Japanese", 98},     {Language::Case::chinese, "zh", "Chinese", 50},
    {Language::Case::vietnamese, "vi", "Vietnamese", 194}, {Language::Case::korean, "ko", "Korean", 110},
};

const LanguageRow& row(Language::Case value) { return kLanguages[static_cast<int>(value)]; }

}  // namespace

std::optional<Language> Language::fromRawValue(std::string_view rawValue) {
  for (const auto& entry : kLanguages) {
    if (rawValue == entry.rawValue) return Language(entry.value);
  }
  return std::nullopt;
}

// Built once, on the first call, in table order.
const std::vector<Language>& Language::allCases() {
  static const std::vector<Language> all = [] {
    std::vector<Language> cases;
    for (const auto& entry : kLanguages) cases.emplace_back(entry.value);
    return cases;
  }();
  return all;
}

std::string Language::rawValue() const { return row(case_).rawValue; }
std::string Language::displayName() const { return row(case_).displayName; }
int Language::tokenId() const { return row(case_).tokenId; }

// The language token fills two neighbouring slots. German gives 13764, 7, 4, 16, 76, 76, 5, 9, 11,
// 13.
std::vector<std::int64_t> promptTokens(Language language) {
  using namespace SpecialTokens;
  const std::int64_t t = language.tokenId();
  return {promptStartId, promptSlot1Id, promptSlot2Id, promptSlot3Id, t, t,
          promptSlot6Id, promptSlot7Id, promptSlot8Id, promptSlot9Id};
}

}  // namespace vantrel::CohereAsrConfig
