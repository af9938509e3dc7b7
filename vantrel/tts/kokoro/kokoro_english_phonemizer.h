#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantrel/tts/kokoro/kokoro_failure.h"

namespace vantrel {

// English text to the Kokoro phoneme string: words from the custom lexicon, the letter-name
// overrides, the pronunciation lexicons, acronym spelling, and the G2P model for the rest.
struct KokoroEnglishPhonemizer {
  using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;

  Lexicon wordToPhonemes;
  Lexicon caseSensitiveWordToPhonemes;
  std::unordered_map<std::string, std::string> customLexicon;
  std::set<std::string, std::less<>> allowedPunctuation;

  KokoroResult<std::string> phonemize(std::string_view text) const;

  static std::string normalizedKey(std::string_view word);
  static std::vector<std::string> tokenize(std::string_view text);
  static bool startsLeadingApostropheWord(const std::vector<std::string_view>& characters, std::size_t position);
  static std::optional<std::string> spellOut(std::string_view word, const Lexicon& lexicon);
  KokoroResult<std::optional<std::string>> wordPhonemes(const std::string& word) const;
};

}  // namespace vantrel
