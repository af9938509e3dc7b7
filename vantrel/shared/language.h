#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantrel {

enum class Script { latin, cyrillic, greek };

// The European languages the TDT decoder can be held to, in declaration order.
enum class Language {
  english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
  finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
  croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek,
};

inline constexpr size_t kLanguageCount = 28;
const std::array<Language, kLanguageCount>& allLanguages();
// ISO 639-1 code.
std::string_view rawValue(Language language);
// Exactly one of the 28 codes, case-sensitive.
std::optional<Language> languageFromRawValue(std::string_view code);
Script script(Language language);

// True as soon as one scalar of the UTF-8 text lies outside the script's allowed ranges
// (basic punctuation and digits are allowed in all three).
bool containsNonLatinScalar(std::string_view utf8);
bool containsNonCyrillicScalar(std::string_view utf8);
bool containsNonGreekScalar(std::string_view utf8);

struct TokenChoice {
  int tokenId = 0;
  float probability = 0;
};

// Among the first min(ids, logits) candidates, the one with the largest logit whose piece
// (word-start marks removed) fits the script; pieces missing from the vocabulary or empty
// after the removal always fit. The probability is its softmax over those logits.
std::optional<TokenChoice> bestMatchingToken(Script script, const std::vector<int>& tokenIds,
                                             const std::vector<float>& logits,
                                             const std::unordered_map<int, std::string>& vocabulary);

}  // namespace vantrel
